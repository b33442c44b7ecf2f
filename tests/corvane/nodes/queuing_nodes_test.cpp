// Nodes that queue one task each (freeze, filter, bind pose, global time, play speed, scale to
// duration, IK, smooth transforms, joint info, emit message, single frame): the task, its
// parameter count and order, and the weight gates; switch and sequence choices.
#include <gtest/gtest.h>

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krRegistrations.h"
#include "kinet/krTaskQueue.h"
#include "kinet/nodes/krSwitchSequenceNodes.h"
#include "tests/corvane/nodes/small_node_graph.h"

namespace {

using namespace KR;
using namespace smallnodes;

constexpr f32 kDt = 1.0f / 30;

// Puts `x` between the pass-through root 1 and the pose node 2; returns its ID.
u16 insertAboveThePose(Graph& g, ak::GraphNode x) {
  // The new node hangs under root 1. A caller that lists no children gets pose node 2, which the
  // first test relies on when it reads kChild as ID 2.
  x.node.parent = 1;
  if (x.node.children.empty()) x.node.children = {2};
  const u16 id = g.add(x, x.outputCPFns.empty() ? 0 : u16(x.outputCPFns.size()));
  // The ID is known only after add, so both ends of the links are set here: the root's first child
  // slot takes the new node, and each child's parent field is pointed at it. Doing one side alone
  // would leave parent and child links disagreeing.
  g.desc().nodes[1].children[0] = id;
  for (u16 c : g.desc().nodes[id].children) g.desc().nodes[c].parent = id;
  return id;
}

// One parameter to check in a queued task: its position in the task's parameter array, the node
// that must own the attribute, and the attribute's semantic.
struct Expected {
  u16 index;
  u16 owner;  // 0xFFFE: the node under test; 0xFFFD: its child; 0xFFFC: any
  u16 semantic;
};
// Markers from the top of the u16 range, so they cannot be confused with the literal owners 0 and
// 1 in the table. The real IDs exist once a row's graph is built, and the check swaps them in
// then.
constexpr u16 kSelf = 0xFFFE, kChild = 0xFFFD, kAny = 0xFFFC;

struct QueueRow {
  const char* fn;
  u16 semantic;  // the one the dependent parameter asks for
  u32 task;
  u32 numParams;
  // Compared with the task's m_flagB. In this table 0 goes with the three setup tasks and the
  // event message task, 1 with the rest.
  u8 flagB;
  // May list fewer entries than numParams; positions left out are covered by the count alone. Task
  // 23, for instance, has three parameters but only position 2 is compared.
  std::vector<Expected> params;
};

class QueuingNodesTest : public ::testing::Test {
 protected:
  void SetUp() override { startNodeRuntime(); }
};

// Calls each queuing function by hand, inside a frame that has been started but not executed, with
// a made-up dependent parameter, and compares the resulting task with the row.
TEST_F(QueuingNodesTest, EachFunctionQueuesItsTaskWithItsParameters) {
  constexpr u16 T = ATTRIB_SEMANTIC_TRANSFORM_BUFFER, M = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER,
                U = ATTRIB_SEMANTIC_UPDATE_TIME_POS, Y = ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, R = ATTRIB_SEMANTIC_RIG;
  const QueueRow rows[] = {
      {"nodeFreezePassThroughLastTransforms", T, 21, 3, 1, {{0, 1, T}, {1, 0, R}, {2, kSelf, T}}},
      {"nodeFreezePassThroughLastTrajectoryDeltaAndTransforms", M, 22, 3, 1, {{0, 1, M}, {2, kSelf, M}}},
      {"nodeFreezePassThroughLastTrajectoryDeltaAndTransformsOnce", M, 23, 3, 1, {{2, kSelf, M}}},
      {"nodeFilterTransformsQueueFilterTransforms", T, 139, 3, 1, {{0, kChild, T}, {1, kSelf, 36}, {2, kSelf, T}}},
      {"nodeFilterTransformsQueueFilterTrajectoryDeltaAndTransforms", M, 141, 4, 1,
       {{0, kSelf, M}, {1, kChild, M}, {2, kSelf, 36}, {3, 0, R}}},
      {"nodeApplyBindPoseQueueApplyBindPoseTransforms", T, 142, 3, 1, {{0, kChild, T}, {1, 0, R}, {2, kSelf, T}}},
      {"nodeApplyGlobalTimeQueueUpdateTimePos", U, 144, 2, 1, {{0, 0, U}, {1, kSelf, U}}},
      {"nodePlaySpeedModifierQueueUpdateTime", U, 136, 3, 1, {{0, 1, U}, {1, kAny, 27}, {2, kSelf, U}}},
      {"nodePlaySpeedModifierQueueEventTrack", Y, 137, 3, 1, {{0, kSelf, Y}, {1, kChild, Y}, {2, kAny, 27}}},
      {"nodeScaleToDurationQueueUpdateTime", U, 188, 4, 1, {{0, 1, U}, {1, kChild, Y}, {3, kSelf, U}}},
      {"nodeScaleToDurationQueueSyncEventTrack", Y, 189, 3, 1, {{0, kChild, Y}, {2, kSelf, Y}}},
      {"nodeHeadLookQueueHeadLookSetup", 8, 63, 2, 0, {{0, 0, 43}, {1, kSelf, 8}}},
      {"nodeHeadLookQueueHeadLookTransformBuffs", T, 61, 9, 1,
       {{0, kChild, T}, {1, kChild, 7}, {2, kAny, 27}, {3, kAny, 28}, {4, kSelf, 38}, {5, kSelf, 37}, {6, 0, R},
        {7, kSelf, T}, {8, kSelf, 8}}},
      {"nodeHeadLookQueueHeadLookTrajectoryDeltaAndTransformBuffs", M, 62, 8, 1, {{0, kChild, M}, {6, kSelf, M}, {7, 0, 43}}},
      {"nodeGunAimIKQueueGunAimIKTransformBuffs", T, 64, 10, 1, {{2, kAny, 28}, {3, kAny, 27}, {4, kSelf, 37}, {7, kSelf, T}}},
      {"nodeGunAimIKQueueGunAimIKTrajectoryDeltaAndTransformBuffs", M, 65, 9, 1, {{6, kSelf, M}, {7, 0, 43}}},
      {"nodeGunAimIKQueueGunAimIKSetup", 8, 66, 2, 0, {{1, kSelf, 8}}},
      {"nodeTwoBoneIKQueueTwoBoneIKTransformBuffs", T, 67, 12, 1,
       {{2, kAny, 28}, {3, kAny, 29}, {4, kAny, 27}, {6, kAny, 27}, {7, kSelf, 37}, {8, kSelf, 38}, {10, kSelf, T}}},
      {"nodeTwoBoneIKQueueTwoBoneIKTrajectoryDeltaAndTransformBuffs", M, 68, 11, 1, {{1, kAny, 28}, {9, kSelf, M}}},
      {"nodeTwoBoneIKQueueTwoBoneIKSetup", 8, 69, 2, 0, {{1, kSelf, 8}}},
      {"nodeLockFootQueueLockFootTransformBuffs", T, 70, 11, 1,
       {{0, kChild, T}, {1, kChild, 7}, {4, kSelf, 37}, {5, kSelf, 38}, {6, 0, R}, {7, kChild, 13}, {8, 1, U},
        {9, kSelf, 39}, {10, kSelf, T}}},
      {"nodeLockFootQueueLockFootTrajectoryDeltaAndTransformsBuffs", M, 76, 10, 1, {{8, kSelf, 39}, {9, kSelf, M}}},
      {"nodeHipsIKQueueUpdateTransforms", T, 71, 10, 1,
       {{0, kChild, T}, {1, kSelf, T}, {2, 0, R}, {3, kSelf, 37}, {4, kSelf, 38}, {5, kAny, 28}, {6, kAny, 29},
        {7, kAny, 28}, {8, kAny, 27}, {9, kAny, 27}}},
      {"nodeHipsIKQueueUpdateTrajectoryDeltaAndTransforms", M, 72, 10, 1, {{1, kSelf, M}}},
      {"nodeSmoothTransformsQueueTransforms", T, 186, 10, 1,
       {{0, 0, R}, {1, kChild, T}, {2, kSelf, T}, {3, kSelf, T}, {5, kSelf, T}, {6, kSelf, 35}, {7, 1, U}, {9, kAny, 27}}},
      {"nodeSmoothTransformsQueueTrajectoryDeltaAndTransforms", M, 187, 10, 1, {{1, kChild, M}, {2, kSelf, M}}},
      {"nodeExtractJointInfoObjectQueueTransforms", T, 203, 8, 1,
       {{0, kChild, T}, {1, kSelf, 24}, {2, kSelf, 26}, {3, kSelf, 23}, {4, 0, R}, {5, kSelf, T}, {6, kSelf, 28},
        {7, kSelf, 27}}},
      {"nodeExtractJointInfoLocalQueueTransforms", T, 204, 8, 1, {{5, kSelf, T}}},
      {"nodeExtractJointInfoObjectJointSelectQueueTransforms", T, 205, 9, 1, {{8, kAny, 26}}},
      {"nodeExtractJointInfoLocalJointSelectQueueTransforms", T, 206, 9, 1, {{8, kAny, 26}}},
      {"nodeExtractJointInfoObjectQueueTrajectoryDeltaAndTransforms", M, 207, 8, 1, {{0, kChild, M}}},
      {"nodeExtractJointInfoLocalQueueTrajectoryDeltaAndTransforms", M, 208, 8, 1, {{5, kSelf, M}}},
      {"nodeExtractJointInfoObjectJointSelectQueueTrajectoryDeltaAndTransforms", M, 209, 9, 1, {{8, kAny, 26}}},
      {"nodeExtractJointInfoLocalJointSelectQueueTrajectoryDeltaAndTransforms", M, 210, 9, 1, {{8, kAny, 26}}},
      {"nodeEmitMessageOnDiscreteEventQueueSampledEventsBuffers", 13, 211, 4, 0,
       {{0, kChild, 13}, {1, kSelf, 13}, {2, kSelf, 37}, {3, kSelf, 61}}},
      {"nodeSingleFrameQueueUpdateTimePos", U, 138, 2, 1, {{0, kAny, 27}, {1, kSelf, U}}},
  };
  for (const QueueRow& r : rows) {
    SCOPED_TRACE(r.fn);
    Graph g;
    const u16 cp = g.floatCP(0.5f);
    ak::GraphNode x;
    // Five pins on one control parameter serve functions that read different numbers of pins, and
    // explain why kAny can be checked against the single ID cp. The value 0.5 also lies well above
    // the 0.0001 weight gates, so the IK functions queue their task instead of passing through.
    x.node.cpConnections = {{cp, 0}, {cp, 0}, {cp, 0}, {cp, 0}, {cp, 0}};
    x.queueFns = {{r.semantic, r.fn}};
    x.updateConnections = "nodeShareUpdateConnectionsChildren";
    const u16 id = insertAboveThePose(g, x);
    kinettest::NetworkHarness h;
    ASSERT_TRUE(h.create(g.desc()));
    Network* net = h.net();
    // One complete frame runs first, so the frame started below has a predecessor. That second
    // frame is started without executing its tasks, which keeps them in the queue to be inspected.
    h.update(kDt);
    h.temp().reset();
    net->startUpdate(kDt, false, true, false, false, false);
    // Stands in for the input of a task that wants this semantic from the node under test in the
    // current frame. The address names node 1 second, the root that is the node's parent.
    TaskParameter dep{};
    dep.m_attribAddress = {id, 1, r.semantic, ANIMATION_SET_ANY, net->getCurrentFrameNo()};
    dep.m_taskParamFlags = TPARAM_FLAG_INPUT;
    const NodeDef* def = net->getNetworkDef()->getNodeDef(id);
    // Looked up through the network definition by semantic, so a null here means the row's
    // function name did not end up registered for that semantic on this node.
    const QueueAttrTaskFn fn = def->getTaskQueueingFn(r.semantic);
    ASSERT_NE(fn, nullptr);
    // A queued task of that ID from the frame's own queuing is linked instead of duplicated.
    Task* task = fn(const_cast<NodeDef*>(def), net->getTaskQueue(), net, &dep);
    // No new task came back, so the node's own list is searched for the row's task ID. If nothing
    // matches, task stays null and the assertion below ends the test.
    if (!task) {
      for (Task* t = net->getNodeBin(id)->m_queuedTasks; t; t = t->m_nextInNode)
        if (t->m_taskID == r.task) task = t;
    }
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->m_taskID, r.task);
    EXPECT_EQ(task->m_owningNodeID, id);
    // An assertion that stops the test, because the loop below indexes params() with positions
    // that are valid only if the count is right.
    ASSERT_EQ(task->m_numParams, r.numParams);
    EXPECT_EQ(task->m_flagB, r.flagB);
    for (const Expected& e : r.params) {
      SCOPED_TRACE(e.index);
      const TaskParameter& p = task->params()[e.index];
      EXPECT_EQ(p.m_attribAddress.m_semantic, e.semantic);
      // Turns the marker into a node ID: kSelf becomes id, kChild becomes 2, and a literal 0 or 1
      // is used unchanged. For {2, kSelf, T} the third parameter must therefore belong to id.
      const u16 owner = e.owner == kSelf ? id : e.owner == kChild ? u16(2) : e.owner;
      // kAny: a control parameter, owned by its source node.
      EXPECT_EQ(p.m_attribAddress.m_owningNodeID, e.owner == kAny ? cp : owner);
    }
    KR::Task* external = nullptr;
    // Runs the frame's queued tasks before the harness goes out of scope. The limit of 100 rounds
    // makes a queue that never empties end the loop rather than hang the test.
    u32 rounds = 0;
    while (net->executeTasks(&external) != 0 && rounds < 100) ++rounds;
  }
}

