// The closest-animation node: its records round-trip and hostile ones are refused; the yaw
// alignment; inside a network it takes the candidate whose precomputed pose is closest to the
// last frame's pose, keeps the alignment offset and queues its blend task.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kinet/krBlobCheck.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krClosestAnimNode.h"
#include "tests/corvane/nodes/small_node_graph.h"
#include "tools/assetkit/network/closest_anim_builder.h"

namespace {

using namespace KR;
using namespace smallnodes;

constexpr f32 kDt = 1.0f / 30;
const std::vector<u16> kJoints = {2, 4, 6};

bool validates(const ak::AttribDesc& a) {
  kinettest::DebugCapture quiet;
  ak::AlignedBlob blob(a.bytes);
  BlobCheck c(blob.data(), blob.size(), "test attribute");
  return getAttribValidateFn(a.type)(c, 0, blob.size());
}

// World positions of the stand-in pose of `offset` (channel i at (offset, i, 0), a chain).
ak::ClosestAnimCandidateDesc poseCandidate(f32 offset, f32 yawDegrees = 0) {
  ak::ClosestAnimCandidateDesc c;
  const f32 r = yawDegrees * 3.1415927f / 180.0f;
  for (u16 j : kJoints) {
    const f32 x = f32(j) * offset, y = f32(j * (j + 1) / 2), z = 0;
    c.positions.push_back({x * std::cos(r) + z * std::sin(r), y, -x * std::sin(r) + z * std::cos(r), 0});
    c.orientations.push_back({0, std::sin(r / 2), 0, std::cos(r / 2)});
  }
  return c;
}

class ClosestAnimTest : public ::testing::Test {
 protected:
  void SetUp() override { startNodeRuntime(); }
};

TEST_F(ClosestAnimTest, RecordsRoundTripAndHostileOnesAreRefused) {
  ak::ClosestAnimDesc d;
  d.numSlots = 3;
  d.useVelocity = true;
  d.candidates = {poseCandidate(1), poseCandidate(2)};
  d.candidates[1].linearVelocities = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  d.guardedNodes = {4, 5};
  const ak::AttribDesc def = ak::ClosestAnimDef(d);
  const ak::AttribDesc joints = ak::ClosestAnimDefAnimSet(3, {{1, 2, 0}, {0.5f, 4, 1}, {2, 6, 2}});
  ASSERT_TRUE(validates(def));
  ASSERT_TRUE(validates(joints));
  {
    ak::AlignedBlob blob(def.bytes);
    auto* a = reinterpret_cast<AttribDataClosestAnimDef*>(blob.data());
    AttribDataClosestAnimDef::locate(a);
    ASSERT_EQ(a->m_numCandidates, 2u);
    EXPECT_EQ(a->m_guardedNodes[1], 5);
    EXPECT_EQ(a->m_candidates[0]->m_linearVelocities, nullptr);
    ASSERT_NE(a->m_candidates[1]->m_linearVelocities, nullptr);
    EXPECT_EQ(a->m_candidates[1]->m_orientations[3], 32767);
    AttribDataClosestAnimDef::dislocate(a);
    EXPECT_EQ(blob.bytes(), def.bytes);
  }
  {
    ak::AlignedBlob blob(joints.bytes);
    auto* a = reinterpret_cast<AttribDataClosestAnimDefAnimSet*>(blob.data());
    AttribDataClosestAnimDefAnimSet::locate(a);
    EXPECT_EQ(a->m_rigJoints[2], 6);
    EXPECT_EQ(a->m_weights[1], 0.5f);
    AttribDataClosestAnimDefAnimSet::dislocate(a);
    EXPECT_EQ(blob.bytes(), joints.bytes);
  }
  EXPECT_FALSE(validates(ak::ClosestAnimDefAnimSet(2, {{1, 2, 0}, {1, 4, 2}}))) << "slot 2 of 2";
  ak::ClosestAnimDesc more = d;
  more.numSlots = 300;  // the sets were written for fewer slots than the header claims
  ak::AttribDesc bad = ak::ClosestAnimDef(d);
  std::memcpy(bad.bytes.data() + 60, &more.numSlots, 4);
  EXPECT_FALSE(validates(bad));
  ak::AttribDesc outside = ak::ClosestAnimDef(d);
  u64 list = 0;
  std::memcpy(&list, outside.bytes.data() + 88, 8);
  const u64 far = outside.bytes.size();
  std::memcpy(outside.bytes.data() + list + 8, &far, 8);
  EXPECT_FALSE(validates(outside));
}

TEST(ClosestAnimAlignment, YawThatLinesTheCandidateUp) {
  const f32 c[2][3] = {{0, 0, 1}, {0, 2, 2}};
  const f32 o[2][3] = {{1, 0, 0}, {2, 2, 0}};
  const f32 w[2] = {1, 1};
  f32 q[4];
  closestAnimAlignment(c, o, w, 2, 0.0f, q);
  EXPECT_EQ(q[0], 0.0f);
  EXPECT_EQ(q[2], 0.0f);
  EXPECT_NEAR(q[1], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(q[3], std::sqrt(0.5f), 1e-6f);
  // A rotation whose |w| is below the minimum is not taken.
  closestAnimAlignment(c, o, w, 2, 0.8f, q);
  EXPECT_EQ(q[1], 0.0f);
  EXPECT_EQ(q[3], 1.0f);
  // Nothing to align: identity.
  closestAnimAlignment(c, o, w, 0, 0.0f, q);
  EXPECT_EQ(q[3], 1.0f);
}

struct ClosestNetwork {
  u16 node = 0, a = 0, b = 0;
  kinettest::NetworkHarness h;

  // With `underAdd`, the root's pose is the node's pose plus a pose of offset 3 (a stand-in add
  // node between the root and the node).
  bool build(const ak::ClosestAnimDesc& d, u16 numChildren = 3, bool underAdd = false) {
    Graph g;
    const si::StandInIDs& ids = si::registerStandIns();
    a = u16(g.desc().nodes.size());
    b = u16(a + 1);
    g.desc().nodes.push_back(si::poseNode(ids, 0, 5));
    g.desc().nodes.back().name = "PoseA";
    g.desc().nodes.push_back(si::poseNode(ids, 0, 9));
    g.desc().nodes.back().name = "PoseB";
    g.desc().updateTables.nodeInfos.resize(g.desc().nodes.size());
    ak::GraphNode x;
    x.node.parent = 1;
    x.node.children = {2, a, b};
    x.node.children.resize(numChildren);
    x.node.attribs = {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::ClosestAnimDef(d)},
                      {ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0,
                       ak::ClosestAnimDefAnimSet(3, {{1, kJoints[0], 0}, {1, kJoints[1], 1}, {1, kJoints[2], 2}})}};
    x.updateConnections = "nodeClosestAnimUpdateConnections";
    x.initInstance = "nodeClosestAnimInitInstance";
    x.deleteInstance = "nodeClosestAnimDeleteInstance";
    x.findGeneratingNode = "nodeClosestAnimFindGeneratingNodeForSemantic";
    x.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeClosestAnimQueueTransforms"},
                  {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, "nodeClosestAnimQueueTrajectoryDeltaTransform"},
                  {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER,
                   "nodeClosestAnimQueueTrajectoryDeltaAndTransforms"}};
    node = g.add(x, 0);
    g.desc().nodes[1].children[0] = node;
    for (u16 c : g.desc().nodes[node].children) g.desc().nodes[c].parent = node;
    if (underAdd) {
      const u16 add = u16(g.desc().nodes.size());
      g.desc().nodes.push_back(si::addNode(ids, 1, node, u16(add + 1)));
      g.desc().nodes.back().name = "AddA";
      g.desc().nodes.push_back(si::poseNode(ids, add, 3));
      g.desc().nodes.back().name = "PoseC";
      g.desc().updateTables.nodeInfos.resize(g.desc().nodes.size());
      g.desc().nodes[1].children[0] = add;
      g.desc().nodes[node].parent = add;
    }
    return h.create(g.desc());
  }
  u16 active() const {
    const NodeConnections* c = h.net()->getNodeConnections(node);
    return c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[0] : 0xFFFF;
  }
  const ClosestAnimState* state() const {
    const NodeBinEntry* e = NodeBinFindEntry(h.net()->getNodeBin(node), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                             INVALID_NODE_ID, VALID_FOREVER, ANIMATION_SET_ANY);
    return e ? static_cast<const ClosestAnimState*>(e->m_attribDataHandle.m_attribData) : nullptr;
  }
  // Runs child 0 for two frames, then activates the node again so that it matches.
  void rematch() {
    h.update(kDt);
    h.update(kDt);
    nodeClosestAnimDeleteInstance(h.net()->getNetworkDef()->getNodeDef(node), h.net(), 0);
    h.update(kDt);
  }
};

