// State machines and transit nodes running inside a network: transitions on a control parameter
// and on a message, the transition's weight and completion, forced states, exit order, the
// dead blend of a physical source, messages and the serialised instance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kinet/nodes/krStateMachine.h"
#include "kinet/nodes/krTransit.h"
#include "kinet/nodes/krTransitWeight.h"
#include "tests/corvane/kinet/state_machine_network.h"

namespace {

using namespace smtest;

// One update of the transforms by kDt whose queue is recorded before its tasks run.
kinettest::TaskQueueRecorder recordedUpdate(kinettest::NetworkHarness& h) {
  // The order matters: startUpdate() fills the queue, the recorder copies what it needs, and only
  // then do the tasks run.
  h.temp().reset();
  h.net()->startUpdate(kDt, false, true, false, false, false);
  kinettest::TaskQueueRecorder rec;
  rec.record(h.net());
  Task* external = nullptr;
  // Runs the queue until executeTasks() reports that nothing is left.
  while (h.net()->executeTasks(&external) != 0) {
  }
  return rec;
}

// GoogleTest makes a new fixture object for each test, so each one has its own harness, and
// build() has to succeed before the other helpers are used.
class StateMachineNetwork : public kinettest::StandInTest {
 protected:
  bool build(const Options& o = {}) { return h.create(makeNetwork(*ids, o)); }
  // Looks the instance up on each call instead of keeping a pointer over updates.
  AttribDataStateMachine* sm() { return getStateMachineInstance(h.net(), kSM); }
  // Writes the value into the node definition's attribute. The machine notices it when the next
  // update evaluates its conditions: 1 satisfies the condition "above 0", 0 does not.
  void setCP(u32 v) {
    AttribData* a = h.def()->getNodeDef(kCP)->getAttribData(ATTRIB_SEMANTIC_CP_UINT, 0);
    // An ASSERT in a helper leaves only the helper, so the test body goes on after a failure here.
    ASSERT_NE(a, nullptr);
    static_cast<AttribDataUInt*>(a)->m_value = v;
  }
  // x of channel 1 of the root's pose (the pose sources put their offset there).
  f32 rootX() {
    const TransformBuffer* b = h.rootPose();
    // NAN fails the numeric comparisons the tests make, so a missing pose shows up as a failed
    // expectation instead of a null access.
    return b ? b->getPosQuatChannelPos(1)->x : NAN;
  }
  // Status 1 sets the message and 0 clears it. The condition changes during the broadcast, but the
  // machine acts on it only in the next update.
  void message(u8 status) {
    Message m{nullptr, 0, kMessage, MESSAGE_TYPE_REQUEST, status};
    h.net()->broadcastMessage(m);
  }
  // Expected weight at the fraction t of the transition: 0 at t = 0, 0.25 at 1/3, 0.5 at 1/2, 0.75
  // at 2/3 and 1 at t = 1. It uses the runtime's own sine so that both sides carry the same
  // approximation error. Pose A lies at x = 0 and pose B at x = 1, so the blended x equals this
  // weight.
  f32 eased(f32 t) { return 0.5f * (1.0f + transitEaseSin(3.14159265358979323846f * (t - 0.5f))); }

  kinettest::NetworkHarness h;
};

// Follows one transition from start to end. With a duration of 0.1 and steps of 1/30 it needs
// three updates to reach its end and a fourth to give way to the destination.
TEST_F(StateMachineNetwork, StartsInTheDefaultStateAndTransitionsOnTheControlParameter) {
  ASSERT_TRUE(build());
  ASSERT_NE(sm(), nullptr);
  // Creation only makes the default state pending; the first update enters it and connects its
  // node.
  EXPECT_EQ(sm()->m_activeStateIndex, 0xFFFF);
  EXPECT_EQ(sm()->m_pendingStateIndex, 0);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 0);
  EXPECT_EQ(h.net()->getNodeConnections(kSM)->m_activeChildNodeIDs[0], kPoseA);
  EXPECT_FLOAT_EQ(rootX(), 0.0f);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 0);

  setCP(1);
  h.net()->getTaskQueue();
  const kinettest::TaskQueueRecorder rec = recordedUpdate(h);
  // State 0 lists its exits as {2, 3}. The parameter satisfies the entry condition of state 2, so
  // the machine goes into the transition and not straight to pose B.
  EXPECT_EQ(sm()->m_activeStateIndex, 2);
  const NodeConnections* tc = h.net()->getNodeConnections(kTransitAB);
  ASSERT_EQ(tc->m_numActiveChildNodes, 2);
  EXPECT_EQ(tc->m_activeChildNodeIDs[0], kPoseA);
  EXPECT_EQ(tc->m_activeChildNodeIDs[1], kPoseB);
  // While the transition runs, its node stands between the machine and the poses and is the parent
  // of the destination.
  EXPECT_EQ(h.net()->getNodeConnections(kPoseB)->m_activeParentNodeID, kTransitAB);
  // The time task and the blend of the two poses by its weight.
  const kinettest::RecordedTask* time = rec.find(174, kTransitAB);
  ASSERT_NE(time, nullptr) << rec.describe();
  EXPECT_EQ(time->params.size(), 12u);
  const kinettest::RecordedTask* blend = rec.find(27, kTransitAB);
  ASSERT_NE(blend, nullptr) << rec.describe();
  // The parameters are the output, the source pose, the destination pose and the weights, in this
  // order. Swapping source and destination would run the blend backwards.
  ASSERT_EQ(blend->params.size(), 4u);
  EXPECT_EQ(blend->params[1].address.m_owningNodeID, kPoseA);
  EXPECT_EQ(blend->params[2].address.m_owningNodeID, kPoseB);
  EXPECT_EQ(blend->params[3].address.m_semantic, ATTRIB_SEMANTIC_BLEND_WEIGHTS);
  // The first update of the transition starts its clock at the frame's step.
  EXPECT_NEAR(rootX(), eased(kDt / 0.1f), 1e-6f);

  // The clock is now at 2/3 of the duration, which gives a weight of about 0.75.
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 2);
  EXPECT_NEAR(rootX(), eased(2 * kDt / 0.1f), 1e-6f);
  // t reaches 1 in the third update; the update after it hands the destination back.
  h.update(kDt);
  // The tasks that mark the transition complete run after the connections of the same update were
  // settled, so the machine still shows state 2 although the pose is already that of the
  // destination.
  EXPECT_EQ(sm()->m_activeStateIndex, 2);
  EXPECT_FLOAT_EQ(rootX(), 1.0f);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 1);
  // On completion pose B moves up to be the machine's direct child, and the transition and pose A
  // are released. A node left active here would go on being updated without adding to the pose.
  EXPECT_EQ(h.net()->getNodeConnections(kSM)->m_activeChildNodeIDs[0], kPoseB);
  EXPECT_EQ(h.net()->getNodeConnections(kPoseB)->m_activeParentNodeID, kSM);
  EXPECT_FALSE(h.net()->isNodeActive(kPoseA));
  EXPECT_FALSE(h.net()->isNodeActive(kTransitAB));
  EXPECT_FLOAT_EQ(rootX(), 1.0f);
}

