// The manager's operations on a ready instance: control parameters, requests, forced states,
// events, node paths and transforms.
#include <cstdio>
#include <cstring>
#include <string>

#include "export/src/fnv_hash.h"
#include "export/src/kinet_manager.h"
#include "export/src/world_transforms.h"
#include "kinet/krAttribData.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRig.h"
#include "kinet/krTask.h"
#include "kinet/krTransformBuffer.h"

namespace corvane {

namespace {

// Each channel takes eight floats, 32 bytes, so this is the largest buffer GetWorldTransforms
// accepts.
constexpr u32 kMaxWorldTransformBytes = KinetManager::kWorldTransformChannels * 32;
// Marks a missing node in the parameter cache. Because of it, 0xFFFF can never be returned as a
// valid node id.
constexpr u16 kNoNode = 0xFFFF;

bool IsScalar(u16 type) {
  return type == KR::ATTRIB_TYPE_FLOAT || type == KR::ATTRIB_TYPE_INT || type == KR::ATTRIB_TYPE_UINT;
}
bool IsVector(u16 type) { return type == KR::ATTRIB_TYPE_VECTOR3 || type == KR::ATTRIB_TYPE_VECTOR4; }

}  // namespace

// The gate the operations below pass through: null for an unknown id, a wrapper that is not ready,
// or one lacking its runtime network or definition. Callers may then use network and def without
// checking them again.
KinetNetwork* KinetManager::ReadyNetwork(i32 id) {
  KinetNetwork* n = GetNetwork(id);
  return n && n->ready && n->network && n->def ? n : nullptr;
}

u32 KinetManager::GetControlParamId(i32 id, const char* name) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n || !name) return kFailed;
  // Inline room for the usual names; longer ones grow on the heap.
  std::string path = "ControlParameters|";
  // Callers give the bare name; "Speed" is looked up as "ControlParameters|Speed". The cache lives
  // in the definition, so a name resolved for one instance is already known to the others made
  // from it.
  path += name;
  const u32 key = Fnv1Hash32(path);
  auto& cache = n->def->controlParamIds;
  auto it = cache.find(key);
  if (it == cache.end()) {
    const u32 found = n->def->netDef->getNodeIDFromNodeName(path.c_str());
    // A miss is cached too: a missing parameter is looked up by name once.
    it = cache.emplace(key, found > 0xFFFFu ? kNoNode : found).first;
  }
  return it->second == kNoNode ? kFailed : it->second;
}

KR::AttribData* KinetManager::ControlParamSlot(i32 id, i32 cp) {
  KinetNetwork* n = ReadyNetwork(id);
  // The sign is tested before the cast, since -1 would otherwise turn into a huge unsigned index.
  // The node count then bounds the access to the node bins.
  if (!n || cp < 0 || static_cast<u32>(cp) >= n->network->getNumNodes()) return nullptr;
  const KR::NodeBin* bin = n->network->getNodeBin(static_cast<KR::NodeID>(cp));
  if (!bin || bin->m_numOutputCPs == 0 || !bin->m_outputCPs) return nullptr;
  // A control parameter's value is the attribute on its node's first output. Callers get the base
  // type and must check m_type before writing, because the id may name a node of another kind.
  return bin->m_outputCPs[0].m_attribDataHandle.m_attribData;
}

void KinetManager::SetBoolControlParam(i32 id, i32 cp, bool value) {
  KR::AttribData* a = ControlParamSlot(id, cp);
  // An id whose slot is not a bool is ignored, so the cast below is valid.
  if (!a || a->m_type != KR::ATTRIB_TYPE_BOOL) return;
  static_cast<KR::AttribDataBool*>(a)->m_value = value ? 1 : 0;
  KR::AttribDataBool::copy(a, a);
}

void KinetManager::SetFloatControlParam(i32 id, i32 cp, f32 value) {
  KR::AttribData* a = ControlParamSlot(id, cp);
  if (!a || !IsScalar(a->m_type)) return;
  // The value is written right behind the AttribData base part, where the accepted scalar types
  // keep their four bytes. The type check is what keeps this write inside the attribute.
  std::memcpy(reinterpret_cast<u8*>(a) + sizeof(KR::AttribData), &value, sizeof(value));
  KR::AttribDataScalar::copy(a, a);
}

