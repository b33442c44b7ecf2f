#pragma once
// Graphs of node-library functions for the node tests, named by their registered names: the
// network node as the stand-in definitions write it, stand-in pose leaves, control-parameter
// sources whose float value a test sets between updates, playback and sync-event blend nodes;
// and the queuing of one node's function as a consumer would call it.
#include <string>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krTaskQueue.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/support/task_queue_recorder.h"
#include "tools/assetkit/network/graph_builder.h"

namespace nodetest {

namespace ak = assetkit::network;
namespace si = kinetstandins;

// The network node (node 0) over `children`, with the runtime's network functions.
inline ak::GraphNode networkGraphNode(const si::StandInIDs& ids, std::vector<u16> children) {
  ak::GraphNode g;
  g.node = si::networkNode(ids, std::move(children));
  g.updateConnections = "standInUpdateLeaf";
  g.deleteInstance = "nodeNetworkDeleteInstance";
  g.findGeneratingNode = "nodeNetworkFindGeneratingNodeForSemantic";
  g.queueFns = {{KR::ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, "nodeNetworkQueueUpdateCharacterController"},
                {KR::ATTRIB_SEMANTIC_PHYSICS_UPDATED, "nodeNetworkQueueUpdatePhysics"},
                {KR::ATTRIB_SEMANTIC_ROOT_UPDATED, "nodeNetworkQueueUpdateRoot"},
                {KR::ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER,
                 "nodeNetworkQueueMergePhysicsRigTransformBuffer"}};
  return g;
}

// A stand-in pose leaf (channel i at (offset, i, 0)) below `parent`.
inline ak::GraphNode poseGraphNode(const si::StandInIDs& ids, u16 parent, f32 offset) {
  ak::GraphNode g;
  g.node = si::poseNode(ids, parent, offset);
  g.updateConnections = "standInUpdateLeaf";
  g.deleteInstance = "standInDeleteInstance";
  g.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "standInPoseQueue"}};
  return g;
}

// A control-parameter source: one output pin holding a float that setControl writes.
inline ak::GraphNode controlGraphNode(u16 parent = 0) {
  ak::GraphNode g;
  g.node.typeID = 20;
  g.node.flags = ak::kNodeFlagControlParam;
  g.node.parent = parent;
  g.initInstance = "nodeShareInitInstanceCreateFloatOutputAttribute";
  g.deleteInstance = "nodeShareDeleteInstanceNULL";
  g.updateConnections = "nodeShareUpdateConnectionsNULL";
  return g;
}

