// kinet graph demo: a Blend2 node of the node library over two playback nodes, each playing a
// clip the asset kit wrote (asa) that holds joint 1 at x = 0 and at x = 1. A float control
// parameter sweeps the weight from 0 to 1 over 30 frames; each frame prints the weight, what the
// blend queued (a pass-through at the ends, the blend task between) and joint 1's position,
// whose x must be the weight. The runtime's internal library is linked into the host: the node
// library has no exports of its own.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/nodes/krBlendShare.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/host/host.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
namespace si = kinetstandins;

constexpr u32 kBones = 8;
constexpr u32 kFrames = 30;
constexpr KR::NodeID kBlend = 1, kControl = 4;

// A 1 s clip that holds joint 1 at (x, 0.5, 0) and every other joint at the origin.
an::ClipDesc holdClip(f32 x) {
  an::ClipDesc c;
  c.sampleFrequency = 30;
  c.numFrames = 31;
  c.channels.resize(kBones - 1);
  for (u32 i = 0; i < kBones - 1; ++i) {
    c.channels[i].positions = {{i == 0 ? x : 0.0f, i == 0 ? 0.5f : 0.0f, 0, 0}};
    c.channels[i].orientations = {{0, 0, 0, 1}};
  }
  return c;
}

u32 resolve(ak::FnKind kind, const std::string& name) {
  const KR::Manager& m = KR::Manager::getInstance();
  for (u32 id = 1;; ++id) {
    const char* n = nullptr;
    switch (kind) {
      case ak::FnKind::Queue: n = m.getQueueFnName(id); break;
      case ak::FnKind::UpdateConnections: n = m.getUpdateConnectionsFnName(id); break;
      case ak::FnKind::DeleteInstance: n = m.getDeleteInstanceFnName(id); break;
      case ak::FnKind::FindGeneratingNode: n = m.getFindGeneratingNodeFnName(id); break;
      case ak::FnKind::InitInstance: n = m.getInitInstanceFnName(id); break;
      default: return 0;
    }
    if (!n) return 0;
    if (name == n) return id;
  }
}

ak::GraphNode playback(u16 parent) {
  ak::GraphNode g;
  g.node.typeID = ak::kNodeTypeAnimationSource;
  g.node.parent = parent;
  g.node.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(10 + parent, KR::ANIM_FORMAT_ASA)},
                    {KR::ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  g.updateConnections = "nodeAnimSyncEventsUpdateConnections";
  g.deleteInstance = "nodeShareDeleteInstanceNoChildren";
  g.findGeneratingNode = "nodeAnimSyncEventsFindGeneratingNodeForSemantic";
  g.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeAnimSyncEventsQueueSampleTransformsFromAnimSource"},
                {KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"},
                {KR::ATTRIB_SEMANTIC_TIME_POS, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"}};
  return g;
}

ak::NetworkDesc blendGraph(const si::StandInIDs& ids, bool* ok) {
  std::vector<ak::GraphNode> g(5);
  g[0].node = si::networkNode(ids, {kBlend});
  g[0].updateConnections = "standInUpdateLeaf";
  g[0].deleteInstance = "nodeNetworkDeleteInstance";
  g[0].findGeneratingNode = "nodeNetworkFindGeneratingNodeForSemantic";
  g[0].queueFns = {{KR::ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, "nodeNetworkQueueUpdateCharacterController"},
                   {KR::ATTRIB_SEMANTIC_PHYSICS_UPDATED, "nodeNetworkQueueUpdatePhysics"},
                   {KR::ATTRIB_SEMANTIC_ROOT_UPDATED, "nodeNetworkQueueUpdateRoot"},
                   {KR::ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER,
                    "nodeNetworkQueueMergePhysicsRigTransformBuffer"}};
  g[kBlend].node.typeID = 107;
  g[kBlend].node.parent = 0;
  g[kBlend].node.children = {2, 3};
  g[kBlend].node.cpConnections = {{kControl, 0}};
  g[kBlend].node.attribs = {{KR::ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1})}};
  g[kBlend].updateConnections = "nodeBlend2UpdateConnections";
  g[kBlend].findGeneratingNode = "nodeBlend2FindGeneratingNodeForSemantic";
  g[kBlend].deleteInstance = "nodeShareDeleteInstanceWithChildren";
  g[kBlend].queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"},
                        {KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, "queuePassThroughChild0"}};
  g[2] = playback(kBlend);
  g[3] = playback(kBlend);
  g[kControl].node.typeID = 20;
  g[kControl].node.flags = ak::kNodeFlagControlParam;
  g[kControl].node.parent = 0;
  g[kControl].initInstance = "nodeShareInitInstanceCreateFloatOutputAttribute";
  g[kControl].deleteInstance = "nodeShareDeleteInstanceNULL";
  g[kControl].updateConnections = "nodeShareUpdateConnectionsNULL";
  ak::NetworkDesc d;
  std::string missing;
  *ok = ak::buildGraph(d, g, resolve, &missing);
  if (!*ok) std::printf("  no function named %s\n", missing.c_str());
  d.withUpdateTables = true;
  d.updateTables.root = kBlend;
  d.updateTables.nodeInfos.resize(d.nodes.size());
  d.updateTables.nodeInfos[kControl].outputPins = 1;
  d.updateTables.controlParamNodes = {kControl};
  return d;
}