void KinetManager::SetIntControlParam(i32 id, i32 cp, i32 value) {
  KR::AttribData* a = ControlParamSlot(id, cp);
  if (!a || !IsScalar(a->m_type)) return;
  std::memcpy(reinterpret_cast<u8*>(a) + sizeof(KR::AttribData), &value, sizeof(value));
  KR::AttribDataScalar::copy(a, a);
}

void KinetManager::SetVector3ControlParam(i32 id, i32 cp, f32 x, f32 y, f32 z) {
  // Shares the four-float writer, so the fourth component is set to 0 and a four-component slot
  // loses its former w.
  SetQuatControlParam(id, cp, x, y, z, 0.0f);
}

void KinetManager::SetQuatControlParam(i32 id, i32 cp, f32 x, f32 y, f32 z, f32 w) {
  KR::AttribData* a = ControlParamSlot(id, cp);
  if (!a || !IsVector(a->m_type)) return;
  const f32 v[4] = {x, y, z, w};
  // Sixteen bytes are written whichever vector type the slot has; scalar and bool slots were
  // turned away above.
  std::memcpy(reinterpret_cast<u8*>(a) + sizeof(KR::AttribData), v, sizeof(v));
  KR::AttribDataVector::copy(a, a);
}

u32 KinetManager::SendRequest(i32 id, u32 requestId) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n) return kFailed;
  // Sending and cancelling broadcast the same message and differ only in the last field: 1 here, 0
  // in CancelRequest.
  return n->network->broadcastMessage({nullptr, 0, requestId, KR::MESSAGE_TYPE_REQUEST, 1});
}

u32 KinetManager::CancelRequest(i32 id, u32 requestId) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n) return kFailed;
  return n->network->broadcastMessage({nullptr, 0, requestId, KR::MESSAGE_TYPE_REQUEST, 0});
}

u32 KinetManager::GetRequestId(i32 id, const char* name) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n || !name) return kFailed;
  const KR::IdStringTable* table = n->def->netDef->getMessageIDNamesTable();
  return table ? table->getIDFromString(name) : kFailed;
}

void KinetManager::ForceSetState(i32 id, u32 stateMachineNode, u32 stateNode) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n) return;
  // Node ids are 16 bits wide, so the upper half is cut off before use: 0x00010005 addresses node
  // 5.
  const KR::NodeID sm = static_cast<KR::NodeID>(stateMachineNode & 0xFFFF);
  const KR::NodeID state = static_cast<KR::NodeID>(stateNode & 0xFFFF);
  const KR::NodeDef* def = n->def->netDef->getNodeDef(sm);
  // Forcing a state makes sense only on a state machine, so other nodes are refused here. The
  // target is checked against the definition's node count before the runtime is called.
  if (!def || !(def->getNodeFlags() & KR::NODE_FLAG_IS_STATE_MACHINE)) return;
  if (state >= n->def->netDef->getNumNodeDefs()) return;
  n->network->setStateMachineStateByNodeID(sm, state);
}

u32 KinetManager::SetQueryEvent(i32 id, f32 weightThreshold, u32 idFilter) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n) return kFailed;
  // Takes effect at the next gathering; events already queued were picked with the former settings
  // and stay.
  n->SetQueryEvent(weightThreshold, idFilter);
  return 0;
}

i32 KinetManager::GetQueuedEvents(i32 id, i32 maxCount, void* out) {
  KinetNetwork* n = ReadyNetwork(id);
  // -1 means there is no ready instance, which a caller can tell from 0, an instance with nothing
  // queued.
  if (!n) return -1;
  return n->GetQueuedEvents(maxCount, static_cast<QueuedEventRecord*>(out));
}

u32 KinetManager::GetNodeIdByPath(i32 id, const char* path) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n || !path) return kFailed;
  const u32 node = n->def->netDef->getNodeIDFromNodeName(path);
  // The comparison includes 0xFFFF itself, so both that id and any wider failure value of the
  // runtime come back as kFailed.
  return node >= kNoNode ? kFailed : node;
}

const char* KinetManager::GetPathByNodeId(i32 id, u32 node) {
  KinetNetwork* n = ReadyNetwork(id);
  // Failure gives an empty string here and in GetActiveNodePath, so their results can be read
  // without a null check; GetBoneNames returns null instead.
  if (!n) return "";
  const char* name = n->def->netDef->getNodeNameFromNodeID(node & 0xFFFF);
  return name ? name : "";
}