// Head look and gun aim pass through at a weight of 0.0001 or less; hips IK only below it, on
// its hips-offset weight (pin 4): a foot-turn weight of 0 on pin 3 still moves the hips.
TEST_F(QueuingNodesTest, WeightGates) {
  // Rows come in pairs on either side of a gate. Exactly 0.0001 passes through for head look and
  // gun aim but still queues for hips IK, so swapping a "less than" for a "less or equal" in
  // either place fails a row.
  const struct {
    const char* fn;
    u32 task;
    u16 weightPin;
    f32 weight;
    bool queued;
  } rows[] = {
      {"nodeHeadLookQueueHeadLookTransformBuffs", 61, 1, 0.0001f, false},
      {"nodeHeadLookQueueHeadLookTransformBuffs", 61, 1, 0.00011f, true},
      {"nodeGunAimIKQueueGunAimIKTransformBuffs", 64, 1, 0.0001f, false},
      {"nodeGunAimIKQueueGunAimIKTransformBuffs", 64, 1, 1.0f, true},
      {"nodeHipsIKQueueUpdateTransforms", 71, 4, 0.0001f, true},
      {"nodeHipsIKQueueUpdateTransforms", 71, 4, 0.00009f, false},
      {"nodeHipsIKQueueUpdateTransforms", 71, 3, 0.0f, true},
  };
  for (const auto& r : rows) {
    // std::to_string prints six decimals, enough to tell the weights apart: 0.0001 shows as
    // 0.000100 and 0.00009 as 0.000090.
    SCOPED_TRACE(std::string(r.fn) + " " + std::to_string(r.weight));
    Graph g;
    // The pins all start on the vector, then the tested one is replaced by the float. Rows with
    // the same function and pin therefore differ in the weight alone.
    const u16 weight = g.floatCP(r.weight), other = g.vectorCP({0, 1, 0, 0});
    ak::GraphNode x;
    x.node.cpConnections = {{other, 0}, {other, 0}, {other, 0}, {other, 0}, {other, 0}};
    x.node.cpConnections[r.weightPin] = {weight, 0};
    x.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, r.fn}};
    x.updateConnections = "nodeShareUpdateConnectionsChildren";
    const u16 id = insertAboveThePose(g, x);
    kinettest::NetworkHarness h;
    ASSERT_TRUE(h.create(g.desc()));
    // Asks for the root's pose, so that the frame's own queuing reaches the node under test.
    // Unlike the test above, no queuing function is called directly here.
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    h.update(kDt);
    h.temp().reset();
    h.net()->startUpdate(kDt, false, true, false, false, false);
    // The queue has to be recorded between startUpdate and the executeTasks loop below, while the
    // frame's tasks are still waiting in it.
    kinettest::TaskQueueRecorder rec;
    rec.record(h.net());
    EXPECT_EQ(rec.find(r.task, id) != nullptr, r.queued) << rec.describe();
    // Passing through, the child's pose goes on (the pass-through copy itself is elided).
    EXPECT_NE(rec.find(si::kPoseTask, 2), nullptr) << rec.describe();
    KR::Task* external = nullptr;
    u32 rounds = 0;
    while (h.net()->executeTasks(&external) != 0 && rounds < 100) ++rounds;
  }
}

