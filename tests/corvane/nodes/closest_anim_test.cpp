// The closest-animation node: its records round-trip and hostile ones are refused; the yaw
// alignment; inside a network it takes the candidate whose precomputed pose is closest to the
// last frame's pose, keeps the alignment offset and blends it onto the child's output by its
// weight, against a reference blend; its tasks on hand-built records.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/KNPlatform/KNPMath.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRig.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krClosestAnimNode.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tests/corvane/kinet/task_param_record.h"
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
  u16 node = 0, a = 0, b = 0, cp = 0;
  kinettest::NetworkHarness h;

  // With `underAdd`, the root's pose is the node's pose plus a pose of offset 3 (a stand-in add
  // node between the root and the node).
  // With `weight`, a float control parameter (node `cp`) is the node's blend weight.
  bool build(const ak::ClosestAnimDesc& d, u16 numChildren = 3, bool underAdd = false, bool weight = false) {
    Graph g;
    if (weight) cp = g.floatCP(1.0f);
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
    if (weight) x.node.cpConnections = {{cp, 0}};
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

// The reference blend: the exact shortest-path slerp from the identity to `q` by w.
KNP::Quat referenceOffset(const f32 q[4], f32 w) {
  KNP::Quat to{q[0], q[1], q[2], q[3]};
  if (to.w < 0) to = to.negated();
  const f32 theta = std::acos(std::min(1.0f, to.w));
  if (theta < 1e-6f) return KNP::Quat::identity();
  const f32 a = std::sin((1 - w) * theta) / std::sin(theta), b = std::sin(w * theta) / std::sin(theta);
  return {b * to.x, b * to.y, b * to.z, a + b * to.w};
}

KR::Vector4f turn(const KNP::Quat& q, const KR::Vector4f& v) {
  KNP::Vector3 out;
  KNP::Quat::rotateVector(q, out, {v.x, v.y, v.z, 0});
  return {out.x, out.y, out.z, v.w};
}

TEST_F(ClosestAnimTest, TheOffsetIsBlendedOntoTheChildByTheNodesWeight) {
  ak::ClosestAnimDesc d;
  d.numSlots = 3;
  d.rotationMatching = true;
  d.candidates = {poseCandidate(5), poseCandidate(2, 90)};
  ClosestNetwork n;
  ASSERT_TRUE(n.build(d, 2, false, true));
  n.rematch();
  ASSERT_EQ(n.active(), n.a);
  const ClosestAnimState* s = n.state();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->m_passThrough, 0);
  ASSERT_NEAR(std::fabs(s->m_offset[1]), std::sqrt(0.5f), 1e-3f);
  ASSERT_TRUE(n.h.net()->addPostUpdateAccessAttrib(n.h.net()->getRootNodeID(), ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  for (const f32 w : {0.0f, 0.3f, 1.0f, 1.5f}) {
    SCOPED_TRACE(w);
    setFloat(n.h.net(), n.cp, w);
    n.h.update(kDt);
    const TransformBuffer* out = n.h.rootPose();
    ASSERT_NE(out, nullptr);
    const KNP::Quat q = referenceOffset(s->m_offset, std::min(w, 1.0f));
    // Child A is the stand-in pose of offset 5: channel i at (5, i, 0), unturned. The harness
    // rig is a chain, so channel 1 alone hangs from the trajectory channel and turns.
    for (u32 c = 1; c < out->getNumChannels(); ++c) {
      const Vector4f child{5, f32(c), 0, 0};
      const Vector4f pos = c == 1 ? turn(q, child) : child;
      const Vector4f att = c == 1 ? Vector4f{q.x, q.y, q.z, q.w} : Vector4f{0, 0, 0, 1};
      EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(c), pos, 1e-4f)) << c;
      EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelQuat(c), att, 1e-4f)) << c;
    }
  }
}

