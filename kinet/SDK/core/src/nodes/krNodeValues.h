#pragma once
// Helpers of the value-producing nodes (control parameters, operators, override): the node's
// output-pin slots, its input pins, its definition records with their stored sizes, and the
// frame's time step. Nothing here allocates except the slot attributes, which are made once per
// instance from the persistent allocator and then reused every frame.
#include <cstring>

#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krTask.h"

namespace KR::nodevalues {

constexpr u32 kNeverUpdated = 0xFFFFFFFE;

inline OutputCPSlot* outputSlot(Network* net, NodeID node, u16 pin) {
  NodeBin* bin = net->getNodeBin(node);
  return bin && pin < bin->m_numOutputCPs ? &bin->m_outputCPs[pin] : nullptr;
}

// The slot's attribute of `type`, created with the slot holding its one reference when the slot
// is empty; null when the slot is missing, holds another type or memory runs out.
inline AttribData* ensureOutput(Network* net, NodeID node, u16 pin, u16 type, const Vector4f& initial = {0, 0, 0, 0}) {
  OutputCPSlot* slot = outputSlot(net, node, pin);
  if (!slot) return nullptr;
  AttribData* a = slot->m_attribDataHandle.m_attribData;
  if (a) return a->m_type == type ? a : nullptr;
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  AttribDataHandle h{};
  switch (type) {
    case ATTRIB_TYPE_FLOAT: h = AttribDataFloat::create(alloc, initial.x, 1); break;
    case ATTRIB_TYPE_INT: h = AttribDataInt::create(alloc, i32(initial.x), 1); break;
    case ATTRIB_TYPE_UINT: h = AttribDataUInt::create(alloc, u32(initial.x), 1); break;
    case ATTRIB_TYPE_BOOL: h = AttribDataBool::create(alloc, initial.x != 0.0f, 1); break;
    case ATTRIB_TYPE_VECTOR3: h = AttribDataVector3::create(alloc, initial, 1); break;
    case ATTRIB_TYPE_VECTOR4: h = AttribDataVector4::create(alloc, initial, 1); break;
    default: return nullptr;
  }
  slot->m_attribDataHandle = h;
  // A new output was not written in any earlier frame.
  if (h.m_attribData) slot->m_lastUpdateFrame = kNeverUpdated;
  return h.m_attribData;
}

inline AttribDataFloat* floatOutput(Network* net, NodeID node, u16 pin) {
  return static_cast<AttribDataFloat*>(ensureOutput(net, node, pin, ATTRIB_TYPE_FLOAT));
}
inline AttribDataVector3* vectorOutput(Network* net, NodeID node, u16 pin) {
  return static_cast<AttribDataVector3*>(ensureOutput(net, node, pin, ATTRIB_TYPE_VECTOR3));
}

// Whether the output pin was written in the previous frame (else stateful nodes restart).
inline bool updatedLastFrame(Network* net, NodeID node, u16 pin) {
  const OutputCPSlot* slot = outputSlot(net, node, pin);
  return slot && slot->m_lastUpdateFrame + 1 == net->getCurrentFrameNo();
}

inline bool pinConnected(const NodeDef* def, u16 pin) {
  return pin < def->getNumInputCPConnections() && def->getInputCPConnection(pin).m_sourceNodeID != INVALID_NODE_ID;
}

// The value attribute behind input pin `pin`, brought up to date; null when unconnected.
inline AttribData* inputAttrib(const NodeDef* def, Network* net, u16 pin) {
  if (!pinConnected(def, pin)) return nullptr;
  const CPConnection& cp = def->getInputCPConnection(pin);
  return net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex);
}