// State 0 gets an exit to state 9 in a machine of four states. Creation has to fail, and the
// message has to name the list and the value.
TEST_F(StateMachineNetwork, ADefinitionNamingAStateItLacksIsRefused) {
  Options o;
  o.badExitTarget = true;
  kinettest::DebugCapture capture;
  EXPECT_FALSE(build(o));
  EXPECT_GE(capture.count("exit transitions holds 9"), 1u);
}

// The duration counts sync events here, 2 of them, not seconds.
TEST_F(StateMachineNetwork, SyncEventTransitionQueuesItsClockInSyncEvents) {
  Options o;
  o.syncEvents = true;
  o.duration = 2;
  ASSERT_TRUE(build(o));
  h.update(kDt);
  setCP(1);
  const kinettest::TaskQueueRecorder rec = recordedUpdate(h);
  EXPECT_EQ(sm()->m_activeStateIndex, 2);
  // The parent generates no sync-event position: the clock follows update time.
  const kinettest::RecordedTask* time = rec.find(177, kTransitAB);
  // Sync-event transitions queue task 177 with 10 parameters where plain ones queue task 174 with
  // 12; the pose blend, task 27, is the same for both.
  ASSERT_NE(time, nullptr) << rec.describe();
  EXPECT_EQ(time->params.size(), 10u);
  EXPECT_NE(rec.find(27, kTransitAB), nullptr) << rec.describe();
  // Without a track from the destination no events elapse: the transition holds at its start.
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 2);
  EXPECT_NEAR(rootX(), 0.0f, 1e-5f);
  // The sync-event track of a transition with two children blends theirs.
  NodeDef* t = h.def()->getNodeDef(kTransitAB);
  // For the same node and semantic the two lookups differ: the sync-event version names the
  // transition as the generator of the track, the plain one finds no generator and gives 0xFFFF.
  // Poses come from the transition itself with the plain lookup too.
  EXPECT_EQ(nodeTransitSyncEventsFindGeneratingNodeForSemantic(0, false, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, t, h.net()),
            kTransitAB);
  EXPECT_EQ(nodeTransitFindGeneratingNodeForSemantic(0, false, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, t, h.net()), 0xFFFF);
  EXPECT_EQ(nodeTransitFindGeneratingNodeForSemantic(0, false, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, t, h.net()), kTransitAB);
}

// The second transition is defined with 0xFFFF as its source, meaning whatever runs when it
// starts, so the first transition becomes its child and keeps blending inside it. With a duration
// of 0.2 either one needs six updates to finish and a seventh to hand over.
TEST_F(StateMachineNetwork, TransitionFromARunningTransitionTakesItAsSource) {
  Options o;
  o.chain = true;
  o.duration = 0.2f;
  ASSERT_TRUE(build(o));
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  h.update(kDt);
  ASSERT_EQ(sm()->m_activeStateIndex, 2);
  // Two of six updates have run, so the weight, and with it x, is about 0.25.
  const f32 before = rootX();
  message(1);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 4);
  const NodeConnections* c = h.net()->getNodeConnections(kTransitToC);
  ASSERT_EQ(c->m_numActiveChildNodes, 2);
  // The open source slot was filled with the running transition instead of one of the two poses,
  // which keeps the motion continuous.
  EXPECT_EQ(c->m_activeChildNodeIDs[0], kTransitAB);
  EXPECT_EQ(c->m_activeChildNodeIDs[1], kPoseC);
  EXPECT_EQ(h.net()->getNodeConnections(kTransitAB)->m_activeParentNodeID, kTransitToC);
  EXPECT_TRUE(h.net()->isNodeActive(kTransitAB));
  // The new transition starts from the running blend.
  EXPECT_GT(rootX(), before);
  // The inner transition finishes first and hands its destination to the outer one.
  for (int i = 0; i < 4; ++i) h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 4);
  EXPECT_EQ(c->m_activeChildNodeIDs[0], kPoseB);
  EXPECT_FALSE(h.net()->isNodeActive(kTransitAB));
  EXPECT_FALSE(h.net()->isNodeActive(kPoseA));
  // The outer transition needs two more updates to finish and hand over; the other two show that
  // the machine then rests in state 3.
  for (int i = 0; i < 4; ++i) h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 3);
  EXPECT_FLOAT_EQ(rootX(), 2.0f);
  for (NodeID n : {kPoseA, kPoseB, kTransitAB, kTransitToC}) EXPECT_FALSE(h.net()->isNodeActive(n)) << n;
}

// In this network the running transition has no exits of its own. State 1, its destination, allows
// breaking out, so state 1's exits are tested while the transition towards it is still in
// progress.
TEST_F(StateMachineNetwork, BreakOutOfARunningTransitionFromItsDestination) {
  Options o;
  o.breakout = true;
  ASSERT_TRUE(build(o));
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  ASSERT_EQ(sm()->m_activeStateIndex, 2);
  // The destination's state takes the message while the transition runs.
  message(1);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 4);
  const NodeConnections* c = h.net()->getNodeConnections(kTransitToC);
  ASSERT_EQ(c->m_numActiveChildNodes, 2);
  // The definition names pose B as the source of the second transition, but pose B is still being
  // blended in. The running transition takes its place so that the pose does not jump.
  EXPECT_EQ(c->m_activeChildNodeIDs[0], kTransitAB);
  EXPECT_EQ(c->m_activeChildNodeIDs[1], kPoseC);
  // The destination's exit conditions were reset when the transition broke out.
  EXPECT_EQ(sm()->m_conditions[1]->m_satisfied, 0);
  // Twelve updates are plenty for two transitions of three updates and their handovers.
  for (int i = 0; i < 12; ++i) h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 3);
  EXPECT_FLOAT_EQ(rootX(), 2.0f);
}