TEST_F(ClosestAnimTest, TakesTheCandidateClosestToTheLastPose) {
  ak::ClosestAnimDesc d;
  d.numSlots = 3;
  // Child 0 plays the pose of offset 2; candidate 2's precomputed pose is that pose.
  d.candidates = {poseCandidate(5), poseCandidate(9), poseCandidate(2)};
  ClosestNetwork n;
  ASSERT_TRUE(n.build(d));
  n.h.update(kDt);
  EXPECT_EQ(n.active(), 2) << "without a last pose the first child is taken";
  n.rematch();
  EXPECT_EQ(n.active(), n.b);
  ASSERT_NE(n.state(), nullptr);
  EXPECT_EQ(n.state()->m_passThrough, 1) << "without rotation matching the child passes through";
}

TEST_F(ClosestAnimTest, EqualErrorsChooseTheLowerChildAndCandidatesStayInsideTheChildren) {
  ak::ClosestAnimDesc d;
  d.numSlots = 3;
  d.candidates = {poseCandidate(7), poseCandidate(2), poseCandidate(2), poseCandidate(2.0f)};
  ClosestNetwork n;
  ASSERT_TRUE(n.build(d));
  n.rematch();
  EXPECT_EQ(n.active(), n.a);
  // Four candidates over two children: only the first two are compared.
  ak::ClosestAnimDesc few = d;
  few.candidates = {poseCandidate(8), poseCandidate(7), poseCandidate(2)};
  ClosestNetwork m;
  ASSERT_TRUE(m.build(few, 2));
  m.rematch();
  EXPECT_EQ(m.active(), m.a);
}

