// The sync-event blend variants and the mirror node inside running networks: the time-based
// tasks under a parent that gives only update time and the sync-event ones below a parent that
// gives a sync-event position, each task's parameters as the recorder sees them, and a two-clip
// blend in event space played over several frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinet/krRegistrations.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/nodes/krBlendShare.h"
#include "kinet/nodes/krNodeMirror.h"
#include "tests/corvane/nodes/node_graph_util.h"
#include "tools/assetkit/network/transit_builder.h"

namespace {

using namespace KR;
using namespace nodetest;
using kinettest::RecordedParam;
using kinettest::RecordedTask;

// Ids follow push order, with the network node at 0, so the blend pushed next is 1 and the node
// after it is 2.
constexpr NodeID kOuter = 1;
constexpr NodeID kInner = 2;

// The queuing functions a Blend2 sync-event node registers.
std::vector<std::pair<u16, std::string>> blend2SyncQueueFns() {
  // Four position semantics share one function, because a single time task writes them all. Asking
  // for any of them therefore leads to the same task.
  return {{ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, "nodeBlend2SyncEventsQueueTimePos"},
          {ATTRIB_SEMANTIC_TIME_POS, "nodeBlend2SyncEventsQueueTimePos"},
          {ATTRIB_SEMANTIC_FRACTION_POS, "nodeBlend2SyncEventsQueueTimePos"},
          {ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, "nodeBlend2SyncEventsQueueTimePos"},
          {ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, "nodeBlend2SyncEventsQueueSyncEventTrack"},
          {ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, "nodeBlend2SyncEventsQueueBlend2DurationEventTrackSets"},
          {ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeBlend2SyncEventsQueueSampledEventsBuffers"},
          {ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"}};
}

// Describes a two-child sync-event blend. The ids in children and controls must match the places
// where the caller later pushes those nodes. The test of the larger blends passes empty lists and
// then fills in its own children, connections and functions.
ak::GraphNode blend2SyncNode(u16 parent, std::vector<u16> children, std::vector<u16> controls) {
  ak::GraphNode g;
  g.node.typeID = 113;
  g.node.parent = parent;
  g.node.children = std::move(children);
  // The order of controls matters: the first connection gives the blend weight, and a second one,
  // if present, gives the weight for events.
  for (u16 c : controls) g.node.cpConnections.push_back({c, 0});
  g.node.attribs = {{ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1})},
                    {ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, 0, ak::UInt(0)},
                    {ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, 0, ak::UInt(0)},
                    {ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  g.updateConnections = "nodeBlend2SyncEventsUpdateConnections";
  g.findGeneratingNode = "nodeBlend2SyncEventsFindGeneratingNodeForSemantic";
  g.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  g.queueFns = blend2SyncQueueFns();
  return g;
}

// GoogleTest builds a new fixture for each test, so the harness and its network are not carried
// from one test to the next. Tests create their own graph, queue single tasks through queueDirect
// and compare the recorded parameters.
class SyncEventBlendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kinettest::startRuntime();
    kinettest::ensureStandInRig();
    ids = &si::registerStandIns();
  }
  // Queues `node`'s function for `semantic` as a consumer would, after a fresh start.
  const RecordedTask* queueDirect(NodeID node, AttribDataSemantic semantic, kinettest::TaskQueueRecorder& rec,
                                  bool start = true) {
    // With start false the call joins the frame already open, so tasks queued by earlier calls are
    // still there. With start true the temporary memory is reset and a new frame begins.
    if (start) {
      h.temp().reset();
      h.net()->startUpdate(1.0f / 30, false, false, false, false, false);
    }
    NodeDef* def = h.net()->getNetworkDef()->getNodeDef(node);
    const QueueAttrTaskFn fn = def->getTaskQueueingFn(semantic);
    EXPECT_NE(fn, nullptr);
    if (!fn) return nullptr;
    // The dependency is a member, not a local, so the address handed to the queuing function stays
    // valid after this method returns and while finish runs the tasks.
    m_dep = {};
    m_dep.m_attribAddress = {node, INVALID_NODE_ID, semantic, ANIMATION_SET_ANY, h.net()->getCurrentFrameNo()};
    // The function may queue tasks for its inputs on the way, but the task it returns is not in
    // the queue yet and has to be appended here.
    Task* t = fn(def, h.net()->getTaskQueue(), h.net(), &m_dep);
    if (t) {
      EXPECT_TRUE(h.net()->getTaskQueue()->appendTask(t));
    }
    // Recording comes after the append, so the last record is the task just added and those for
    // its inputs come before it. The returned pointer refers to the recorder's own storage, so
    // finish reading one record before queuing the next.
    rec.record(h.net());
    return t ? &rec.tasks().back() : nullptr;
  }
  kinettest::NetworkHarness h;
  const si::StandInIDs* ids = nullptr;
  TaskParameter m_dep{};
};

// network(0) > outer(1) over inner(2) and pose(3); inner over poses 4 and 5; controls 6, 7.
ak::NetworkDesc nestedSync(const si::StandInIDs& ids, bool twoInputs = false) {
  // Both controls exist in either form; twoInputs only decides whether node 7 is also wired to the
  // outer blend as its second input. The inner blend takes its weight from node 7 in both cases.
  std::vector<ak::GraphNode> g;
  g.push_back(networkGraphNode(ids, {kOuter}));
  g.push_back(blend2SyncNode(0, {kInner, 3}, twoInputs ? std::vector<u16>{6, 7} : std::vector<u16>{6}));
  g.push_back(blend2SyncNode(kOuter, {4, 5}, {7}));
  g.push_back(poseGraphNode(ids, kOuter, 0));
  g.push_back(poseGraphNode(ids, kInner, 1));
  g.push_back(poseGraphNode(ids, kInner, 2));
  g.push_back(controlGraphNode());
  g.push_back(controlGraphNode());
  return buildNodeGraph(g, kOuter, {6, 7});
}

// Checks the low five flag bits, the owner, the semantic and the type. Higher flag bits, the
// target node, the valid frame and whether the parameter is bound are left to the caller.
void expectParam(const RecordedParam& p, u32 flags, NodeID owner, AttribDataSemantic semantic, u16 type) {
  EXPECT_EQ(p.flags & 0x1F, flags);
  EXPECT_EQ(p.address.m_owningNodeID, owner);
  EXPECT_EQ(p.address.m_semantic, semantic);
  EXPECT_EQ(p.type, type);
}

// The same function is asked for the same semantic on two nodes of one network. The outer blend
// hangs below the network node and the inner one below another sync-event blend, so the parent
// alone decides which task is queued.
TEST_F(SyncEventBlendTest, TimeTasksFollowWhatTheParentGives) {
  ASSERT_TRUE(h.create(nestedSync(*ids)));
  setControl(h.net(), 6, 0.5f);
  setControl(h.net(), 7, 0.25f);
  h.update();
  kinettest::TaskQueueRecorder rec;
  // Below the network node only update time is given: the eight-parameter time task.
  const RecordedTask* t = queueDirect(kOuter, ATTRIB_SEMANTIC_TIME_POS, rec);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, 133u);
  ASSERT_EQ(t->params.size(), 8u);
  EXPECT_EQ(t->flags[1], 1);
  expectParam(t->params[0], TPARAM_FLAG_INPUT, 0, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  // The network node keeps update time per child, so the address names the receiving node as well
  // as the owner.
  EXPECT_EQ(t->params[0].address.m_targetNodeID, kOuter);
  expectParam(t->params[1], TPARAM_FLAG_OUTPUT, kOuter, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS);
  expectParam(t->params[2], TPARAM_FLAG_OUTPUT, kOuter, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS);
  expectParam(t->params[3], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  // The loop flag comes from the node definition, not from a task, so it is valid in every frame
  // and bound as soon as the task is queued.
  EXPECT_EQ(t->params[3].address.m_validFrame, VALID_FOREVER);
  EXPECT_TRUE(t->params[3].bound);
  expectParam(t->params[4], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  // No earlier sync-event position: a fresh permanent output.
  expectParam(t->params[5], TPARAM_FLAG_OUTPUT, kOuter, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
              ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
  EXPECT_EQ(t->params[5].lifespan, LIFESPAN_FOREVER);
  expectParam(t->params[6], TPARAM_FLAG_OUTPUT, kOuter, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, ATTRIB_TYPE_BOOL);
  // The playback-position initialisation is optional and absent.
  expectParam(t->params[7], TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR, kOuter, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT,
              ATTRIB_TYPE_PLAYBACK_POS_INIT);
  EXPECT_FALSE(t->params[7].bound);
  // Below a sync-event blend: the seven-parameter task reading the parent's position.
  const RecordedTask* e = queueDirect(kInner, ATTRIB_SEMANTIC_TIME_POS, rec, false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 134u);
  ASSERT_EQ(e->params.size(), 7u);
  expectParam(e->params[0], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
              ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
  EXPECT_EQ(e->params[0].address.m_targetNodeID, kInner);
  expectParam(e->params[3], TPARAM_FLAG_INPUT, kInner, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  expectParam(e->params[4], TPARAM_FLAG_INPUT, kInner, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  // Runs what has been queued before the bin is changed for the second half of the test.
  finish(h);

  // With a permanent sync-event position in the bin it is read and rewritten (flags 7).
  const AttribDataHandle pos = AttribDataUpdateSyncEventPlaybackPos::create(&h.persistent(), 0);
  // The entry is stored for frame 1 but lives forever, so the frame that queueDirect starts next
  // can still find it.
  ASSERT_TRUE(h.net()->addAttribToBin(
      {kOuter, INVALID_NODE_ID, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ANIMATION_SET_ANY, 1}, pos, LIFESPAN_FOREVER));
  t = queueDirect(kOuter, ATTRIB_SEMANTIC_TIME_POS, rec);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->params[5].flags & 0x1F, u32(TPARAM_FLAG_OUTPUT | TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR));
  EXPECT_TRUE(t->params[5].bound);
  finish(h);
}

// Follows the three other outputs of the outer blend within one frame: its own track, its
// duration-event sets and its sampled events. The later calls pass false so that they build on
// what the first one queued.
TEST_F(SyncEventBlendTest, TrackDurationAndEventTasks) {
  ASSERT_TRUE(h.create(nestedSync(*ids)));
  setControl(h.net(), 6, 0.5f);
  h.update();
  kinettest::TaskQueueRecorder rec;
  const RecordedTask* t = queueDirect(kOuter, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, rec);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, 135u);
  ASSERT_EQ(t->params.size(), 6u);
  expectParam(t->params[0], TPARAM_FLAG_OUTPUT, kOuter, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  EXPECT_EQ(t->params[0].lifespan, LIFESPAN_FOREVER);
  // One track serves all animation sets, so the address must not be tied to a single set.
  EXPECT_EQ(t->params[0].address.m_animSetIndex, ANIMATION_SET_ANY);
  // The children's tracks have to appear in child order, the inner blend first and pose 3 second,
  // because the weight runs from the first to the second.
  expectParam(t->params[1], TPARAM_FLAG_INPUT, kInner, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  expectParam(t->params[2], TPARAM_FLAG_INPUT, 3, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  expectParam(t->params[3], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, ATTRIB_TYPE_UINT);
  EXPECT_EQ(t->params[3].lifespan, LIFESPAN_FOREVER);
  EXPECT_TRUE(t->params[3].bound);
  expectParam(t->params[4], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  EXPECT_TRUE(t->params[4].bound);
  EXPECT_FALSE(t->params[5].bound);

  const RecordedTask* d = queueDirect(kOuter, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, rec, false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, 92u);
  ASSERT_EQ(d->params.size(), 8u);
  expectParam(d->params[1], TPARAM_FLAG_INPUT, kInner, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
              ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  // The sets are matched against the blended track that the task above writes, so this input names
  // the outer blend itself and not a child.
  expectParam(d->params[3], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  expectParam(d->params[5], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, ATTRIB_TYPE_UINT);
  expectParam(d->params[6], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  expectParam(d->params[7], TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR, kOuter, ATTRIB_SEMANTIC_CP_UINT, ATTRIB_TYPE_UINT);
  EXPECT_EQ(d->params[7].address.m_validFrame, VALID_FOREVER);

  // Events: the duration-sampling combine at the top, the plain one below a sync-event parent.
  const RecordedTask* outer = queueDirect(kOuter, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, rec, false);
  ASSERT_NE(outer, nullptr);
  // Ids 91 and 90 tell the two combines apart. This one also needs the track set, the fraction
  // position and the loop flag, because it samples duration events itself.
  EXPECT_EQ(outer->id, 91u);
  ASSERT_EQ(outer->params.size(), 8u);
  expectParam(outer->params[3], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
              ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  expectParam(outer->params[5], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS);
  expectParam(outer->params[6], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  expectParam(outer->params[7], TPARAM_FLAG_INPUT, kOuter, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  // The combine's input from the inner node queued the inner node's task.
  const RecordedTask* inner = rec.find(90, kInner);
  ASSERT_NE(inner, nullptr) << rec.describe();
  EXPECT_EQ(inner->id, 90u);
  // Four parameters against eight: no track set, fraction or loop flag is wanted here, since the
  // outer blend does that sampling for the whole tree.
  ASSERT_EQ(inner->params.size(), 4u);
  expectParam(inner->params[1], TPARAM_FLAG_INPUT, 4, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER,
              ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  finish(h);
}

TEST_F(SyncEventBlendTest, EventWeightFromTheSecondInput) {
  struct Row {
    bool twoInputs;
    f32 weight, events;
    f32 expected;
  };
  for (const Row& r : {Row{false, 0.5f, 0.9f, 0.5f}, Row{true, 0.5f, 0.9f, 0.9f}, Row{true, 0.5f, 1.7f, 1.0f},
                       Row{true, 0.0f, -2.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << r.twoInputs << " " << r.events);
    // A new network for each row, because the connections are part of the definition and cannot be
    // switched by a control value.
    ASSERT_TRUE(h.create(nestedSync(*ids, r.twoInputs)));
    setControl(h.net(), 6, r.weight);
    setControl(h.net(), 7, r.events);
    h.update();
    // Looked up for the current frame, so weights left by an earlier update cannot satisfy the
    // test.
    const NodeBinEntry* e = NodeBinFindEntry(h.net()->getNodeBin(kOuter), ATTRIB_SEMANTIC_BLEND_WEIGHTS,
                                             INVALID_NODE_ID, h.net()->getCurrentFrameNo(), ANIMATION_SET_ANY);
    ASSERT_NE(e, nullptr);
    const auto* w = static_cast<const AttribDataBlendWeights*>(e->m_attribDataHandle.m_attribData);
    // Exact comparison is fine here, as the value is either passed on unchanged or replaced by a
    // limit of exactly 0 or 1.
    EXPECT_EQ(w->m_eventsWeights[0], r.expected);
    // The transform weight is the first input's in every row.
    if (w->m_trajectoryAndTransformsNumWeights) {
      EXPECT_EQ(w->m_trajectoryAndTransformsWeights[0], r.weight);
    }
  }
}

// Blend2x2 and BlendAll sync-event variants: their parameter counts and queue flags.
TEST_F(SyncEventBlendTest, FourAndAllChildVariants) {
  // One variant and what its task must look like. flagC is the expected third queue flag, and
  // weightsAt is the index of the parameter where the weights begin.
  struct Row {
    const char* what;
    std::string update;
    u16 children;
    std::vector<std::pair<u16, std::string>> fns;
    AttribDataSemantic semantic;
    u32 task;
    u32 params;
    u8 flagC;
    u32 weightsAt;
  };
  // These names also tell the two families apart further down, where the number of controls and
  // the expected weight semantic are chosen by comparing against all.
  const std::string b22 = "nodeBlend2x2SyncEventsUpdateConnections", all = "nodeBlendAllUpdateConnections";
  const Row rows[] = {
      {"2x2 track", b22, 4, {{ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, "nodeBlend2x2SyncEventsQueueSyncEventTrack"}},
       ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, 37, 8, 0, 6},
      {"2x2 sets", b22, 4,
       {{ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, "nodeBlend2x2SyncEventsQueueBlend2x2DurationEventTrackSets"}},
       ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, 36, 10, 0, 6},
      {"2x2 events by time", b22, 4,
       {{ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeBlend2x2SyncEventsQueueSampledEventsBuffers"}},
       ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 35, 10, 0, 8},
      {"all track", all, 3, {{ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, "nodeBlendAllSyncEventsQueueSyncEventTrack"}},
       ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, 55, 7, 1, 5},
      {"all sets", all, 3,
       {{ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, "nodeBlendAllSyncEventsQueueBlend2DurationEventTrackSets"}},
       ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, 54, 8, 1, 7},
      {"all events by time", all, 3,
       {{ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeBlendAllSyncEventsQueueSampledEventsBuffers"}},
       ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 49, 9, 1, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<ak::GraphNode> g;
    g.push_back(networkGraphNode(*ids, {kOuter}));
    // Starts from the two-child node for its type and attributes, then replaces the connections,
    // lookup and queue functions. Only the function under test is registered.
    ak::GraphNode b = blend2SyncNode(0, {}, {});
    b.updateConnections = r.update;
    b.findGeneratingNode = "nodeBlendNSyncEventsFindGeneratingNodeForSemantic";
    b.queueFns = r.fns;
    std::vector<u16> controls;
    // BlendAll takes one control per child, while the 2x2 blend places four children with two
    // controls. So 2x2 has children 2 to 5 and controls 6 and 7, and BlendAll has children 2 to 4
    // and controls 5 to 7.
    const u16 numControls = r.update == all ? r.children : 2;
    for (u16 i = 0; i < r.children; ++i) b.node.children.push_back(u16(2 + i));
    for (u16 i = 0; i < numControls; ++i) {
      controls.push_back(u16(2 + r.children + i));
      b.node.cpConnections.push_back({controls.back(), 0});
    }
    g.push_back(b);
    // Poses are pushed before controls to match the ids given out above.
    for (u16 i = 0; i < r.children; ++i) g.push_back(poseGraphNode(*ids, kOuter, f32(i)));
    for (u16 i = 0; i < numControls; ++i) g.push_back(controlGraphNode());
    ASSERT_TRUE(h.create(buildNodeGraph(g, kOuter, controls)));
    for (u16 c : controls) setControl(h.net(), c, 0.5f);
    kinettest::TaskQueueRecorder rec;
    const RecordedTask* t = queueDirect(kOuter, r.semantic, rec);
    ASSERT_NE(t, nullptr) << rec.describe();
    EXPECT_EQ(t->id, r.task);
    EXPECT_EQ(t->params.size(), r.params);
    EXPECT_EQ(t->flags[1], 1);
    EXPECT_EQ(t->flags[2], r.flagC);
    // Stops the row before the index is used if the task has fewer parameters than expected.
    ASSERT_LT(r.weightsAt, t->params.size());
    const RecordedParam& weights = t->params[r.weightsAt];
    EXPECT_TRUE(weights.bound);
    // BlendAll reads the control values directly, whereas the 2x2 blend reads the weights that its
    // own node has worked out from them.
    EXPECT_EQ(weights.address.m_semantic,
              r.update == all ? ATTRIB_SEMANTIC_CP_FLOAT : ATTRIB_SEMANTIC_BLEND_WEIGHTS);
    finish(h);
  }
}

// --- a blend in event space over two playback nodes ---

TEST_F(SyncEventBlendTest, TwoClipsBlendInEventSpace) {
  // Clip A: 1 s with events at 0 and 0.5; clip B: 2 s with events at 0 and 1 (fractions 0, 0.5).
  auto clipA = si::makeClip(710, 1.0f, {{"steps", 41, 51, {{0.0f, 0.0f, 1}, {0.5f, 0.0f, 2}}}});
  ASSERT_NE(clipA, nullptr);
  std::vector<ak::GraphNode> g;
  g.push_back(networkGraphNode(*ids, {kOuter}));
  // Nodes 2 and 3 are the playback nodes pushed by the loop below, and node 4 is the control
  // pushed after them.
  ak::GraphNode b = blend2SyncNode(0, {2, 3}, {4});
  g.push_back(b);
  for (u16 i = 0; i < 2; ++i) {
    ak::GraphNode p;
    // Both nodes play clipA and differ only in the number built from 900 + i.
    p.node = si::playbackNode(*ids, kOuter, *clipA, 900 + i, true);
    p.updateConnections = "nodeAnimSyncEventsUpdateConnections";
    p.findGeneratingNode = "nodeAnimSyncEventsFindGeneratingNodeForSemantic";
    p.deleteInstance = "nodeShareDeleteInstanceNoChildren";
    // As with the blend, a single time function answers for all of these positions.
    for (u16 s : {ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS,
                  ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
      p.queueFns.push_back({s, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"});
    p.queueFns.push_back({ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack"});
    g.push_back(p);
  }
  g.push_back(controlGraphNode());
  ak::NetworkDesc d = buildNodeGraph(g, kOuter, {4});
  ASSERT_TRUE(h.create(d));
  Network* net = h.net();
  // One binding per playback node, hence two.
  EXPECT_EQ(si::bindClipEverywhere(net, *clipA), 2u);
  setControl(net, 4, 0.5f);
  // Requests the two blend outputs that the test reads once a frame has finished. This has to be
  // in place before the first update.
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(kOuter, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(kOuter, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, 1));
  u32 events = 0;
  for (int frame = 0; frame < 45; ++frame) {
    // The events buffer must be read before the next pass resets the temporary memory, which is
    // why the counting is done inside the loop.
    h.temp().reset();
    net->startUpdate(1.0f / 30, false, true, false, true, true);
    finish(h);
    // Stops at the first frame that reports an error, so the totals below are not judged on a
    // broken run.
    ASSERT_EQ(net->getExecuteStatus(), 0u);
    const AttribData* a = net->getAttribData(ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, kOuter, INVALID_NODE_ID,
                                             net->getCurrentFrameNo(), ANIMATION_SET_ANY);
    if (a && a->m_type == ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER)
      events += static_cast<const AttribDataSampledEventsBuffer*>(a)->m_discreteBuffer->m_numTriggeredEvents;
  }
  // The node keeps its own blended track with the clips' two events.
  const NodeBinEntry* track = NodeBinFindEntry(net->getNodeBin(kOuter), ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                                               INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  ASSERT_NE(track, nullptr);
  // The track has to outlive the frame that made it, since later frames go on reading it.
  EXPECT_EQ(track->m_lifespan, LIFESPAN_FOREVER);
  EXPECT_EQ(static_cast<const AttribDataSyncEventTrack*>(track->m_attribDataHandle.m_attribData)
                ->m_syncEventTrack.getNumEvents(),
            2u);
  // 1.5 s of a 1 s loop with two events: the events of both children, weighted, at least three
  // crossings.
  EXPECT_GE(events, 3u);
}

// --- the mirror node ---

ak::NetworkDesc mirrorNetwork(const si::StandInIDs& ids, bool belowSyncBlend) {
  // Builds one of two layouts. Alone, the mirror is node 1 over pose 2. Below a blend, the blend
  // is node 1, the mirror node 2 over pose 3, and pose 4 and control 5 complete the blend.
  std::vector<ak::GraphNode> g;
  const NodeID mirror = belowSyncBlend ? 2 : 1;
  g.push_back(networkGraphNode(ids, {1}));
  ak::MirroredMappingDesc map;
  map.eventPairs = {{1, 2}};
  map.trackPairs = {{7, 8}};
  // The mapping belongs to the network node, which is why the mirror's tasks list it with owner 0.
  // The network node must already be the first entry in g.
  g[0].node.attribs.push_back({ATTRIB_SEMANTIC_MIRRORED_ANIM_MAPPING, 0, ak::MirroredMapping(map)});
  if (belowSyncBlend) g.push_back(blend2SyncNode(0, {2, 4}, {5}));
  ak::GraphNode m;
  m.node.typeID = 114;
  m.node.parent = belowSyncBlend ? 1 : 0;
  // The mirror's child is the pose pushed straight after it, so its id is one higher in both
  // layouts.
  m.node.children = {u16(mirror + 1)};
  // The offset of 3 is the value that the offset test later expects to read back from the
  // definition.
  m.node.attribs = {{ATTRIB_SEMANTIC_BONE_IDS, 0, ak::UIntArray({0, 1, 2})},
                    {ATTRIB_SEMANTIC_SYNC_EVENT_OFFSET, 0, ak::Int(3)},
                    {ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  m.updateConnections = "nodeShareUpdateConnectionsChildren";
  m.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  m.findGeneratingNode = "filterNodeFindGeneratingNodeForSemantic";
  m.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeMirrorQueueTransformBuff"},
                {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, "nodeMirrorQueueTrajectoryDeltaTransform"},
                {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, "nodeMirrorQueueTrajectoryDeltaAndTransforms"},
                {ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeMirrorQueueSampledEventsBuffer"},
                {ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, "nodeMirrorQueueDurationEventsBuffer"},
                {ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, "nodeMirrorQueueSyncEventsBuffer"},
                {ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, "nodeMirrorQueueTimePos"},
                {ATTRIB_SEMANTIC_TIME_POS, "nodeMirrorQueueTimePos"}};
  g.push_back(m);
  g.push_back(poseGraphNode(ids, mirror, 1));
  // Stays empty when the mirror stands alone, as that layout has no control node.
  std::vector<u16> controls;
  if (belowSyncBlend) {
    g.push_back(poseGraphNode(ids, 1, 2));
    g.push_back(controlGraphNode());
    controls = {5};
  }
  return buildNodeGraph(g, 1, controls);
}

// Queues each mirror output in turn and compares the whole parameter list with a table. Order
// counts, because a task finds its parameters by position.
TEST_F(SyncEventBlendTest, MirrorTasksAndTheirParameters) {
  ASSERT_TRUE(h.create(mirrorNetwork(*ids, false)));
  h.update();
  const NodeID mirror = 1, child = 2;
  struct Row {
    AttribDataSemantic semantic;
    u32 task;
    // Per parameter: owner, semantic; the output's index.
    std::vector<std::pair<NodeID, AttribDataSemantic>> params;
    // The output's place differs between tasks: the transform buffer is written through parameter
    // 4, the last one, while most others write through parameter 0.
    u32 output;
  };
  constexpr AttribDataSemantic MAP = ATTRIB_SEMANTIC_MIRRORED_ANIM_MAPPING, RIG = ATTRIB_SEMANTIC_RIG,
                               BONES = ATTRIB_SEMANTIC_BONE_IDS, TB = ATTRIB_SEMANTIC_TRANSFORM_BUFFER,
                               TD = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                               TDB = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER,
                               EV = ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, SET = ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
                               TRK = ATTRIB_SEMANTIC_SYNC_EVENT_TRACK;
  const Row rows[] = {
      {TB, 146, {{0, RIG}, {0, MAP}, {mirror, BONES}, {child, TB}, {mirror, TB}}, 4},
      {TD, 147, {{mirror, TD}, {0, MAP}, {mirror, BONES}, {0, RIG}, {child, TD}}, 0},
      {TDB, 148, {{mirror, TDB}, {0, MAP}, {mirror, BONES}, {0, RIG}, {child, TDB}}, 0},
      {EV, 150,
       {{mirror, EV}, {child, EV}, {child, SET}, {mirror, TRK}, {mirror, ATTRIB_SEMANTIC_FRACTION_POS},
        {mirror, ATTRIB_SEMANTIC_LOOP}, {0, MAP}},
       0},
      {SET, 152, {{child, SET}, {mirror, SET}, {0, MAP}}, 1},
      {TRK, 151,
       {{mirror, TRK}, {child, TRK}, {mirror, ATTRIB_SEMANTIC_SYNC_EVENT_OFFSET}, {0, MAP},
        {mirror, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT}},
       0},
      {ATTRIB_SEMANTIC_TIME_POS, 154,
       {{0, ATTRIB_SEMANTIC_UPDATE_TIME_POS}, {mirror, ATTRIB_SEMANTIC_TIME_POS}, {mirror, ATTRIB_SEMANTIC_FRACTION_POS},
        {mirror, TRK}, {mirror, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS}, {mirror, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE},
        {mirror, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT}},
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.task);
    // A new recorder and a new frame for each row keep one row's tasks from showing up in the
    // next.
    kinettest::TaskQueueRecorder rec;
    const RecordedTask* t = queueDirect(mirror, r.semantic, rec);
    ASSERT_NE(t, nullptr) << rec.describe();
    EXPECT_EQ(t->id, r.task);
    EXPECT_EQ(t->flags[1], 1);
    EXPECT_EQ(t->flags[2], 0);
    // This must hold before the loop below, which indexes both lists with the same counter.
    ASSERT_EQ(t->params.size(), r.params.size());
    for (size_t i = 0; i < r.params.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(t->params[i].address.m_owningNodeID, r.params[i].first);
      EXPECT_EQ(t->params[i].address.m_semantic, r.params[i].second);
      // The mapping is fixed data of the network node, so it must be bound at queuing time, valid
      // in every frame and a plain input. The flags are compared whole here, without a mask.
      if (r.params[i].second == MAP) {
        EXPECT_EQ(t->params[i].address.m_validFrame, VALID_FOREVER);
        EXPECT_EQ(t->params[i].flags, u32(TPARAM_FLAG_INPUT));
        EXPECT_TRUE(t->params[i].bound);
      }
    }
    EXPECT_TRUE(t->params[r.output].flags & TPARAM_FLAG_OUTPUT);
    // Parameter 2 of the track task is the sync-event offset, which the mirror's definition
    // supplies, so it must not be left unbound.
    if (r.task == 151) {
      EXPECT_TRUE(t->params[2].bound);
    }
    finish(h);
  }
}

// Puts the mirror where its parent gives a sync-event position instead of update time. Both its
// time task and its events task then change to shorter forms.
TEST_F(SyncEventBlendTest, MirrorBelowASyncEventParentUsesItsPosition) {
  ASSERT_TRUE(h.create(mirrorNetwork(*ids, true)));
  setControl(h.net(), 5, 0.5f);
  h.update();
  kinettest::TaskQueueRecorder rec;
  const RecordedTask* t = queueDirect(2, ATTRIB_SEMANTIC_TIME_POS, rec);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, 153u);
  ASSERT_EQ(t->params.size(), 6u);
  // The position is read from the blend, node 1, and not from the network node that supplies
  // update time when the mirror stands alone.
  EXPECT_EQ(t->params[0].address.m_owningNodeID, 1);
  EXPECT_EQ(t->params[0].address.m_semantic, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS);
  const RecordedTask* e = queueDirect(2, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, rec, false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 149u);
  // Only three parameters remain, against seven for the mirror alone: the duration sets, fraction
  // and loop flag are gone, as the blend above does that sampling.
  ASSERT_EQ(e->params.size(), 3u);
  EXPECT_EQ(e->params[2].address.m_semantic, ATTRIB_SEMANTIC_MIRRORED_ANIM_MAPPING);
  finish(h);
}

// The offset has two possible sources, and an entry in the node's bin wins over the definition.
// The bind function is called directly here, without queuing a task.
TEST_F(SyncEventBlendTest, SyncEventOffsetFromTheBinBeforeTheDefinition) {
  ASSERT_TRUE(h.create(mirrorNetwork(*ids, false)));
  h.update();
  Network* net = h.net();
  TaskParameter p{};
  p.m_attribAddress = {1, INVALID_NODE_ID, ATTRIB_SEMANTIC_SYNC_EVENT_OFFSET, ANIMATION_SET_ANY, VALID_FOREVER};
  ASSERT_TRUE(bindMirrorSyncEventOffset(net, &p));
  ASSERT_NE(p.m_attribDataHandle.m_attribData, nullptr);
  EXPECT_EQ(static_cast<const AttribDataInt*>(p.m_attribDataHandle.m_attribData)->m_value, 3);
  // The value -2 differs from the definition's 3, so the two sources cannot be mistaken for each
  // other.
  const AttribDataHandle binned = AttribDataInt::create(&h.persistent(), -2, 0);
  ASSERT_TRUE(net->addAttribToBin({1, INVALID_NODE_ID, ATTRIB_SEMANTIC_SYNC_EVENT_OFFSET, ANIMATION_SET_ANY, 1},
                                  binned, LIFESPAN_FOREVER));
  ASSERT_TRUE(bindMirrorSyncEventOffset(net, &p));
  // Comparing pointers shows that the parameter refers to the bin's own object and not to a copy
  // of its value.
  EXPECT_EQ(p.m_attribDataHandle.m_attribData, binned.m_attribData);
  // A node without one binds nothing.
  TaskParameter none{};
  // Node 2 is the pose below the mirror, which has no such attribute in its bin or its definition.
  none.m_attribAddress = {2, INVALID_NODE_ID, ATTRIB_SEMANTIC_SYNC_EVENT_OFFSET, 0, VALID_FOREVER};
  EXPECT_FALSE(bindMirrorSyncEventOffset(net, &none));
  EXPECT_EQ(none.m_attribDataHandle.m_attribData, nullptr);
  // A null network is reported as a failed binding and must not be dereferenced.
  EXPECT_FALSE(bindMirrorSyncEventOffset(nullptr, &none));
  // Covers the seven function names that the mirror node registers; the time function serves two
  // semantics and so appears once. A name that still resolves to a pending entry fails and is
  // printed.
  for (const char* fn : {"nodeMirrorQueueTransformBuff", "nodeMirrorQueueTrajectoryDeltaTransform",
                         "nodeMirrorQueueTrajectoryDeltaAndTransforms", "nodeMirrorQueueSampledEventsBuffer",
                         "nodeMirrorQueueSyncEventsBuffer", "nodeMirrorQueueDurationEventsBuffer",
                         "nodeMirrorQueueTimePos"})
    EXPECT_FALSE(isPending(PendingKind::QueueFn, kinettest::registryResolver()(ak::FnKind::Queue, fn))) << fn;
}

}  // namespace