// When a transition ends reversed, the machine has to return to the state it came from and release
// the destination, the opposite of a normal end.
TEST_F(StateMachineNetwork, ReversedTransitionGivesBackItsSource) {
  ASSERT_TRUE(build());
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  ASSERT_EQ(sm()->m_activeStateIndex, 2);
  // Back to 0 before the next update; otherwise state 0 would be free to leave for the transition
  // again.
  setCP(0);
  // The time task reports the transition complete and reversed.
  const u32 f = h.net()->getCurrentFrameNo();
  // Sets both flags by hand in the current frame's attributes, in place of a time task that ran
  // backwards to its end. The next update reads them when it settles the connections.
  for (AttribDataSemantic s : {ATTRIB_SEMANTIC_TRANSIT_COMPLETE, ATTRIB_SEMANTIC_TRANSIT_REVERSED}) {
    AttribData* a = h.net()->getAttribData(s, kTransitAB, INVALID_NODE_ID, f, ANIMATION_SET_ANY);
    ASSERT_NE(a, nullptr) << s;
    static_cast<AttribDataBool*>(a)->m_value = 1;
  }
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 0);
  EXPECT_TRUE(h.net()->isNodeActive(kPoseA));
  EXPECT_FALSE(h.net()->isNodeActive(kPoseB));
  EXPECT_FALSE(h.net()->isNodeActive(kTransitAB));
  EXPECT_FLOAT_EQ(rootX(), 0.0f);
}

// The task ID falls as the mode rises: mode 0 gives 27, mode 1 gives 26, mode 2 gives 25 and mode
// 3 gives 24. The parameter count stays at four.
TEST_F(StateMachineNetwork, BlendModeChoosesTheBlendTask) {
  const u32 tasks[4] = {27, 26, 25, 24};
  for (u32 mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    Options o;
    o.blendMode = mode;
    // A harness per round keeps the blend modes apart. setCP() works on the fixture's harness, so
    // the parameter of this one is written directly.
    kinettest::NetworkHarness local;
    ASSERT_TRUE(local.create(makeNetwork(*ids, o)));
    local.update(kDt);
    static_cast<AttribDataUInt*>(local.def()->getNodeDef(kCP)->getAttribData(ATTRIB_SEMANTIC_CP_UINT, 0))->m_value = 1;
    const kinettest::TaskQueueRecorder rec = recordedUpdate(local);
    const kinettest::RecordedTask* t = rec.find(tasks[mode], kTransitAB);
    ASSERT_NE(t, nullptr) << rec.describe();
    EXPECT_EQ(t->params.size(), 4u);
    EXPECT_EQ(t->flags[1], 1);
    EXPECT_TRUE(t->params[0].flags & TPARAM_FLAG_OUTPUT);
    static_cast<AttribDataUInt*>(local.def()->getNodeDef(kCP)->getAttribData(ATTRIB_SEMANTIC_CP_UINT, 0))->m_value = 0;
  }
}

// The cached pose of a dead blend is stored by the channels of one anim set. After a change of set
// its channels have to be reordered, or the cached transforms would end up on the wrong bones.
TEST_F(StateMachineNetwork, DeadBlendPoseFollowsAnAnimSetChange) {
  Options o;
  o.physicalSource = true;
  ak::NetworkDesc d = makeNetwork(*ids, o);
  kinettest::addReversedAnimSet(d);
  ASSERT_TRUE(h.create(d));
  h.update(kDt);
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  const AttribDataDeadBlendState* db = findDeadBlendStateAttrib(h.net(), kTransitAB);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->m_deadBlending, 1);
  EXPECT_EQ(db->m_cachedAnimSet, 0);
  // Fetches the buffer anew on each call, since remapping may put another one in its place.
  auto cached = [&] {
    AttribData* a = h.net()->getAttribData(ATTRIB_SEMANTIC_DEAD_BLEND_TRANSFORMS_STATE, kTransitAB, INVALID_NODE_ID,
                                           VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
    return a ? static_cast<AttribDataTransformBuffer*>(a)->m_transformBuffer : nullptr;
  };
  const TransformBuffer* before = cached();
  ASSERT_NE(before, nullptr);
  // Copies the values out before the remap, after which the old buffer must not be relied on.
  std::vector<f32> ys;
  for (u32 i = 0; i < kinettest::kHarnessBones; ++i) ys.push_back(before->getPosQuatChannelPos(i)->y);
  EXPECT_NE(ys[1], ys[2]);  // the pose of the frame before, channel i at y = i
  // A return value of true means the cache was converted, and the recorded anim set has to change
  // with it. Otherwise a later call would convert the pose a second time.
  ASSERT_TRUE(remapDeadBlendCache(h.net(), kTransitAB, 1));
  EXPECT_EQ(db->m_cachedAnimSet, 1);
  const TransformBuffer* after = cached();
  ASSERT_NE(after, nullptr);
  // The second set reverses all channels but 0: channel 1 goes to the last channel, channel 2 to
  // the one before it, while channel 0 stays in place.
  for (u32 i = 1; i < kinettest::kHarnessBones; ++i)
    EXPECT_EQ(after->getPosQuatChannelPos(kinettest::kHarnessBones - i)->y, ys[i]) << i;
  EXPECT_EQ(after->getPosQuatChannelPos(0)->y, ys[0]);
  // The same anim set again changes nothing.
  EXPECT_FALSE(remapDeadBlendCache(h.net(), kTransitAB, 1));
  // One more update shows that the blend can go on from the converted cache.
  h.update(kDt);
}

// With a duration of zero, start and handover fall into the same update: state 2 is passed through
// and never seen from outside. Dividing the clock by the duration would not work here either.
TEST_F(StateMachineNetwork, InstantTransitionFinishesInItsFirstUpdate) {
  Options o;
  o.duration = 0;
  ASSERT_TRUE(build(o));
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 1);
  EXPECT_FLOAT_EQ(rootX(), 1.0f);
  // The destination got its start position.
  EXPECT_NE(h.net()->getAttribData(ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, kPoseB, INVALID_NODE_ID, VALID_FOREVER,
                                   ANIMATION_SET_ANY),
            nullptr);
}

// Covers the way of a message from delivery to the state change, and the return values that tell
// whether a condition took it.
TEST_F(StateMachineNetwork, MessagesSetTheirConditionsUntilTheStateIsLeft) {
  ASSERT_TRUE(build());
  // Nothing active yet: the machine's live conditions are the global state's, none here.
  Message m{nullptr, 0, kMessage, MESSAGE_TYPE_REQUEST, 1};
  // Without an active state no exit condition of state 0 can take the message, so it counts as not
  // handled.
  EXPECT_FALSE(h.net()->sendMessage(kSM, m));
  h.update(kDt);
  Message other{nullptr, 0, 7, MESSAGE_TYPE_REQUEST, 1};
  // The machine is active now, but none of its conditions waits for message 7.
  EXPECT_FALSE(h.net()->sendMessage(kSM, other));
  // One node handled the broadcast: the interest table lists only the machine for this message.
  EXPECT_EQ(h.net()->broadcastMessage(m), 1u);
  // A cleared message clears it again; the next set message takes state 3 without a transition.
  message(0);
  // Clearing came before an update could look at the condition, so the earlier set message leaves
  // no trace.
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 0);
  message(1);
  h.update(kDt);
  // State 2 comes first among the exits, but its parameter condition is not met, so state 3 is
  // taken. Its node is pose C itself, hence the change is immediate.
  EXPECT_EQ(sm()->m_activeStateIndex, 3);
  EXPECT_FLOAT_EQ(rootX(), 2.0f);
  EXPECT_FALSE(h.net()->isNodeActive(kPoseA));
}