// The 32-bit value of a scalar input (float, int and uint are read as stored).
inline bool inputFloat(const NodeDef* def, Network* net, u16 pin, f32& out) {
  const AttribData* a = inputAttrib(def, net, pin);
  if (!a || (a->m_type != ATTRIB_TYPE_FLOAT && a->m_type != ATTRIB_TYPE_INT && a->m_type != ATTRIB_TYPE_UINT))
    return false;
  if (a->m_type == ATTRIB_TYPE_FLOAT) out = static_cast<const AttribDataFloat*>(a)->m_value;
  else if (a->m_type == ATTRIB_TYPE_INT) out = f32(static_cast<const AttribDataInt*>(a)->m_value);
  else out = f32(static_cast<const AttribDataUInt*>(a)->m_value);
  return true;
}
inline bool inputVector(const NodeDef* def, Network* net, u16 pin, Vector4f& out) {
  const AttribData* a = inputAttrib(def, net, pin);
  if (!a || (a->m_type != ATTRIB_TYPE_VECTOR3 && a->m_type != ATTRIB_TYPE_VECTOR4)) return false;
  out = static_cast<const AttribDataVector3*>(a)->m_value;
  return true;
}
inline bool inputBool(const NodeDef* def, Network* net, u16 pin, bool& out) {
  const AttribData* a = inputAttrib(def, net, pin);
  if (!a || a->m_type != ATTRIB_TYPE_BOOL) return false;
  out = static_cast<const AttribDataBool*>(a)->m_value == 1;
  return true;
}

// The definition attribute of a semantic with at least `minSize` stored bytes, in the node's
// anim set (the network's active one while the node has none); null when absent or short.
inline const AttribData* defRecord(const NodeDef* def, Network* net, AttribDataSemantic semantic, u64 minSize,
                                   AnimSetIndex animSet = ANIMATION_SET_ANY) {
  if (animSet == ANIMATION_SET_ANY) {
    const NodeBin* bin = net->getNodeBin(def->getNodeID());
    animSet = bin && bin->m_lastUpdateAnimSetIdx != ANIMATION_SET_ANY ? bin->m_lastUpdateAnimSetIdx
                                                                       : net->getActiveAnimSetIndex();
  }
  const AttribData* a = def->getAttribData(semantic, animSet);
  if (!a && animSet != 0) a = def->getAttribData(semantic, 0);
  if (!a) return nullptr;
  for (u16 i = 0; i < def->getNumAttribDataHandles(); ++i) {
    const AttribDataHandle& h = def->getAttribDataHandleAt(i);
    if (h.m_attribData == a) return h.m_size >= minSize ? a : nullptr;
  }
  return nullptr;
}

template <typename T>
T field(const AttribData* a, u32 offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const u8*>(a) + offset, sizeof(T));
  return v;
}

// The network node's update time of the current frame (looked up for `animSet`): false when
// there is none. `absolute` tells whether it is an absolute time.
inline bool frameTime(Network* net, f32& value, bool& absolute, AnimSetIndex animSet = ANIMATION_SET_ANY) {
  const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(0), ATTRIB_SEMANTIC_UPDATE_TIME_POS, INVALID_NODE_ID,
                                           net->getCurrentFrameNo(), animSet);
  const AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  if (!a || a->m_type != ATTRIB_TYPE_UPDATE_PLAYBACK_POS) return false;
  const auto* t = static_cast<const AttribDataUpdatePlaybackPos*>(a);
  value = t->m_value;
  absolute = t->m_isAbsolute != 0;
  return true;
}
// The frame's delta time: 0 for an absolute update; false when there is no update.
inline bool frameDelta(Network* net, f32& dt, AnimSetIndex animSet = ANIMATION_SET_ANY) {
  bool absolute = false;
  if (!frameTime(net, dt, absolute, animSet)) return false;
  if (absolute) dt = 0.0f;
  return true;
}

// The node's state attribute (any target, any anim set, valid forever), or null.
inline AttribData* nodeState(Network* net, NodeID node, u16 type) {
  const NodeBinEntry* e =
      NodeBinFindEntry(net->getNodeBin(node), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, INVALID_NODE_ID, VALID_FOREVER,
                       ANIMATION_SET_ANY);
  AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  return a && a->m_type == type ? a : nullptr;
}
// Puts a new state attribute in the node's bin (the bin takes its own reference, the creator's
// is dropped), valid forever.
inline bool addNodeState(Network* net, NodeID node, const AttribDataHandle& h) {
  if (!h.m_attribData) return false;
  const bool ok = net->addAttribToBin(
      {node, INVALID_NODE_ID, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ANIMATION_SET_ANY, VALID_FOREVER}, h,
      LIFESPAN_FOREVER);
  attribRelease(h.m_attribData);
  return ok;
}

}  // namespace KR::nodevalues
