// Scatter-blend nodes through the runtime: a 2D node over nine stand-in poses on a 3 x 3 grid fed
// by two control parameters, a 1D node over three poses, and the offline variants.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kinet/krNetwork.h"
#include "kinet/krRegistrations.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/nodes/krScatterBlendNodes.h"
#include "tests/corvane/nodes/node_graph_util.h"
#include "tests/corvane/nodes/scatter_blend_graph.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"
#include "tools/assetkit/network/scatter_blend_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;
namespace si = kinetstandins;

// Task IDs as TaskQueueRecorder::find() takes them, together with the ID of the node that queued
// the task.
constexpr u32 kTriangleBlend = 38, kBlend2 = 27, kTriangleCombine = 43;

class ScatterBlendNodesTest : public testing::Test {
 protected:
  void SetUp() override {
    kinettest::startRuntime();
    kinettest::ensureStandInRig();
    ids = &si::registerStandIns();
  }
  const si::StandInIDs* ids = nullptr;
};

// Without a pose the result is NaN, which fails every EXPECT_NEAR, so a missing pose can't pass
// for a position of 0.
f32 poseX(const kinettest::NetworkHarness& h) {
  const TransformBuffer* pose = h.rootPose();
  return pose ? pose->getPosQuatChannelPos(1)->x : std::nanf("");
}

// Reads the state that node 1 stored during its last update, whatever frame it is marked with. If
// there is none, the expectation fails and a zeroed state is returned, so the caller's remaining
// checks run without a null pointer.
ScatterBlend2DState stateOf(const kinettest::NetworkHarness& h) {
  const NodeBinEntry* e = NodeBinFindEntry(h.net()->getNodeBin(1), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, INVALID_NODE_ID,
                                           VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  EXPECT_NE(e, nullptr);
  return e ? scatterBlend2DState(static_cast<AttribDataType80*>(e->m_attribDataHandle.m_attribData))
           : ScatterBlend2DState{};
}

TEST_F(ScatterBlendNodesTest, TwoDimensionalBlendFollowsTheParameterPoint) {
  ak::ScatterBlend2DDesc def = ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1, 2});
  // Only x is scaled. A control value of 0.25 becomes the parameter 0.5, and the grid is searched
  // with the scaled point.
  def.inputScales = {2, 1};
  def.bsp = true;
  def.maxTrianglesPerCell = 2;
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(nodetest::scatter2DGraph(*ids, def)));
  ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  h.update();
  struct Row {
    f32 x, y;          // control values (x is scaled by 2)
    f32 ax, ay;        // achieved point
    u32 task;          // queued by the node
    u32 numActive;
  };
  // Inside a triangle all three corners are blended; on an edge two children are enough, and at a
  // sample one. The last row scales -1 to -2 and is projected to (0, 0.5), halfway between samples
  // 0 and 3, so a projected point goes through the same reduction.
  const Row rows[] = {
      {0.25f, 0.25f, 0.5f, 0.25f, kTriangleBlend, 3},
      {0.75f, 1.25f, 1.5f, 1.25f, kTriangleBlend, 3},
      {0.5f, 0.5f, 1.0f, 0.5f, kBlend2, 2},   // on the edge between samples 1 and 4
      {0.5f, 1.0f, 1.0f, 1.0f, 0, 1},         // at sample 4: passed through
      {1.5f, 1.0f, 2.0f, 1.0f, 0, 1},         // outside: projected onto sample 5
      {-1.0f, 0.5f, 0.0f, 0.5f, kBlend2, 2},  // outside: onto the left edge
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << ", " << r.y);
    nodetest::setControl(h.net(), 11, r.x);
    nodetest::setControl(h.net(), 12, r.y);
    // The frame is split so that the tasks can be recorded between queuing and completion.
    // finish() has to run before the pose is read.
    kinettest::TaskQueueRecorder rec = nodetest::startAndRecord(h);
    nodetest::finish(h);
    const ScatterBlend2DState s = stateOf(h);
    EXPECT_NEAR(s.m_achieved[0], r.ax, 1e-5f);
    EXPECT_NEAR(s.m_achieved[1], r.ay, 1e-5f);
    // The desired point is the scaled input before projection, so it stays outside the grid in the
    // last two rows while the achieved point doesn't.
    EXPECT_EQ(s.m_desired[0], 2 * r.x);
    // Each pose has the offset 10x + y of its sample. That function is linear, so a correct blend
    // gives it at the achieved point: 10 * 0.5 + 0.25 = 5.25 in the first row.
    EXPECT_NEAR(poseX(h), 10 * r.ax + r.ay, 1e-4f);
    const NodeConnections* c = h.net()->getNodeConnections(1);
    // Counts just the children that take part in the blend, unlike the connected corners checked
    // next.
    EXPECT_EQ(c->m_numBlendSources, r.numActive);
    EXPECT_EQ(c->m_numActiveChildNodes, 3u);  // all corners stay connected
    // A task of 0 stands for a single active child, whose pose is passed on: the node itself must
    // then queue neither kind of blend.
    if (r.task) {
      EXPECT_NE(rec.find(r.task, 1), nullptr) << rec.describe();
    } else {
      EXPECT_EQ(rec.find(kTriangleBlend, 1), nullptr);
      EXPECT_EQ(rec.find(kBlend2, 1), nullptr);
    }
  }
}