TEST_F(StateMachineNetwork, ClearMessagesRequestResetsMessageConditions) {
  ASSERT_TRUE(build());
  h.update(kDt);
  message(1);
  const AttribDataStateMachineDef* def = sm()->m_definition;
  // Already satisfied before an update runs: delivery marks the condition at once.
  EXPECT_EQ(sm()->m_conditions[1]->m_satisfied, 1);
  h.net()->resetStateMachineConditions(0);
  // A reset goes back to the invert value and not simply to 0, since an inverted condition counts
  // as satisfied without a message.
  EXPECT_EQ(sm()->m_conditions[1]->m_satisfied, def->m_conditions[1]->m_invert);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 0);
}

// Both conditions hold in the same update, so only the order of testing decides. Normally the
// active state's own exits come first and state 2 wins; with global priority the global exit to
// state 3 is tested first.
TEST_F(StateMachineNetwork, EarlierExitWinsAndGlobalPriorityBeatsIt) {
  for (bool prioritise : {false, true}) {
    SCOPED_TRACE(prioritise);
    Options o;
    o.globalToC = true;
    o.prioritiseGlobal = prioritise;
    kinettest::NetworkHarness local;
    ASSERT_TRUE(local.create(makeNetwork(*ids, o)));
    local.update(kDt);
    static_cast<AttribDataUInt*>(local.def()->getNodeDef(kCP)->getAttribData(ATTRIB_SEMANTIC_CP_UINT, 0))->m_value = 1;
    Message m{nullptr, 0, kMessage, MESSAGE_TYPE_REQUEST, 1};
    local.net()->broadcastMessage(m);
    local.update(kDt);
    EXPECT_EQ(getStateMachineInstance(local.net(), kSM)->m_activeStateIndex, prioritise ? 3 : 2);
    static_cast<AttribDataUInt*>(local.def()->getNodeDef(kCP)->getAttribData(ATTRIB_SEMANTIC_CP_UINT, 0))->m_value = 0;
  }
}

// The call takes the node ID of a state and returns the state's index: pose B is node 3 and state
// 1. It only makes the state pending; nodes change in the next update.
TEST_F(StateMachineNetwork, ForcedStateIsEnteredAtTheNextUpdateWithoutTransition) {
  ASSERT_TRUE(build());
  h.update(kDt);
  EXPECT_EQ(h.net()->setStateMachineStateByNodeID(kSM, kPoseB), 1);
  EXPECT_EQ(sm()->m_pendingStateIndex, 1);
  // A node that is no state leaves nothing pending.
  EXPECT_EQ(h.net()->setStateMachineStateByNodeID(kSM, kCP), 0xFFFF);
  EXPECT_EQ(sm()->m_pendingStateIndex, 0xFFFF);
  h.net()->setStateMachineStateByNodeID(kSM, kPoseB);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 1);
  EXPECT_FALSE(h.net()->isNodeActive(kPoseA));
  EXPECT_FLOAT_EQ(rootX(), 1.0f);
}

// The transition names its own machine in its forced states. Activation only sets the pending
// state, so the machine stays in the transition for this update; the next one enters pose C and
// drops the transition unfinished.
TEST_F(StateMachineNetwork, TransitionAppliesItsForcedStatesOnActivation) {
  Options o;
  o.forced = {{kSM, kPoseC}};
  ASSERT_TRUE(build(o));
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 2);
  EXPECT_EQ(sm()->m_pendingStateIndex, 3);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 3);
  EXPECT_FALSE(h.net()->isNodeActive(kTransitAB));
}

TEST_F(StateMachineNetwork, GeneratingNodeFromTheParentIsThePendingStatesNode) {
  ASSERT_TRUE(build());
  NodeDef* node = h.def()->getNodeDef(kSM);
  // Pending default state before the first update.
  EXPECT_EQ(nodeStateMachineFindGeneratingNodeForSemantic(0, true, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, node, h.net()),
            0xFFFF);  // the pose stand-ins answer nothing themselves
  h.update(kDt);
  AttribDataStateMachine* s = sm();
  // With neither a pending nor an active state there is no node to ask, and the lookup has to
  // return 0xFFFF without indexing the state table by that value.
  s->m_pendingStateIndex = 0xFFFF;
  s->m_activeStateIndex = 0xFFFF;
  EXPECT_EQ(nodeStateMachineFindGeneratingNodeForSemantic(0, true, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, node, h.net()),
            0xFFFF);
  // Puts back the state whose node is still connected, so that the instance and the network agree
  // again.
  s->m_activeStateIndex = 0;
}

// Deleting the instance of a machine means bringing it back to its start: what is active is
// released and the default state waits as pending. The instance block itself stays.
TEST_F(StateMachineNetwork, DeleteWithoutActiveStateOnlyMakesTheDefaultPending) {
  ASSERT_TRUE(build());
  NodeDef* node = h.def()->getNodeDef(kSM);
  // Clearing the pending state first makes it visible that the deletion sets it.
  sm()->m_pendingStateIndex = 0xFFFF;
  nodeStateMachineDeleteInstance(node, h.net(), 0);
  EXPECT_EQ(sm()->m_pendingStateIndex, 0);
  EXPECT_EQ(sm()->m_activeStateIndex, 0xFFFF);
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  // With a transition running, deletion takes the transition and both its children.
  nodeStateMachineDeleteInstance(node, h.net(), 0);
  EXPECT_EQ(sm()->m_activeStateIndex, 0xFFFF);
  EXPECT_EQ(sm()->m_pendingStateIndex, 0);
  EXPECT_FALSE(h.net()->isNodeActive(kTransitAB));
  EXPECT_FALSE(h.net()->isNodeActive(kPoseA));
  EXPECT_FALSE(h.net()->isNodeActive(kPoseB));
  // Only the instance is left in the bin.
  u32 entries = 0;
  for (const NodeBinEntry* e = h.net()->getNodeBin(kSM)->m_attributes; e; e = e->m_next) {
    EXPECT_EQ(e->m_address.m_semantic, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE);
    ++entries;
  }
  // The count is checked too, because the loop above would pass without a complaint on an empty
  // bin.
  EXPECT_EQ(entries, 1u);
}