const char* KinetManager::GetActiveNodePath(i32 id) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n) return "";
  // The text is built in the wrapper, which keeps the returned pointer valid after the call. Every
  // path ends in a line break, the last one too, and nodes without a name are left out.
  n->activeNodePath.clear();
  const u32 nodes = n->network->getNumNodes();
  for (u32 node = 0; node < nodes; ++node) {
    if (!n->network->isNodeActive(static_cast<KR::NodeID>(node))) continue;
    const char* name = n->def->netDef->getNodeNameFromNodeID(node);
    if (!name) continue;
    n->activeNodePath += name;
    n->activeNodePath += "\r\n";
  }
  return n->activeNodePath.c_str();
}

bool KinetManager::IsNodeActive(i32 id, u32 node) {
  KinetNetwork* n = ReadyNetwork(id);
  return n && n->network->isNodeActive(static_cast<KR::NodeID>(node & 0xFFFF));
}

const char* KinetManager::GetBoneNames(i32 id) {
  KinetNetwork* n = ReadyNetwork(id);
  // The pointer leads into the wrapper's own string, which binding the instance again rebuilds; a
  // caller that keeps the names must copy them.
  return n ? n->BoneNames() : nullptr;
}

u32 KinetManager::GetBoneSize(i32 id) {
  KinetNetwork* n = ReadyNetwork(id);
  return n ? static_cast<u32>(n->numBones) : kFailed;
}

u32 KinetManager::GetWorldTransforms(i32 id, f32* out, u32 bytes) {
  if (bytes > kMaxWorldTransformBytes) return kFailed;
  KinetNetwork* n = ReadyNetwork(id);
  if (!n || !out) return kFailed;
  KR::TransformBuffer* local = n->CurrentTransformBuffer();
  KR::AnimRigDef* rig = n->network->getActiveRig();
  if (!local || !rig) return kFailed;
  const u32 bones = rig->getNumBones();
  // The size must match exactly, not just suffice: 60 bones need 60 * 32 = 1920 bytes. The buffer
  // also has to hold a channel for each bone, since the accumulation covers them all.
  if (bones == 0 || bytes != bones * 32 || local->getNumChannels() < bones) return kFailed;
  // Without a character transform the root stays at identity, and the result is relative to the
  // character's origin.
  f32 rootQuat[4] = {0, 0, 0, 1};
  f32 rootPos[3] = {0, 0, 0};
  if (const f32* m = n->network->getCharacterPropertiesTransform()) {
    QuatFromRotationMatrix(m, rootQuat);
    // The translation sits in elements 12 to 14 of the matrix; the rotation was taken from the
    // same matrix just above.
    rootPos[0] = m[12];
    rootPos[1] = m[13];
    rootPos[2] = m[14];
  }
  AccumulateToWorld(*local, *rig, bones, rootQuat, rootPos, out);
  return 0;
}

u32 KinetManager::QueryRigTransformBuffer(i32 id, f32* out, i32 count) {
  KinetNetwork* n = ReadyNetwork(id);
  if (!n) return kFailed;
  KR::TransformBuffer* buffer = n->CurrentTransformBuffer();
  if (!buffer) return kFailed;
  // count is in channels, not floats. Channel 0 is never written, so fewer than two channels leave
  // nothing to do, and that is a success.
  if (count < 2 || !out) return 0;
  const u32 end = std::min(static_cast<u32>(count), buffer->getNumChannels());
  const KR::BitArray* used = buffer->getUsedFlags();
  for (u32 c = 1; c < end; ++c) {
    if (used && !used->isBitSet(c)) continue;
    const KR::Vector4f& p = *buffer->getPosQuatChannelPos(c);
    const KR::Vector4f& q = *buffer->getPosQuatChannelQuat(c);
    // Each channel keeps its own place of eight floats. A count of 3 writes channels 1 and 2,
    // floats 8 to 23; the places of channel 0 and of unused channels keep what the caller had
    // there.
    f32* o = out + 8 * c;
    // Mirrors the pose across the x axis: the position's x changes sign and, to match, so do the
    // quaternion's y and z.
    o[0] = -p.x;
    o[1] = p.y;
    o[2] = p.z;
    o[3] = p.w;
    o[4] = q.x;
    o[5] = -q.y;
    o[6] = -q.z;
    o[7] = q.w;
  }
  return 0;
}

}  // namespace corvane