TEST(SwitchChoice, MethodsDirectionsAndBounds) {
  const f32 up[] = {0, 1, 2};
  // Mirroring means x becomes 2 - x. An input of 1.1 mirrors to 0.9, which floors to index 0 and
  // ceils to index 1 in the ascending table, so floor and ceiling go by position in the table and
  // not by the size of the weight.
  const f32 down[] = {2, 1, 0};
  const struct {
    const f32* w;
    // The number of weights the function may use, which can be smaller than the array: the rows
    // with 1 and 0 pass the same three-entry table.
    u32 count;
    u16 children;
    u32 method;
    f32 v;
    u16 expected;
  } rows[] = {
      {up, 3, 3, SWITCH_NEAREST, 0.6f, 1},  {up, 3, 3, SWITCH_NEAREST, 0.4f, 0}, {up, 3, 3, SWITCH_FLOOR, 0.9f, 0},
      {up, 3, 3, SWITCH_CEILING, 0.9f, 1},  {up, 3, 3, SWITCH_NEAREST, -5, 0},   {up, 3, 3, SWITCH_NEAREST, 9, 2},
      // Descending weights choose the same children for inputs mirrored about the middle.
      {down, 3, 3, SWITCH_NEAREST, 1.4f, 1}, {down, 3, 3, SWITCH_NEAREST, 1.6f, 0},
      {down, 3, 3, SWITCH_FLOOR, 1.1f, 0},   {down, 3, 3, SWITCH_CEILING, 1.1f, 1},
      // A table of one entry more than the children wraps its last entry to child 0.
      {up, 3, 2, SWITCH_NEAREST, 9, 0},     {up, 3, 2, SWITCH_NEAREST, 1.1f, 1},
      // Longer tables are cut to what the children can use; fewer than two weights keep child 0.
      {up, 3, 1, SWITCH_NEAREST, 9, 0},     {up, 1, 3, SWITCH_NEAREST, 9, 0},     {up, 0, 3, SWITCH_CEILING, 1, 0},
      {up, 3, 0, SWITCH_NEAREST, 1, 0},
  };
  // The rows share this one expectation, so the inputs are streamed to show which of them failed.
  for (const auto& r : rows)
    EXPECT_EQ(switchChooseChild(r.w, r.count, r.children, r.method, r.v), r.expected)
        << "count " << r.count << " children " << r.children << " method " << r.method << " v " << r.v;
}

class SwitchSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { startNodeRuntime(); }
  // x over three pose nodes: 2 and two more.
  u16 build(Graph& g, ak::GraphNode x) {
    const si::StandInIDs& ids = si::registerStandIns();
    // Node IDs are positions in the nodes array, so the next free one is its size before the push.
    // It is computed because it depends on what the caller has already added, such as a control
    // parameter.
    const u16 p3 = u16(g.desc().nodes.size());
    g.desc().nodes.push_back(si::poseNode(ids, 0, 3));
    g.desc().nodes.back().name = "PoseA";
    g.desc().nodes.push_back(si::poseNode(ids, 0, 4));
    g.desc().nodes.back().name = "PoseB";
    // The pose nodes were pushed straight into the description without g.add, so the update table
    // is resized by hand to keep one entry per node.
    g.desc().updateTables.nodeInfos.resize(g.desc().nodes.size());
    // The order matters: weight i of a switch belongs to child i, and a sequence plays the
    // children from first to last.
    x.node.children = {2, p3, u16(p3 + 1)};
    return insertAboveThePose(g, x);
  }
  // Returns the first active child's ID, or 0xFFFF when the node has no connections or an empty
  // active list.
  static u16 active(Network* net, u16 node) {
    const NodeConnections* c = net->getNodeConnections(node);
    return c && c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[0] : 0xFFFF;
  }
  // Marks the child's playback as finished in the frame that just ran.
  static void finish(Network* net, u16 child) {
    AttribDataHandle h = AttribDataPlaybackPos::create(&KNP::HeapAllocator::instance(), 1);
    auto* f = static_cast<AttribDataPlaybackPos*>(h.m_attribData);
    // Position 1 is the end of the child's playback, and a previous position of 0.9 says the end
    // was reached in this very frame.
    f->m_currentPosAdj = 1.0f;
    f->m_previousPosAdj = 0.9f;
    // Filed under the current frame number, so finish must be called after the frame has run and
    // before the next update, whose connection step acts on it.
    ASSERT_TRUE(net->addAttribToBin({child, INVALID_NODE_ID, ATTRIB_SEMANTIC_FRACTION_POS, ANIMATION_SET_ANY,
                                     net->getCurrentFrameNo()},
                                    h, 2));
    // The handle made above is given up only after the attribute has been handed to the bin.
    attribRelease(h.m_attribData);
  }
};