// A null buffer asks only for the size and a second call writes the data. For state 0 this gives a
// header of 24 bytes, two exit records of 16 at 24 and 40, and two condition records of 4 at 56
// and 60, 64 bytes in all.
TEST_F(StateMachineNetwork, SerialisedInstanceIsBigEndianWithExitRecords) {
  ASSERT_TRUE(build());
  h.update(kDt);
  const AttribDataStateMachine* s = sm();
  const u32 size = stateMachineSerialise(nullptr, nullptr, s, nullptr);
  // Two exits of state 0, whose targets have one entry condition each.
  EXPECT_EQ(size, 24u + 2 * 16 + 2 * 4);
  // The 0xCD fill makes bytes that were not written stand out in the comparisons.
  std::vector<u8> b(size, 0xCD);
  EXPECT_EQ(stateMachineSerialise(nullptr, nullptr, s, b.data()), size);
  // Puts values together byte by byte, highest first, so the result does not depend on the byte
  // order of the host.
  auto be16 = [&](size_t at) { return u16(b[at] << 8 | b[at + 1]); };
  auto be32 = [&](size_t at) { return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3]; };
  EXPECT_EQ(be16(0), 0);
  EXPECT_EQ(be16(2), 0xFFFF);
  EXPECT_EQ(be16(4), kPoseA);
  EXPECT_EQ(be16(6), 0xFFFF);
  EXPECT_EQ(be16(8), 2);
  EXPECT_EQ(be16(10), 2);
  EXPECT_EQ(b[12], 1);
  EXPECT_EQ(be32(16), 2u);
  EXPECT_EQ(be32(20), 2u);
  // An exit record begins with the target state, its node and the number of its entry conditions.
  EXPECT_EQ(be16(24), 2);
  EXPECT_EQ(be16(26), kTransitAB);
  EXPECT_EQ(be16(28), 1);
  // Offsets count from the start of the exit record that holds them: 24 + 32 = 56 for the first
  // exit and 40 + 20 = 60 for the second. Counting from the start of the buffer would miss both.
  EXPECT_EQ(be32(24 + 8), 32u);       // its condition record, self-relative
  EXPECT_EQ(be16(40), 3);
  EXPECT_EQ(be32(40 + 8), 16u + 4);   // behind the first exit's
  // The condition records follow the order of the exits: first the parameter condition of state 2,
  // then the message condition of state 3.
  EXPECT_EQ(be16(56), 621);
  EXPECT_EQ(be16(60), 601);
  // Through the registry as the live-debug connection reads it.
  EXPECT_EQ(Manager::getInstance().getAttribSerialiseFn(ATTRIB_TYPE_STATE_MACHINE), &stateMachineSerialise);
}

// A source driven by physics is not kept running under the transition. Its pose is cached when the
// transition starts, the node is released, and the cached pose is carried on and blended into the
// destination.
TEST_F(StateMachineNetwork, PhysicalSourceIsDroppedForADeadBlend) {
  Options o;
  o.physicalSource = true;
  ASSERT_TRUE(build(o));
  h.update(kDt);
  h.update(kDt);
  setCP(1);
  h.update(kDt);
  EXPECT_EQ(sm()->m_activeStateIndex, 2);
  const NodeConnections* tc = h.net()->getNodeConnections(kTransitAB);
  // Pose B is the only child left and has moved to slot 0, so code that expects the destination in
  // slot 1 would not find it in a dead blend.
  ASSERT_EQ(tc->m_numActiveChildNodes, 1);
  EXPECT_EQ(tc->m_activeChildNodeIDs[0], kPoseB);
  EXPECT_FALSE(h.net()->isNodeActive(kPoseA));
  const AttribDataDeadBlendState* db = findDeadBlendStateAttrib(h.net(), kTransitAB);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->m_deadBlending, 1);
  EXPECT_EQ(db->m_destinationPhysical, 0);
  EXPECT_NE(h.net()->getAttribData(ATTRIB_SEMANTIC_DEAD_BLEND_TRANSFORMS_STATE, kTransitAB, INVALID_NODE_ID,
                                   VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY),
            nullptr);
  // From now on the dead-blend tasks carry the cached pose into the destination.
  const kinettest::TaskQueueRecorder rec = recordedUpdate(h);
  // The dead-blend tasks 175 and 182 take over, and the normal time task 174 must not be queued
  // beside them.
  EXPECT_NE(rec.find(175, kTransitAB), nullptr) << rec.describe();
  EXPECT_NE(rec.find(182, kTransitAB), nullptr) << rec.describe();
  EXPECT_EQ(rec.find(174, kTransitAB), nullptr);
  const f32 x = rootX();
  // Pose A gave x = 0 and pose B gives 1, so a value strictly between them shows that both the
  // cached pose and the destination count.
  EXPECT_GT(x, 0.0f);
  EXPECT_LT(x, 1.0f);
  h.update(kDt);
  h.update(kDt);
  // The timing is that of a normal transition: the end is reached in the third update and the
  // handover comes in the fourth.
  EXPECT_EQ(sm()->m_activeStateIndex, 1);
  EXPECT_FLOAT_EQ(rootX(), 1.0f);
}

}  // namespace