int RunGraph(const host::HostContext&) {
  int failures = 0;
  if (!host::Check(KR::initialiseRuntime(), "kinet runtime initialised")) return 1;
  KR::Manager& m = KR::Manager::getInstance();
  const si::StandInIDs& ids = si::registerStandIns();
  std::unique_ptr<ak::AlignedBlob> rig = si::makeRig(kBones);
  ak::AlignedBlob map(an::RigToAnimMap(an::IdentityMapDesc(kBones)));
  if (!m.getObjectPtrFromObjectID(ak::kDefaultRigToAnimMapID)) m.registerObject(map.data(), 7, ak::kDefaultRigToAnimMapID);
  if (!host::Check(rig != nullptr, "rig registered")) return 1;

  // The two clips, checked and located as the manager would.
  ak::AlignedBlob clipA(an::EncodeASA(holdClip(0.0f)).bytes), clipB(an::EncodeASA(holdClip(1.0f)).bytes);
  for (ak::AlignedBlob* c : {&clipA, &clipB})
    failures += !host::Check(KR::validateAnimSource(KR::ANIM_FORMAT_ASA, c->data(), c->size()) &&
                                 m.findAnimationFormat(KR::ANIM_FORMAT_ASA)->locate(c->data()),
                             "kit clip checked and located");
  bool built = false;
  ak::AlignedBlob defBlob(ak::NetworkDef(blendGraph(ids, &built)));
  auto* def = reinterpret_cast<KR::NetworkDef*>(defBlob.data());
  if (!host::Check(built && KR::NetworkDef::locate(def, defBlob.size()), "blend graph located")) return 1;

  std::vector<u8> heap(512 * 1024);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  KNP::ChunkAllocator persistent(&KNP::HeapAllocator::instance());
  KR::DispatcherBasic* dispatcher = KR::DispatcherBasic::create();
  KR::Network* net = KR::Network::create(def, dispatcher, &temp, &persistent, nullptr);
  if (!host::Check(net != nullptr, "instance created")) return failures + 1;
  KR::AttribDataSourceAnim::setAnimation(KR::nodeAnimSyncEventsGetSource(def->getNodeDef(2), net), clipA.data());
  KR::AttribDataSourceAnim::setAnimation(KR::nodeAnimSyncEventsGetSource(def->getNodeDef(3), net), clipB.data());
  net->addPostUpdateAccessAttrib(kBlend, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  const u32 passID = m.getPassThroughTaskID(KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER);

  f32 worst = 0;
  u32 blended = 0, passed = 0;
  for (u32 frame = 0; frame < kFrames; ++frame) {
    const f32 x = f32(frame) / f32(kFrames - 1);
    KR::NodeBin* control = net->getNodeBin(kControl);
    static_cast<KR::AttribDataFloat*>(control->m_outputCPs[0].m_attribDataHandle.m_attribData)->m_value = x;
    control->m_outputCPs[0].m_lastUpdateFrame = KR::VALID_FOREVER;
    temp.reset();
    net->startUpdate(1.0f / 30, false, true, false, false, false);
    const char* queued = "nothing";
    KR::TaskQueue* q = net->getTaskQueue();
    for (u32 i = 0; i < q->count(); ++i) {
      const KR::Task* t = q->tasks()[i];
      if (t->m_owningNodeID != kBlend) continue;
      if (t->m_taskID == 27) queued = "Blend2 interpolating task";
      if (t->m_taskID == passID) queued = "pass-through";
    }
    blended += std::string(queued) == "Blend2 interpolating task";
    passed += std::string(queued) == "pass-through";
    while (net->executeTasks(nullptr) != 0) {
    }
    const KR::NodeBinEntry* e = KR::NodeBinFindEntry(net->getNodeBin(kBlend), KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER,
                                                     KR::INVALID_NODE_ID, net->getCurrentFrameNo(),
                                                     KR::ANIMATION_SET_ANY);
    const KR::TransformBuffer* pose =
        e ? static_cast<const KR::AttribDataTransformBuffer*>(e->m_attribDataHandle.m_attribData)->m_transformBuffer
          : nullptr;
    if (!pose) {
      failures += !host::Check(false, "root pose produced");
      break;
    }
    const KR::Vector4f& p = *pose->getPosQuatChannelPos(1);
    const KR::NodeConnections* c = net->getNodeConnections(kBlend);
    worst = std::fmax(worst, std::fabs(p.x - x));
    std::printf("  frame %2u: weight %.4f, sources %u, %-26s joint 1 at (%.4f, %.4f, %.4f)\n", frame, x,
                c->m_numBlendSources, queued, p.x, p.y, p.z);
  }
  failures += !host::Check(worst < 1e-5f, "joint x follows the weight");
  failures += !host::Check(passed == 2 && blended == kFrames - 2, "ends pass a clip through, the rest blend");
  KR::Network::releaseAndFree(net);
  dispatcher->destroy();
  KR::NetworkMemoryCache::instance().evict(def);
  return failures;
}

}  // namespace

HOST_DEMO("kinet-graph", 31, RunGraph);