TEST_F(ScatterBlendNodesTest, BlendFlagKeepsAllThreeCornersActive) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(nodetest::scatter2DGraph(*ids, ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1, 2}), true, true)));
  ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  // (1, 1) is exactly sample 4, where the node would pass one child through without the flag. That
  // makes it the point at which the flag has the most to change.
  nodetest::setControl(h.net(), 11, 1.0f);
  nodetest::setControl(h.net(), 12, 1.0f);
  h.update();
  kinettest::TaskQueueRecorder rec = nodetest::startAndRecord(h, true, false, true);
  nodetest::finish(h);
  EXPECT_EQ(h.net()->getNodeConnections(1)->m_numBlendSources, 3u);
  const kinettest::RecordedTask* t = rec.find(kTriangleBlend, 1);
  ASSERT_NE(t, nullptr) << rec.describe();
  EXPECT_EQ(t->params.size(), 5u);
  // Sample 4 has the offset 10 + 1, so the two extra children are blended in with no weight and
  // the pose stays the same.
  EXPECT_NEAR(poseX(h), 11.0f, 1e-4f);
  // The events combine all three connected children.
  const kinettest::RecordedTask* events = rec.find(kTriangleCombine, 1);
  ASSERT_NE(events, nullptr) << rec.describe();
  EXPECT_EQ(events->params.size(), 5u);
}