TEST_F(SwitchSequenceTest, SwitchFollowsItsInputEveryUpdateOrOnlyOnActivation) {
  // Mode 1 chooses again on every update; mode 0 keeps the choice made on activation.
  for (u32 mode : {1u, 0u}) {
    SCOPED_TRACE(mode);
    Graph g;
    const u16 cp = g.floatCP(0.6f);
    // With weights 0, 1, 2 and the nearest rule, 0.6 chooses the second child and the later 1.8
    // the third.
    ak::GraphNode x = node({{cp, 0}}, {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::SwitchDef(mode, SWITCH_NEAREST)},
                                       {ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1, 2})}});
    x.updateConnections = "nodeSwitchUpdateConnections";
    x.deleteInstance = "nodeSequenceAndSwitchDeleteInstance";
    const u16 sw = build(g, x);
    kinettest::NetworkHarness h;
    ASSERT_TRUE(h.create(g.desc()));
    h.update(kDt);
    const u16 second = g.desc().nodes[sw].children[1], third = g.desc().nodes[sw].children[2];
    EXPECT_EQ(active(h.net(), sw), second);
    setFloat(h.net(), cp, 1.8f);
    h.update(kDt);
    EXPECT_EQ(active(h.net(), sw), mode == 0 ? second : third);
    // When the switch moves on, the child it left must stop being active; when the choice is kept,
    // it must still be running.
    EXPECT_EQ(h.net()->isNodeActive(second), mode == 0);
    // Deleting the instance empties the active list; the next activation chooses again.
    nodeSequenceAndSwitchDeleteInstance(h.net()->getNetworkDef()->getNodeDef(sw), h.net(), 0);
    EXPECT_EQ(h.net()->getNodeConnections(sw)->m_numActiveChildNodes, 0);
  }
}

