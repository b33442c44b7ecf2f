#pragma once
// Graphs of node-library functions for the node tests, named by their registered names: the
// network node as the stand-in definitions write it, stand-in pose leaves, and control-parameter
// sources whose float value a test sets between updates.
#include <string>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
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

}  // namespace nodetest