// A looping playback node of `clip` (animation object `animID`) below `parent`, with the
// dynamic-sync-track queuing functions of its time positions and sampled events.
inline ak::GraphNode playbackGraphNode(const si::StandInIDs& ids, u16 parent, const si::StandInClip& clip,
                                       u32 animID) {
  ak::GraphNode p;
  p.node = si::playbackNode(ids, parent, clip, animID, true);
  p.updateConnections = "nodeAnimSyncEventsUpdateConnections";
  p.findGeneratingNode = "nodeAnimSyncEventsFindGeneratingNodeForSemantic";
  p.deleteInstance = "nodeShareDeleteInstanceNoChildren";
  for (u16 s : {KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, KR::ATTRIB_SEMANTIC_TIME_POS,
                KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS,
                KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    p.queueFns.push_back({s, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"});
  p.queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack"});
  return p;
}

// A Blend2 sync-event node (type 113) over `children`, its inputs from the control sources
// `controls` (pin 0 each), with its time, sync-event track, duration-set and sampled-event
// queuing functions.
inline ak::GraphNode blend2SyncGraphNode(u16 parent, std::vector<u16> children, const std::vector<u16>& controls) {
  ak::GraphNode g;
  g.node.typeID = 113;
  g.node.parent = parent;
  g.node.children = std::move(children);
  for (u16 c : controls) g.node.cpConnections.push_back({c, 0});
  g.node.attribs = {{KR::ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1})},
                    {KR::ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, 0, ak::UInt(0)},
                    {KR::ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, 0, ak::UInt(0)},
                    {KR::ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  g.updateConnections = "nodeBlend2SyncEventsUpdateConnections";
  g.findGeneratingNode = "nodeBlend2SyncEventsFindGeneratingNodeForSemantic";
  g.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  g.queueFns = {{KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, "nodeBlend2SyncEventsQueueTimePos"},
                {KR::ATTRIB_SEMANTIC_TIME_POS, "nodeBlend2SyncEventsQueueTimePos"},
                {KR::ATTRIB_SEMANTIC_FRACTION_POS, "nodeBlend2SyncEventsQueueTimePos"},
                {KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, "nodeBlend2SyncEventsQueueTimePos"},
                {KR::ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, "nodeBlend2SyncEventsQueueSyncEventTrack"},
                {KR::ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, "nodeBlend2SyncEventsQueueBlend2DurationEventTrackSets"},
                {KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeBlend2SyncEventsQueueSampledEventsBuffers"}};
  return g;
}

// Builds the definition; control sources are named in `controls` (one output pin each).
inline ak::NetworkDesc buildNodeGraph(const std::vector<ak::GraphNode>& nodes, u16 root,
                                      const std::vector<u16>& controls = {}) {
  ak::NetworkDesc d;
  std::string error;
  EXPECT_TRUE(ak::buildGraph(d, nodes, kinettest::registryResolver(), &error)) << error;
  d.withUpdateTables = true;
  d.updateTables.root = root;
  d.updateTables.nodeInfos.resize(d.nodes.size());
  for (u16 c : controls) {
    d.updateTables.nodeInfos[c].outputPins = 1;
    d.updateTables.controlParamNodes.push_back(c);
  }
  return d;
}

// network(0) > a Blend2 sync-event node(1) over two playback nodes of `clip` (2 and 3, animation
// objects `firstAnimID` and the next), its weight from control source 4.
inline ak::NetworkDesc syncBlendOfTwoClips(const si::StandInIDs& ids, const si::StandInClip& clip, u32 firstAnimID) {
  std::vector<ak::GraphNode> g;
  g.push_back(networkGraphNode(ids, {1}));
  g.push_back(blend2SyncGraphNode(0, {2, 3}, {4}));
  for (u32 i = 0; i < 2; ++i) g.push_back(playbackGraphNode(ids, 1, clip, firstAnimID + i));
  g.push_back(controlGraphNode());
  return buildNodeGraph(g, 1, {4});
}

// Sets the float of a control source's pin 0; it counts as written this frame and every frame.
inline void setControl(KR::Network* net, KR::NodeID node, f32 value) {
  KR::NodeBin* bin = net->getNodeBin(node);
  ASSERT_TRUE(bin && bin->m_numOutputCPs);
  auto* a = static_cast<KR::AttribDataFloat*>(bin->m_outputCPs[0].m_attribDataHandle.m_attribData);
  ASSERT_NE(a, nullptr);
  a->m_value = value;
  bin->m_outputCPs[0].m_lastUpdateFrame = KR::VALID_FOREVER;
}

// Starts an update and records what it queued; finish() runs the tasks.
inline kinettest::TaskQueueRecorder startAndRecord(kinettest::NetworkHarness& h, bool transforms = true,
                                                   bool trajectory = false, bool events = false,
                                                   bool syncTrack = false) {
  h.temp().reset();
  h.net()->startUpdate(1.0f / 30, false, transforms, trajectory, events, syncTrack);
  kinettest::TaskQueueRecorder rec;
  rec.record(h.net());
  return rec;
}
inline void finish(kinettest::NetworkHarness& h) {
  KR::Task* external = nullptr;
  u32 rounds = 0;
  while (h.net()->executeTasks(&external) != 0 && rounds < 1000) ++rounds;
}

// Queues `node`'s function for `semantic` as a consumer of that semantic would, through the
// dependent parameter `dep` (filled here; it must outlive the queue), after a fresh start when
// `start`; records the queue into `rec` and returns the task queued, null when none was.
inline const kinettest::RecordedTask* queueDirect(kinettest::NetworkHarness& h, KR::NodeID node,
                                                  KR::AttribDataSemantic semantic, kinettest::TaskQueueRecorder& rec,
                                                  KR::TaskParameter& dep, bool start = true) {
  if (start) {
    h.temp().reset();
    h.net()->startUpdate(1.0f / 30, false, false, false, false, false);
  }
  KR::NodeDef* def = h.net()->getNetworkDef()->getNodeDef(node);
  const KR::QueueAttrTaskFn fn = def->getTaskQueueingFn(semantic);
  EXPECT_NE(fn, nullptr);
  if (!fn) return nullptr;
  dep = {};
  dep.m_attribAddress = {node, KR::INVALID_NODE_ID, semantic, KR::ANIMATION_SET_ANY, h.net()->getCurrentFrameNo()};
  KR::Task* t = fn(def, h.net()->getTaskQueue(), h.net(), &dep);
  if (t) {
    EXPECT_TRUE(h.net()->getTaskQueue()->appendTask(t));
  }
  rec.record(h.net());
  return t ? &rec.tasks().back() : nullptr;
}

}  // namespace nodetest