TEST_F(ScatterBlendNodesTest, EventSynchronisedQueuingFunctions) {
  // The graph of the tests above with the event-synchronised functions of the node.
  std::vector<ak::GraphNode> g(13);
  g[0] = nodetest::networkGraphNode(*ids, {1});
  g[1].node.parent = 0;
  for (u16 i = 0; i < 9; ++i) g[1].node.children.push_back(u16(2 + i));
  g[1].node.cpConnections = {{11, 0}, {12, 0}};
  g[1].node.attribs = {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0,
                        ak::ScatterBlend2D(ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1, 2}))},
                       {ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)},
                       {ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, 0, ak::UInt(0)}};
  g[1].updateConnections = "nodeScatterBlend2DUpdateConnections";
  g[1].deleteInstance = "nodeShareDeleteInstanceWithChildren";
  g[1].queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeScatterBlend2DQueueBlendTransformBuffsInterpAttInterpPos"},
                   {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                    "nodeScatterBlend2DQueueTrajectoryDeltaTransformInterpAttSlerpPos"},
                   {ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, "nodeScatterBlend2DSyncEventsQueueSyncEventTrack"},
                   {ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
                    "nodeScatterBlend2DSyncEventsQueueBlend3DurationEventTrackSets"},
                   {ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeScatterBlend2DSyncEventsQueueSampledEventsBuffers"}};
  for (u16 i = 0; i < 9; ++i) g[2 + i] = nodetest::poseGraphNode(*ids, 1, f32(i));
  g[11] = nodetest::controlGraphNode(1);
  g[12] = nodetest::controlGraphNode(1);
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(nodetest::buildNodeGraph(g, 1, {11, 12})));
  // (0.5, 0.25) lies strictly inside a triangle, off the diagonal x = y, so all three corners have
  // a share.
  nodetest::setControl(h.net(), 11, 0.5f);
  nodetest::setControl(h.net(), 12, 0.25f);
  h.update();
  kinettest::TaskQueueRecorder rec = nodetest::startAndRecord(h, true, true, true, true);
  nodetest::finish(h);
  const NodeConnections* c = h.net()->getNodeConnections(1);
  ASSERT_EQ(c->m_numActiveChildNodes, 3u);
  // The corner IDs are taken from the node's connections, after the count was asserted. The
  // expected parameters thus follow the order in which the node connected its children, whichever
  // triangle was found.
  const NodeID* corners = c->m_activeChildNodeIDs;
  struct Expected {
    u32 task;
    // An owner of 0xFFFF means that only the semantic is compared.
    std::vector<std::pair<u16, NodeID>> params;  // semantic and owner, in order
  };
  // The order matters as much as the content, because a task finds its parameters by position: in
  // each list the node's own output comes first, then the same semantic from the three corners in
  // connection order, then the node's remaining parameters.
  const Expected expected[] = {
      {46,
       {{12, 1}, {12, corners[0]}, {12, corners[1]}, {12, corners[2]}, {18, 1}, {22, 1}, {59, 0xFFFF}}},
      {45,
       {{14, 1}, {14, corners[0]}, {14, corners[1]}, {14, corners[2]}, {12, 1}, {22, 1}, {55, 1}, {15, 1}}},
      {44,
       {{13, 1}, {13, corners[0]}, {13, corners[1]}, {13, corners[2]}, {14, 1}, {12, 1}, {4, 1}, {22, 1}, {15, 1}}},
      {40, {{7, 1}, {7, corners[0]}, {7, corners[1]}, {7, corners[2]}, {22, 1}}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.task);
    const kinettest::RecordedTask* t = rec.find(e.task, 1);
    ASSERT_NE(t, nullptr) << rec.describe();
    EXPECT_EQ(t->flags[1], 1u);
    // Must be an ASSERT, since the loop below indexes the recorded parameters by the expected
    // count.
    ASSERT_EQ(t->params.size(), e.params.size());
    for (size_t i = 0; i < e.params.size(); ++i) {
      EXPECT_EQ(t->params[i].address.m_semantic, e.params[i].first) << i;
      if (e.params[i].second != 0xFFFF) {
        EXPECT_EQ(t->params[i].address.m_owningNodeID, e.params[i].second) << i;
      }
    }
  }
}