// Tasks 156 and 157 on hand-built records: the trajectory delta turns with the offset (the
// whole offset for 156, the weight's share for 157), the channels below the roots do not.
class ClosestAnimTasksTest : public ClosestAnimTest {
 protected:
  void SetUp() override {
    ClosestAnimTest::SetUp();
    m_dispatcher = DispatcherBasic::create();
    ASSERT_NE(m_dispatcher, nullptr);
    m_heap.resize(1 << 16);
    m_temp.init(m_heap.data(), m_heap.size(), 16);
    m_dispatcher->setAllocators(&m_temp, &m_temp);
    m_rig = static_cast<AnimRigDef*>(Manager::getInstance().getObjectPtrFromObjectID(si::kRigObjectID));
    ASSERT_NE(m_rig, nullptr);
  }
  void TearDown() override { m_dispatcher->destroy(); }
  kinettest::ParamRecord record(u32 n) {
    kinettest::ParamRecord p(n);
    p.get()->m_dispatcher = m_dispatcher;
    return p;
  }
  void state(kinettest::ParamRecord& p, u32 i, const KNP::Quat& offset) {
    auto* st = p.input<ClosestAnimState>(i, ATTRIB_TYPE_CLOSEST_ANIM_STATE);
    st->m_offset[0] = offset.x, st->m_offset[1] = offset.y, st->m_offset[2] = offset.z, st->m_offset[3] = offset.w;
  }
  static constexpr f32 kHalf = 0.70710678f;
  const KNP::Quat m_offset{0, kHalf, 0, kHalf};  // 90 degrees about y
  DispatcherBasic* m_dispatcher = nullptr;
  std::vector<u8> m_heap;
  KNP::FastHeapAllocator m_temp;
  AnimRigDef* m_rig = nullptr;
};

TEST_F(ClosestAnimTasksTest, TrajectoryDeltaTurnsByTheWholeOffset) {
  for (const bool withState : {true, false}) {
    SCOPED_TRACE(withState);
    kinettest::ParamRecord p = record(5);
    p.output(0, AttribDataTrajectoryDeltaTransform::getMemoryRequirements().size);
    auto* child = p.input<AttribDataTrajectoryDeltaTransform>(1, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    const f32 yaw = 0.2f;
    child->m_deltaAtt = {0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
    child->m_deltaPos = {1, 0, 0.5f, 0};
    if (withState) state(p, 4, m_offset);
    getTaskTableFunction(156)(p.get());
    const auto* out = static_cast<const AttribDataTrajectoryDeltaTransform*>(p.attrib(0));
    EXPECT_EQ(out->m_filteredOut, 0);
    const KNP::Quat q = withState ? m_offset : KNP::Quat::identity();
    EXPECT_TRUE(kinettest::near4(out->m_deltaPos, turn(q, child->m_deltaPos), 1e-5f));
    // A turn about y commutes with the offset about y.
    EXPECT_TRUE(kinettest::near4(out->m_deltaAtt, child->m_deltaAtt, 1e-5f));
  }
  // A filtered-out child delta stays filtered out.
  kinettest::ParamRecord p = record(5);
  p.output(0, AttribDataTrajectoryDeltaTransform::getMemoryRequirements().size);
  p.input<AttribDataTrajectoryDeltaTransform>(1, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM)->m_filteredOut = 1;
  state(p, 4, m_offset);
  getTaskTableFunction(156)(p.get());
  EXPECT_EQ(static_cast<const AttribDataTrajectoryDeltaTransform*>(p.attrib(0))->m_filteredOut, 1);
}

TEST_F(ClosestAnimTasksTest, MergedBufferTurnsItsRootsAndItsDeltaByTheWeight) {
  const u32 n = kinettest::kHarnessBones;
  kinettest::OwnedBuffer child(n);
  for (u32 c = 0; c < n; ++c) {
    child.pos(c) = {f32(c), 1, 2, 0};
    child.att(c) = {0, 0, 0, 1};
  }
  child.use((1u << n) - 1 - (1u << 5));  // channel 5 unused
  for (const f32 w : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(w);
    kinettest::ParamRecord p = record(10);
    p.output(0, AttribDataTransformBuffer::getMemoryRequirements(n).size);
    p.buffer(1, child.b);
    p.input<AttribDataRig>(2, ATTRIB_TYPE_RIG)->m_rig = m_rig;
    p.input<AttribDataFloat>(5, ATTRIB_TYPE_FLOAT)->m_value = w;
    state(p, 6, m_offset);
    getTaskTableFunction(157)(p.get());
    const TransformBuffer* out = p.buffer(0);
    ASSERT_NE(out, nullptr);
    const KNP::Quat q = referenceOffset(&m_offset.x, w);
    for (u32 c = 0; c < n; ++c) {
      EXPECT_EQ(out->getUsedFlags()->isBitSet(c), c != 5) << c;
      if (c == 5) continue;
      const bool turns = c <= 1;  // the delta in channel 0 and the chain's root
      EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(c), turns ? turn(q, child.pos(c)) : child.pos(c), 1e-4f))
          << c;
      const Vector4f att = c == 1 ? Vector4f{q.x, q.y, q.z, q.w} : Vector4f{0, 0, 0, 1};
      EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelQuat(c), att, 1e-4f)) << c;
    }
  }
}

}  // namespace