TEST_F(SwitchSequenceTest, SequencePlaysItsChildrenInOrderAndLoopsWhenAsked) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    Graph g;
    ak::GraphNode x = node({}, {{ATTRIB_SEMANTIC_CP_BOOL, 0, ak::Bool(loop)}});
    x.updateConnections = "nodeSequenceUpdateConnections";
    x.deleteInstance = "nodeSequenceAndSwitchDeleteInstance";
    const u16 seq = build(g, x);
    const std::vector<u16> kids = g.desc().nodes[seq].children;
    kinettest::NetworkHarness h;
    ASSERT_TRUE(h.create(g.desc()));
    Network* net = h.net();
    h.update(kDt);
    EXPECT_EQ(active(net, seq), kids[0]);
    h.update(kDt);
    EXPECT_EQ(active(net, seq), kids[0]) << "an unfinished child stays";
    // Three steps cover both moves between children and the end of the sequence. After the last
    // child finishes, a looping sequence returns to kids[0] and a plain one stays on kids[2].
    for (u16 i = 0; i < 3; ++i) {
      finish(net, kids[i]);
      h.update(kDt);
      const u16 expected = i < 2 ? kids[i + 1] : (loop ? kids[0] : kids[2]);
      EXPECT_EQ(active(net, seq), expected) << i;
      EXPECT_TRUE(net->isNodeActive(expected));
    }
  }
}

}  // namespace