TEST_F(ScatterBlendNodesTest, UnusableDefinitionsKeepNoChildren) {
  // The offline form under the full node, and a definition with more samples than children.
  kinettest::NetworkHarness h;
  // Set up before the network is created, so the single message expected below covers creation and
  // update together.
  kinettest::DebugCapture capture;
  std::vector<ak::GraphNode> g(5);
  g[0] = nodetest::networkGraphNode(*ids, {1});
  g[1].node.parent = 0;
  g[1].node.children = {2, 3, 4};
  g[1].node.cpConnections = {};
  // Three by two values make six samples, twice the number of child nodes, so some samples would
  // refer to children that the node doesn't have.
  g[1].node.attribs.push_back(
      {ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, ak::ScatterBlend2D(ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1}))});
  g[1].updateConnections = "nodeScatterBlend2DUpdateConnections";
  g[1].deleteInstance = "nodeShareDeleteInstanceWithChildren";
  g[1].queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeScatterBlend2DQueueBlendTransformBuffsInterpAttInterpPos"}};
  for (u16 i = 0; i < 3; ++i) g[2 + i] = nodetest::poseGraphNode(*ids, 1, f32(i));
  ASSERT_TRUE(h.create(nodetest::buildNodeGraph(g, 1)));
  h.update();
  // The node must end up with neither blend sources nor connected children, not with those three
  // that happen to exist.
  EXPECT_EQ(h.net()->getNodeConnections(1)->m_numBlendSources, 0u);
  EXPECT_EQ(h.net()->getNodeConnections(1)->m_numActiveChildNodes, 0u);
  EXPECT_EQ(capture.count("no usable definition"), 1u);
}

// network(0) > scatter 1D (1) > poses 2..4 at values -1, 0, 2 with offsets 0, 10, 30; control 5.
// `offline`: 1 the 1D offline form, 2 the 2D one.
ak::NetworkDesc scatter1DGraph(const si::StandInIDs& ids, int offline) {
  // Six nodes, 0 to 5, so an ID of 9 in a stored list refers to nothing.
  std::vector<ak::GraphNode> g(6);
  g[0] = nodetest::networkGraphNode(ids, {1});
  g[1].node.parent = 0;
  g[1].node.children = {2, 3, 4};
  g[1].node.cpConnections = {{5, 0}};
  ak::ScatterBlend1DDesc d;
  // Each sample is a value and the index of its child: index 0 is node 2, index 1 node 3 and index
  // 2 node 4. The uneven gaps of 1 and 2 show whether a weight is relative to its own interval.
  d.samples = {{-1, 0}, {0, 1}, {2, 2}};
  // The definition here and the update function below are chosen by the same value and must match
  // in form. The 2D offline list claims four children, one more than the node can use.
  g[1].node.attribs.push_back({ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0,
                               offline == 2   ? ak::ScatterBlend2DOffline(2, {0.25f, 0.75f}, 4, {4, 2, 9, 3})
                               : offline == 1 ? ak::ScatterBlend1DOffline(2, {0.25f, 0.75f}, 2, {4, 2})
                                              : ak::ScatterBlend1D(d)});
  g[1].updateConnections = offline == 2   ? "nodeScatterBlend2DOfflineUpdateConnections"
                           : offline == 1 ? "nodeScatterBlend1DOfflineUpdateConnections"
                                          : "nodeScatterBlend1DUpdateConnections";
  g[1].deleteInstance = "nodeShareDeleteInstanceWithChildren";
  g[2] = nodetest::poseGraphNode(ids, 1, 0);
  g[3] = nodetest::poseGraphNode(ids, 1, 10);
  g[4] = nodetest::poseGraphNode(ids, 1, 30);
  g[5] = nodetest::controlGraphNode(1);
  return nodetest::buildNodeGraph(g, 1, {5});
}