namespace {

using namespace KR;

// Looks each function up by its address to get its ID and checks that the ID is no longer marked
// as pending. A new state-machine or transit function has to be added to these lists by hand to be
// covered.
TEST(StateMachineAndTransitFunctions, AreOffThePendingLists) {
  const Manager& m = kinettest::startRuntime();
  for (QueueAttrTaskFn f :
       {stateMachineNodeQueuePassThrough, nodeTransitQueueUpdateTimePos, nodeTransitBlend2QueueSampledEventsBuffers,
        nodeTransitQueueTransformBuffs, nodeTransitQueueTrajectoryDeltaAndTransformBuffs,
        nodeTransitQueueTransformBuffsPassThroughDestTrajDelta, nodeTransitQueueTransformBuffsPassThroughSourceTrajDelta,
        nodeTransitQueueDeadBlendCacheState, queuePassThroughChild0IfNotPhysics, queuePassThroughChild1IfNotPhysics,
        transitionQueueTrajectoryDeltaAddAttSlerpPos, transitionQueueTrajectoryDeltaInterpAttSlerpPos,
        transitionQueueTrajectoryDeltaAddAttAddPos, transitionQueueTrajectoryDeltaAddAttInterpPos,
        transitionQueueTrajectoryDeltaInterpAttAddPos, transitionQueueTrajectoryDeltaInterpAttInterpPos,
        nodeTransitSyncEventsQueueUpdateTimePos, nodeTransitSyncEventsQueueSyncEventTrack,
        nodeTransitSyncEventsQueueSampledEventsBuffers, nodeTransitSyncEventsQueueBlend2DurationEventTrackSets,
        nodeTransitSyncEventsQueueTransformBuffs, nodeTransitSyncEventsQueueTrajectoryDeltaAndTransformBuffs,
        nodeTransitSyncEventsQueueTransformBuffsPassThroughDestTrajDelta,
        nodeTransitSyncEventsQueueTransformBuffsPassThroughSourceTrajDelta})
    EXPECT_FALSE(isPending(PendingKind::QueueFn, m.getQueueFnID(f))) << m.getQueueFnName(m.getQueueFnID(f));
  for (UpdateNodeConnectionsFn f :
       {nodeStateMachineUpdateConnections, nodeTransitUpdateConnections, nodeTransitSyncEventsUpdateConnections})
    EXPECT_FALSE(isPending(PendingKind::UpdateConnectionsFn, m.getUpdateConnectionsFnID(f)));
  for (FindGeneratingNodeForSemanticFn f : {nodeStateMachineFindGeneratingNodeForSemantic,
                                            nodeTransitFindGeneratingNodeForSemantic,
                                            nodeTransitSyncEventsFindGeneratingNodeForSemantic})
    EXPECT_FALSE(isPending(PendingKind::FindGeneratingNodeFn, m.getFindGeneratingNodeFnID(f)));
  for (DeleteNodeInstanceFn f : {nodeStateMachineDeleteInstance, nodeTransitDeleteInstance})
    EXPECT_FALSE(isPending(PendingKind::DeleteInstanceFn, m.getDeleteInstanceFnID(f)));
  EXPECT_FALSE(isPending(PendingKind::InitInstanceFn, m.getInitInstanceFnID(nodeStateMachineInitInstance)));
  EXPECT_FALSE(isPending(PendingKind::HandleMessagesFn, m.getHandleMessagesFnID(nodeStateMachineHandleMessages)));
  EXPECT_FALSE(isPending(PendingKind::AttribSerialise, ATTRIB_TYPE_STATE_MACHINE));
  // Tasks are checked by their numeric IDs, which the queue tests above use as well.
  for (u32 task : {174u, 175u, 176u, 177u, 178u, 179u, 182u, 183u, 184u})
    EXPECT_FALSE(isPending(PendingKind::Task, task)) << task;
}

// Task parameters over attributes the test owns.
struct TaskBench {
  // params holds the task's slots in order and memory owns the attributes they point to. When the
  // outer vector grows it moves the inner ones, whose buffers keep their addresses, so the handles
  // stay valid.
  std::vector<TaskParameter> params;
  std::vector<std::vector<u8>> memory;
  // The slots are zeroed, so a slot the test does not fill reaches the task with a null attribute.
  // Tests use this for optional inputs.
  explicit TaskBench(u32 n) : params(n) {
    for (TaskParameter& p : params) std::memset(&p, 0, sizeof(p));
  }
  // Makes a zeroed input attribute for slot i, rounded up to 16 bytes inside a buffer with 16
  // bytes to spare, and returns it for the test to fill.
  template <typename T>
  T* in(u32 i, u16 type) {
    memory.emplace_back(sizeof(T) + 16, 0);
    auto* a = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(memory.back().data()) + 15) & ~uintptr_t(15));
    a->setRefCountAndType(1, type);
    params[i].m_taskParamFlags = TPARAM_FLAG_INPUT;
    params[i].m_attribDataHandle = {a, sizeof(T), 16, 0};
    return a;
  }
  // Prepares an output slot with memory but no finished attribute: the mark and the NEEDS_CREATE
  // flag leave the construction to the task. The size has to cover the attribute and the data
  // stored behind it.
  void out(u32 i, u64 size, u16 type) {
    memory.emplace_back(size + 16, 0);
    auto* a = reinterpret_cast<AttribData*>((reinterpret_cast<uintptr_t>(memory.back().data()) + 15) & ~uintptr_t(15));
    a->setRefCountAndType(1, type);
    a->m_unused = kAttribNotCreatedMark;
    params[i].m_taskParamFlags = TPARAM_FLAG_OUTPUT | TPARAM_FLAG_NEEDS_CREATE;
    params[i].m_attribDataHandle = {a, size, 16, 0};
  }
  // Points a slot at an attribute the caller made. The bench does not own it, so the caller has to
  // free it after the run.
  void put(u32 i, AttribData* a) {
    params[i].m_taskParamFlags = TPARAM_FLAG_INPUT;
    params[i].m_attribDataHandle = {a, 0, 16, 0};
  }
  template <typename T>
  T* at(u32 i) {
    return static_cast<T*>(params[i].m_attribDataHandle.m_attribData);
  }
  TaskParameters run(TaskFn fn) {
    TaskParameters p{params.data(), u32(params.size()), nullptr, nullptr};
    fn(&p);
    return p;
  }
};