// The last pose is child 0's (offset 2) plus offset 3: the child of offset 5 is the closest, by
// its precomputed pose and by evaluating every child.
TEST_F(ClosestAnimTest, LiveMatchingEvaluatesEachChildAndChoosesAsThePrecomputedPoses) {
  for (bool precomputed : {true, false}) {
    SCOPED_TRACE(precomputed);
    ak::ClosestAnimDesc d;
    d.numSlots = 3;
    d.precomputed = precomputed;
    d.guardedNodes = {1};
    // The root's pose doubles each channel's y (both children hold channel i at y = i).
    ak::ClosestAnimCandidateDesc c2 = poseCandidate(2), c5 = poseCandidate(5), c9 = poseCandidate(9);
    d.candidates = {c2, c5, c9};
    ClosestNetwork n;
    ASSERT_TRUE(n.build(d, 3, true));
    n.rematch();
    EXPECT_EQ(n.active(), n.a);
    ASSERT_NE(n.state(), nullptr);
    EXPECT_EQ(n.state()->m_evaluating, 0);
    // The update goes on as usual afterwards, with the chosen child.
    n.h.update(kDt);
    EXPECT_EQ(n.active(), n.a);
    EXPECT_TRUE(n.h.net()->isNodeActive(n.a));
    EXPECT_EQ(n.h.net()->getExecuteStatus(), 0u);
  }
}

TEST_F(ClosestAnimTest, RotationMatchingKeepsTheOffsetAndQueuesTheBlend) {
  ak::ClosestAnimDesc d;
  d.numSlots = 3;
  d.rotationMatching = true;
  d.stateValue = 77;
  d.orientationShare = 0.25f;
  // Candidate 1 is the current pose turned by 90 degrees about y; candidate 0 another pose.
  d.candidates = {poseCandidate(5), poseCandidate(2, 90)};
  ClosestNetwork n;
  ASSERT_TRUE(n.build(d, 2));
  n.rematch();
  EXPECT_EQ(n.active(), n.a);
  const ClosestAnimState* s = n.state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_passThrough, 0);
  EXPECT_EQ(s->m_value, 77u);
  EXPECT_NEAR(std::fabs(s->m_offset[1]), std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(s->m_offset[3], std::sqrt(0.5f), 1e-3f);
  n.h.temp().reset();
  n.h.net()->startUpdate(kDt, false, true, false, false, false);
  kinettest::TaskQueueRecorder rec;
  rec.record(n.h.net());
  const kinettest::RecordedTask* t = rec.find(155, n.node);
  ASSERT_NE(t, nullptr) << rec.describe();
  ASSERT_EQ(t->params.size(), 11u);
  EXPECT_EQ(t->params[0].address.m_semantic, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  EXPECT_EQ(t->params[1].address.m_owningNodeID, n.a);
  EXPECT_EQ(t->params[7].address.m_semantic, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE);
  EXPECT_TRUE(t->params[7].bound);
  KR::Task* external = nullptr;
  u32 rounds = 0;
  while (n.h.net()->executeTasks(&external) != 0 && rounds < 100) ++rounds;
}

}  // namespace