TEST_F(ScatterBlendNodesTest, OneDimensionalNodeConnectsTheIntervalEnds) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(scatter1DGraph(*ids, 0)));
  h.update();
  struct Row {
    f32 x;
    std::vector<NodeID> connected;
    std::vector<NodeID> sources;
    // The share of the upper end of the interval.
    f32 weight;
  };
  // At -0.5 in the interval from -1 to 0 the weight is 0.5 / 1, and at 1 in the one from 0 to 2 it
  // is 1 / 2. Out of range, 5 acts as 2 and -4 as -1. At a weight of 0 or 1 one source remains,
  // though both ends stay connected.
  const Row rows[] = {
      {-0.5f, {2, 3}, {2, 3}, 0.5f},
      {1.0f, {3, 4}, {3, 4}, 0.5f},
      {0.0f, {2, 3}, {3}, 1.0f},  // shared value: the lowest lane (interval 0), upper end
      {5.0f, {3, 4}, {4}, 1.0f},  // clamped to the high end
      {-4.0f, {2, 3}, {2}, 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    nodetest::setControl(h.net(), 5, r.x);
    h.update();
    const NodeConnections* c = h.net()->getNodeConnections(1);
    EXPECT_EQ(std::vector<NodeID>(c->m_activeChildNodeIDs, c->m_activeChildNodeIDs + c->m_numActiveChildNodes),
              r.connected);
    EXPECT_EQ(std::vector<NodeID>(c->m_blendSourceNodeIDs, c->m_blendSourceNodeIDs + c->m_numBlendSources), r.sources);
    const NodeBinEntry* e = NodeBinFindEntry(h.net()->getNodeBin(1), ATTRIB_SEMANTIC_BLEND_WEIGHTS, INVALID_NODE_ID,
                                             VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
    ASSERT_NE(e, nullptr);
    const auto* w = static_cast<const AttribDataBlendWeights*>(e->m_attribDataHandle.m_attribData);
    // Two children need just one weight. It is stored even where a single source is left, so the 0
    // and 1 of the last three rows can be read here.
    EXPECT_EQ(w->m_eventsNumWeights, 1u);
    EXPECT_NEAR(w->m_eventsWeights[0], r.weight, 1e-6f);
    // A child dropped from the connections is no longer active.
    for (NodeID n : {2, 3, 4}) {
      bool connected = false;
      for (NodeID k : r.connected) connected = connected || k == n;
      if (!connected) {
        EXPECT_FALSE(h.net()->isNodeActive(n)) << n;
      }
    }
  }
}

TEST_F(ScatterBlendNodesTest, OfflineVariantsCopyTheirStoredLists) {
  for (int form : {1, 2}) {
    SCOPED_TRACE(form);
    kinettest::NetworkHarness h;
    kinettest::DebugCapture capture;
    ASSERT_TRUE(h.create(scatter1DGraph(*ids, form)));
    h.update();
    // The 2D form stores four children, clamped to three; node 9 is not in the network.
    if (form == 2) {
      EXPECT_EQ(capture.count("clamped to 3"), 1u);
    }
    const NodeConnections* c = h.net()->getNodeConnections(1);
    // Both forms give the same list. The 2D one keeps 4, 2 and 9 after the clamp and then loses 9,
    // while 3 was cut off. The stored order is kept, with node 4 before node 2.
    EXPECT_EQ(std::vector<NodeID>(c->m_blendSourceNodeIDs, c->m_blendSourceNodeIDs + c->m_numBlendSources),
              (std::vector<NodeID>{4, 2}));
    EXPECT_TRUE(h.net()->isNodeActive(4));
    const NodeBinEntry* e = NodeBinFindEntry(h.net()->getNodeBin(1), ATTRIB_SEMANTIC_BLEND_WEIGHTS, INVALID_NODE_ID,
                                             VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
    ASSERT_NE(e, nullptr);
    const auto* w = static_cast<const AttribDataBlendWeights*>(e->m_attribDataHandle.m_attribData);
    // The stored weights are copied as they are, to the transforms and to the events alike, and
    // don't depend on the control parameter.
    EXPECT_EQ(w->m_trajectoryAndTransformsNumWeights, 2u);
    EXPECT_EQ(w->m_trajectoryAndTransformsWeights[1], 0.75f);
    EXPECT_EQ(w->m_eventsWeights[0], 0.25f);
  }
}

TEST_F(ScatterBlendNodesTest, NoScatterBlendFunctionIsPending) {
  // Walks the whole list and reports every name that contains the text, so one run shows all of
  // them. An empty list passes.
  for (u32 i = 0; i < getNumPendingFunctions(); ++i) {
    const PendingFunction& p = getPendingFunctionAt(i);
    EXPECT_EQ(std::string(p.name).find("ScatterBlend"), std::string::npos) << p.name;
  }
}

}  // namespace
