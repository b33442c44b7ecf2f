// Feeds arbitrary bytes to the validating network-definition locator. A refused blob must be
// left untouched. An accepted one is queried and dislocated; locating clears what the runtime
// owns (allocator fields, unknown function IDs, bound sources), so the dislocated bytes are then
// located and dislocated once more and must come back unchanged. Two rigs are registered so rig
// attributes can name them.
//
// Its seed corpus comes from network_def_seeds.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krEventTrack.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
constexpr u32 kNone = 0xFFFFFFFF;

void quiet(const char*, void*) {}

ak::RigDesc rigDesc(std::vector<u32> parents, std::vector<std::string> names) {
  ak::RigDesc r;
  r.parents = std::move(parents);
  r.boneNames = std::move(names);
  return r;
}

std::unique_ptr<ak::AlignedBlob> g_rigA, g_rigB;
std::unique_ptr<ak::AlignedBlob> g_tracks[3];
int g_map = 0;  // the object the source animations' default map ID names

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KNP::setDebugSink(quiet, nullptr);
  if (!KR::initialiseRuntime()) std::abort();
  KR::Manager& m = KR::Manager::getInstance();
  g_rigA = std::make_unique<ak::AlignedBlob>(ak::Rig(rigDesc({kNone, 0, 1, 2}, {"root", "hips", "spine", "head"})));
  g_rigB = std::make_unique<ak::AlignedBlob>(ak::Rig(rigDesc({kNone, 0, 1}, {"root", "hips", "head"})));
  if (!KR::AnimRigDef::locateAsset(g_rigA->data(), g_rigA->size()) ||
      !KR::AnimRigDef::locateAsset(g_rigB->data(), g_rigB->size()) || !m.registerObject(g_rigA->data(), 1, 500) ||
      !m.registerObject(g_rigB->data(), 1, 501) || !m.registerObject(&g_map, 7, ak::kDefaultRigToAnimMapID))
    std::abort();
  // One registered event track of each asset type, for source event tracks and the table at 224.
  for (u32 i = 0; i < 3; ++i) {
    ak::EventTrackDesc track;
    track.runtimeID = i;
    track.events = {{0.25f, 0.5f, i}};
    g_tracks[i] = std::make_unique<ak::AlignedBlob>(ak::EventTrackAsset(track));
    if (!KR::EventTrackDefBase::locateAsset(g_tracks[i]->data(), g_tracks[i]->size()) ||
        !m.registerObject(g_tracks[i]->data(), 3 + i, 600 + i))
      std::abort();
  }
  return 0;
}

namespace {

void query(KR::NetworkDef* def) {
  // Read what the runtime reads from a located definition.
  volatile u64 sink = def->getMaxBoneCount() + def->getNumMessageNames() + def->getFlag();
  for (u16 a = 0; a < def->getNumAnimSets(); ++a) sink = sink + (def->getRig(a) != nullptr);
  for (u32 n = 0; n < def->getNumNodeDefs(); ++n) {
    const KR::NodeDef* node = def->getNodeDef(KR::NodeID(n));
    sink = sink + (def->getNodeNameFromNodeID(n) != nullptr);
    for (u32 s = 0; s < 80; ++s) {
      sink = sink + (node->getTaskQueueingFn(KR::AttribDataSemantic(s)) != nullptr) +
             (node->getOutputCPTaskFn(u16(s)) != nullptr);
      for (u16 a = 0; a < def->getNumAnimSets(); ++a) {
        const KR::AttribData* attr = node->getAttribData(KR::AttribDataSemantic(s), a);
        if (!attr) continue;
        const KR::AttribSerialiseFn serialise = KR::Manager::getInstance().getAttribSerialiseFn(attr->m_type);
        if (!serialise) continue;
        const u32 bytes = serialise(nullptr, nullptr, attr, nullptr);
        std::vector<u8> out(bytes);
        sink = sink + serialise(nullptr, nullptr, attr, out.data());
      }
    }
    // Every function a located node holds is null or a registered one.
    const KR::Manager& m = KR::Manager::getInstance();
    if ((node->getDeleteNodeInstanceFn() && !m.getDeleteInstanceFnID(node->getDeleteNodeInstanceFn())) ||
        (node->getUpdateNodeConnectionsFn() && !m.getUpdateConnectionsFnID(node->getUpdateNodeConnectionsFn())) ||
        (node->getFindGeneratingNodeForSemanticFn() &&
         !m.getFindGeneratingNodeFnID(node->getFindGeneratingNodeForSemanticFn())) ||
        (node->getInitNodeInstanceFn() && !m.getInitInstanceFnID(node->getInitNodeInstanceFn())) ||
        (node->getMessageHandlerFn() && !m.getHandleMessagesFnID(node->getMessageHandlerFn())))
      std::abort();
    // Child and control-parameter source IDs name nodes of this definition.
    for (u16 c = 0; c < node->getNumChildNodes(); ++c)
      if (node->getChildNodeID(c) != KR::INVALID_NODE_ID && node->getChildNodeID(c) >= def->getNumNodeDefs())
        std::abort();
    for (u16 c = 0; c < node->getNumInputCPConnections(); ++c)
      if (node->getInputCPConnection(c).m_sourceNodeID >= def->getNumNodeDefs()) std::abort();
  }
  for (u32 t = 0; t < 3; ++t) {
    const KR::IdStringTable* tables[] = {def->getNodeIDNamesTable(), def->getMessageIDNamesTable(),
                                         def->getThirdIDNamesTable()};
    if (!tables[t]) continue;
    for (u32 i = 0; i < tables[t]->getNumEntries(); ++i) sink = sink + std::strlen(tables[t]->getStringAt(i));
  }
  // Map a pose between every pair of anim sets through the stored channel maps.
  if (def->getNumAnimSets() <= 4) {
    KNP::HeapAllocator& heap = KNP::HeapAllocator::instance();
    const u32 n = def->getMaxBoneCount();
    const KR::AttribMemoryRequirements reqs = KR::TransformBuffer::getMemoryRequirements(n);
    KR::TransformBuffer* a = KR::TransformBuffer::create(&heap, reqs, n);
    KR::TransformBuffer* b = KR::TransformBuffer::create(&heap, reqs, n);
    for (u16 from = 0; from < def->getNumAnimSets(); ++from)
      for (u16 to = 0; to < def->getNumAnimSets(); ++to)
        sink = sink + def->mapTransformBufferBetweenAnimSets(a, from, b, to);
    heap.memFree(a);
    heap.memFree(b);
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  const std::vector<u8> stored(data, data + size);
  ak::AlignedBlob blob(stored);
  auto* def = reinterpret_cast<KR::NetworkDef*>(blob.data());
  if (!KR::NetworkDef::locate(def, blob.size())) {
    if (blob.bytes() != stored) std::abort();  // a refused blob is left as it was
    return 0;
  }
  query(def);
  KR::NetworkDef::dislocate(def);
  const std::vector<u8> canonical = blob.bytes();
  ak::AlignedBlob again(canonical);
  auto* def2 = reinterpret_cast<KR::NetworkDef*>(again.data());
  if (!KR::NetworkDef::locate(def2, again.size())) std::abort();
  query(def2);
  KR::NetworkDef::dislocate(def2);
  if (again.bytes() != canonical) std::abort();
  return 0;
}