// The duration is 1, so the clock equals the fraction of the transition. The rows cover the first
// update, the middle, an end that overshoots and a reversed run past the start.
TEST(TransitTasks, ClockWeightAndReversal) {
  using S = TaskSlots::TransitTimePos;
  // Worked through: 0.25 + 0.25 = 0.5 gives weight 0.5. 0.9 + 0.25 = 1.15 keeps the clock beyond
  // the end, but the weight stops at 1 and the transition is complete. In reverse, 0.1 - 0.25 =
  // -0.15 stops the weight at 0 and sets both the complete and the reversed flag.
  struct Row {
    bool first;
    f32 previous, delta;
    bool reversed;
    f32 expectClock, expectWeight;
    bool complete, wasReversed;
  } rows[] = {
      {true, 0, 0.25f, false, 0.25f, 0.5f * (1.0f - std::sin(3.14159265f / 4)), false, false},
      {false, 0.25f, 0.25f, false, 0.5f, 0.5f, false, false},
      {false, 0.9f, 0.25f, false, 1.15f, 1.0f, true, false},
      {false, 0.1f, 0.25f, true, -0.15f, 0.0f, true, true},  // running back below 0
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.previous);
    TaskBench b(S::Count - 1);
    auto* parent = b.in<AttribDataUpdatePlaybackPos>(S::ParentUpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
    parent->m_value = r.delta;
    auto* def = b.in<AttribDataTransitDef>(S::Def, ATTRIB_TYPE_TRANSIT_DEF);
    def->m_duration = 1.0f;
    def->m_reversible = 1;
    def->m_startFraction = 0.125f;
    // In the first row this slot stays null. The task takes a missing previous clock as the sign
    // that the transition has just begun.
    if (!r.first) b.in<AttribDataPlaybackPos>(S::PreviousClock, ATTRIB_TYPE_PLAYBACK_POS)->m_currentPosAdj = r.previous;
    b.in<AttribDataBool>(S::PreviousReversed, ATTRIB_TYPE_BOOL)->m_value = r.reversed;
    b.out(S::SourceUpdateTime, 32, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
    b.out(S::DestUpdateTime, 32, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
    b.out(S::Clock, 48, ATTRIB_TYPE_PLAYBACK_POS);
    b.out(S::Weights, 48, ATTRIB_TYPE_BLEND_WEIGHTS);
    b.out(S::Complete, 32, ATTRIB_TYPE_BOOL);
    b.out(S::Reversed, 32, ATTRIB_TYPE_BOOL);
    b.run(TaskTransitUpdateTimePos);
    EXPECT_NEAR(b.at<AttribDataPlaybackPos>(S::Clock)->m_currentPosAdj, r.expectClock, 1e-6f);
    const auto* w = b.at<AttribDataBlendWeights>(S::Weights);
    EXPECT_EQ(w->m_type, ATTRIB_TYPE_BLEND_WEIGHTS);
    EXPECT_NEAR(w->m_trajectoryAndTransformsWeights[0], r.expectWeight, 1e-6f);
    EXPECT_EQ(w->m_eventsWeights[0], w->m_trajectoryAndTransformsWeights[0]);
    EXPECT_EQ(b.at<AttribDataBool>(S::Complete)->m_value, r.complete);
    EXPECT_EQ(b.at<AttribDataBool>(S::Reversed)->m_value, r.wasReversed);
    const auto* dest = b.at<AttribDataUpdatePlaybackPos>(S::DestUpdateTime);
    if (r.first) {
      // The destination starts at the start fraction, absolutely.
      EXPECT_TRUE(dest->m_isAbsolute);
      EXPECT_TRUE(dest->m_isFraction);
      EXPECT_EQ(dest->m_value, 0.125f);
    } else {
      EXPECT_FALSE(dest->m_isAbsolute);
      // After the first update the destination gets the plain relative step. That holds for the
      // reversed row too: only the transition's clock runs back, the destination plays forward by
      // 0.25.
      EXPECT_EQ(dest->m_value, r.delta);
    }
  }
}

// Start mode 2 needs the destination's sync-event track. Without one the start fraction is used
// instead, and both parts of the warning have to appear once, with the node ID of the transition.
TEST(TransitTasks, StartModeWithoutDestinationTrackFallsBackWithTheWarning) {
  kinettest::DebugCapture capture;
  AttribDataTransitDef def{};
  def.m_destinationStartMode = 2;
  def.m_startFraction = 0.3f;
  const TransitStart s = transitDestinationStart(&def, nullptr, nullptr, nullptr, 17, false);
  EXPECT_TRUE(s.isFraction);
  EXPECT_EQ(s.value, 0.3f);
  EXPECT_EQ(capture.count("start position of the destination of the transition NodeID 17."), 1u);
  EXPECT_EQ(capture.count("A sync event track is the only way to get a duration value from the destination."), 1u);
  // Mode 5 takes the control parameter as an absolute time.
  def.m_destinationStartMode = 5;
  const f32 cp = 0.7f;
  const TransitStart t = transitDestinationStart(&def, nullptr, nullptr, &cp, 17, false);
  // The value is a time and not a fraction, so the caller must not scale it by the destination's
  // length.
  EXPECT_FALSE(t.isFraction);
  EXPECT_EQ(t.value, 0.7f);
}

TEST(TransitTasks, RotationVectorAndIntegrationNearZero) {
  // A quarter turn about z: half angle pi/4 along z.
  const f32 h = std::sqrt(0.5f);
  // The result has the length of half the rotation angle, so a quarter turn gives pi/4 and not
  // pi/2. Code that wants a rate has to double it.
  const KNP::Vector3 r = KNP::Quat::toRotationVector({0, 0, h, h});
  EXPECT_NEAR(r.z, 3.14159265f / 4, 3e-4f);  // the arctangent polynomial is good to 2e-4
  EXPECT_EQ(r.x, 0.0f);
  // The axis would come from dividing by a length close to zero, so tiny rotations have to give
  // exactly zero.
  const KNP::Vector3 z = KNP::Quat::toRotationVector({0, 0, 1e-9f, 1});
  EXPECT_EQ(z.z, 0.0f);
  // Negative scalar part: the arc past a half turn.
  const KNP::Vector3 back = KNP::Quat::toRotationVector({0, 0, h, -h});
  // The sign of w is not folded away: sine h with cosine -h is a half angle of 3 * pi/4, and the
  // long way round is kept.
  EXPECT_NEAR(back.z, 3 * 3.14159265f / 4, 3e-4f);

  kinettest::startRuntime();
  KNP::HeapAllocator& heap = KNP::HeapAllocator::instance();
  const AttribDataHandle sh = AttribDataTransformBuffer::create(&heap, 2);
  const AttribDataHandle rh = AttribDataTransformBuffer::createVelocityBuffer(&heap, 2);
  TransformBuffer* s = static_cast<AttribDataTransformBuffer*>(sh.m_attribData)->m_transformBuffer;
  TransformBuffer* rates = static_cast<AttribDataTransformBuffer*>(rh.m_attribData)->m_transformBuffer;
  // Only channels marked as used take part, so the flags have to be set before the values mean
  // anything.
  for (u32 i = 0; i < 2; ++i) {
    s->getUsedFlags()->setBit(i);
    rates->getUsedFlags()->setBit(i);
  }
  *s->getPosQuatChannelPos(0) = {1, 0, 0, 0};
  *s->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
  // A quaternion that integrates to (almost) zero becomes identity.
  *s->getPosQuatChannelQuat(1) = {0, 0, 0, 1e-5f};
  auto* lin = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
  auto* ang = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
  // Over 0.5 the position moves from 1 to 1 + 2 * 0.5 = 2.
  lin[0] = {2, 0, 0, 0};
  ang[0] = {0, 0, 1, 0};
  lin[1] = ang[1] = {0, 0, 0, 0};
  deadBlendIntegrate(s, rates, 0.5f);
  EXPECT_FLOAT_EQ(s->getPosQuatChannelPos(0)->x, 2.0f);
  const Vector4f q = *s->getPosQuatChannelQuat(0);
  EXPECT_GT(q.z, 0.0f);
  // The integrated quaternion has to come back with unit length, since small errors would
  // otherwise build up from frame to frame.
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
  const Vector4f id = *s->getPosQuatChannelQuat(1);
  EXPECT_EQ(id.w, 1.0f);
  EXPECT_EQ(id.z, 0.0f);

  // Rates of a channel that turned a quarter turn in dt.
  const AttribDataHandle ah = AttribDataTransformBuffer::create(&heap, 2);
  const AttribDataHandle bh = AttribDataTransformBuffer::create(&heap, 2);
  TransformBuffer* a = static_cast<AttribDataTransformBuffer*>(ah.m_attribData)->m_transformBuffer;
  TransformBuffer* bb = static_cast<AttribDataTransformBuffer*>(bh.m_attribData)->m_transformBuffer;
  for (u32 i = 0; i < 2; ++i) {
    a->getUsedFlags()->setBit(i);
    bb->getUsedFlags()->setBit(i);
    *a->getPosQuatChannelQuat(i) = {0, 0, h, h};
    *bb->getPosQuatChannelQuat(i) = {0, 0, 0, 1};
  }
  // Both buffers hold the same channels, a quarter turn apart. Half the angle is pi/4; doubled and
  // divided by 0.5 it gives a rate of about 3.14 per unit of time.
  computeTransformRates(rates, s, true, 0.5f, 2, a, bb);
  // The rate was 1 from the integration above, so the 0 shows that channel 0 is actively cleared
  // and not just skipped.
  EXPECT_EQ(ang[0].z, 0.0f);  // channel 0 is left to the trajectory
  EXPECT_NEAR(ang[1].z, 2.0f / 0.5f * 3.14159265f / 4, 1e-3f);
  EXPECT_EQ(lin[1].x, 0.0f);
  EXPECT_TRUE(rates->isFull());
  EXPECT_EQ(s->getPosQuatChannelQuat(1)->z, h);  // the state took the f-1 pose
  // These four buffers came from the heap allocator and have no owner, so the test frees them
  // itself.
  for (const AttribDataHandle& x : {sh, rh, ah, bh}) heap.memFree(x.m_attribData);
}

// The first channel's rates, multiplied by the step, give the movement the source would have gone
// on with; it is then blended with the destination's delta.
TEST(TransitTasks, DeadBlendTrajectoryAgainstTheDestinationsDelta) {
  using S = TaskSlots::DeadBlendTrajectory;
  kinettest::startRuntime();
  KNP::HeapAllocator& heap = KNP::HeapAllocator::instance();
  const f32 h = std::sqrt(0.5f);
  // The rate of 1 over a step of 0.5 gives x = 0.5, the destination gives z = 2 and the weight is
  // 0.5. Interpolated, that makes 0.25 and 1; with additive position x keeps its full 0.5. If only
  // one side is there, it is taken whole and the weight is ignored. With neither, the delta is
  // identity and marked as filtered out. The turning row covers pi * 0.5, a quarter turn, so z and
  // w are both sqrt(0.5).
  struct Row {
    const char* name;
    bool ratesTraj;
    Vector4f lin, ang;
    bool dest, destFiltered;
    u32 mode;
    Vector4f pos, att;
    bool filtered;
  } rows[] = {
      {"interpolated", true, {1, 0, 0, 0}, {0, 0, 0, 0}, true, false, 0, {0.25f, 0, 1, 0}, {0, 0, 0, 1}, false},
      {"additive position", true, {1, 0, 0, 0}, {0, 0, 0, 0}, true, false, 1, {0.5f, 0, 1, 0}, {0, 0, 0, 1}, false},
      {"destination filtered", true, {1, 0, 0, 0}, {0, 0, 0, 0}, true, true, 0, {0.5f, 0, 0, 0}, {0, 0, 0, 1}, false},
      {"no rate of the trajectory", false, {1, 0, 0, 0}, {0, 0, 0, 0}, true, false, 0, {0, 0, 2, 0}, {0, 0, 0, 1}, false},
      {"neither", false, {1, 0, 0, 0}, {0, 0, 0, 0}, false, false, 0, {0, 0, 0, 0}, {0, 0, 0, 1}, true},
      {"turning", true, {0, 0, 0, 0}, {0, 0, 3.14159265f, 0}, false, false, 0, {0, 0, 0, 0}, {0, 0, h, h}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const AttribDataHandle rh = AttribDataTransformBuffer::createVelocityBuffer(&heap, 2);
    TransformBuffer* rates = static_cast<AttribDataTransformBuffer*>(rh.m_attribData)->m_transformBuffer;
    auto* lin = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
    auto* ang = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
    lin[0] = r.lin;
    ang[0] = r.ang;
    // The used flag of channel 0 tells the task whether the trajectory has a rate. In the rows
    // without it the linear rate is still filled in, and it has to be ignored.
    if (r.ratesTraj) rates->getUsedFlags()->setBit(0);
    TaskBench b(S::Count);
    b.out(S::Out, 64, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    b.put(S::Rates, rh.m_attribData);
    if (r.dest) {
      auto* e = b.in<AttribDataTrajectoryDeltaTransform>(S::Dest, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
      e->m_deltaAtt = {0, 0, 0, 1};
      e->m_deltaPos = {0, 0, 2, 0};
      e->m_filteredOut = r.destFiltered;
    }
    auto* w = b.in<AttribDataBlendWeights>(S::Weights, ATTRIB_TYPE_BLEND_WEIGHTS);
    // The attribute only points at the weights, so the vector has to live until the task has run.
    std::vector<f32> weights(1, 0.5f);
    w->m_trajectoryAndTransformsNumWeights = 1;
    w->m_trajectoryAndTransformsWeights = weights.data();
    b.in<AttribDataDeadBlendState>(S::DeadBlendState, ATTRIB_TYPE_DEAD_BLEND_STATE)->m_blendMode = r.mode;
    // The step comes from the clock attribute's delta; there is no separate time input.
    b.in<AttribDataPlaybackPos>(S::Clock, ATTRIB_TYPE_PLAYBACK_POS)->m_delta = 0.5f;
    b.run(TaskDeadBlendTrajectory);
    const auto* out = b.at<AttribDataTrajectoryDeltaTransform>(S::Out);
    EXPECT_NEAR(out->m_deltaPos.x, r.pos.x, 1e-6f);
    EXPECT_NEAR(out->m_deltaPos.z, r.pos.z, 1e-6f);
    EXPECT_NEAR(out->m_deltaAtt.z, r.att.z, 1e-4f);  // the slerp polynomial is off unit by 5e-5
    EXPECT_NEAR(out->m_deltaAtt.w, r.att.w, 1e-4f);
    EXPECT_EQ(out->m_filteredOut != 0, r.filtered);
    // The bench only borrowed the rates, so each round frees its own buffer.
    heap.memFree(rh.m_attribData);
  }
}

}  // namespace
