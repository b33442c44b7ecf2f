// The blend nodes inside running networks: what each family queues for weights at the ends and
// between (seen by the task recorder), the poses the blend tasks make of stand-in poses whose x
// is their offset, the sync-event variants' time and event tasks, feathered channels, and the
// generating-node answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kinet/krRegistrations.h"
#include "kinet/nodes/krBlendShare.h"
#include "kinet/nodes/krNodeBlendN.h"
#include "tests/corvane/nodes/node_graph_util.h"
#include "tools/assetkit/network/transit_builder.h"

namespace {

using namespace KR;
using namespace nodetest;
using kinettest::RecordedParam;
using kinettest::RecordedTask;

constexpr NodeID kBlend = 1;
// Children take consecutive IDs from here, so `id - kFirstChild` is a child's index and also the x
// of its pose.
constexpr NodeID kFirstChild = 2;
constexpr f32 kTol = 1e-5f;

// Node 0 the network, node 1 the blend node (the root) over `numChildren` stand-in poses whose x
// is their child index, then `numControls` control sources wired to the blend's inputs.
struct BlendSpec {
  // The defaults describe a Blend2 with two children and one control. Tests override just what
  // their family needs, and a queuing function must be given for any semantic they want queued.
  u32 typeID = 107;
  std::string update = "nodeBlend2UpdateConnections";
  std::string find = "nodeBlend2FindGeneratingNodeForSemantic";
  std::vector<std::pair<u16, std::string>> queueFns;
  std::vector<ak::NodeDesc::Attrib> attribs;
  u16 numChildren = 2;
  u16 numControls = 1;
  u16 flags = 0;
};

// Controls follow the children. With two children, control 0 is node 2 + 2 + 0 = 4; with four
// children, control 1 is node 2 + 4 + 1 = 7.
NodeID controlNode(const BlendSpec& s, u16 i) { return NodeID(kFirstChild + s.numChildren + i); }

// Nodes are pushed in the order of their IDs: network, blend, children, controls. The IDs written
// into the blend's children and connections are worked out beforehand, so a change to this order
// must also change `controlNode()` and `kFirstChild`.
ak::NetworkDesc blendNetwork(const si::StandInIDs& ids, const BlendSpec& s) {
  std::vector<ak::GraphNode> g;
  g.push_back(networkGraphNode(ids, {kBlend}));
  ak::GraphNode b;
  b.node.typeID = s.typeID;
  b.node.parent = 0;
  b.node.flags = s.flags;
  for (u16 i = 0; i < s.numChildren; ++i) b.node.children.push_back(u16(kFirstChild + i));
  // The order of the connections is the order of the blend's inputs: control 0 feeds the first
  // weight, control 1 the second.
  for (u16 i = 0; i < s.numControls; ++i) b.node.cpConnections.push_back({controlNode(s, i), 0});
  b.node.attribs = s.attribs;
  b.updateConnections = s.update;
  b.findGeneratingNode = s.find;
  b.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  b.queueFns = s.queueFns;
  g.push_back(b);
  for (u16 i = 0; i < s.numChildren; ++i) g.push_back(poseGraphNode(ids, kBlend, f32(i)));
  std::vector<u16> controls;
  for (u16 i = 0; i < s.numControls; ++i) {
    g.push_back(controlGraphNode(0));
    controls.push_back(controlNode(s, i));
  }
  return buildNodeGraph(g, kBlend, controls);
}

ak::NodeDesc::Attrib childWeights(std::vector<f32> w) {
  return {ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray(w)};
}
// The flag is one byte, 1 or 0. When set, a Blend2 keeps both sources even at weight 0.
ak::NodeDesc::Attrib alwaysBlend(bool on) {
  return {ATTRIB_SEMANTIC_BLEND_FLAGS, 0, ak::Plain(ATTRIB_TYPE_BLEND_FLAGS, 32, {u8(on ? 1 : 0)})};
}

// Holds one harness per test. `create()` may be called repeatedly, as the table tests do for each
// row, and the accessors then read the blend node of the latest network. Connections and weights
// are read once a frame has started, and poses once it has finished.
class BlendNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kinettest::startRuntime();
    kinettest::ensureStandInRig();
    ids = &si::registerStandIns();
  }
  // Creates the network of `s` with its controls set and the root's pose kept after updates.
  void create(const BlendSpec& s, const std::vector<f32>& controls) {
    ASSERT_TRUE(h.create(blendNetwork(*ids, s)));
    ASSERT_EQ(h.net()->getRootNodeID(), kBlend);
    // The network must exist before the pose is requested or a control is set. Without the
    // request, `rootX()` would have no promise of a pose after the update.
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(kBlend, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    for (u16 i = 0; i < controls.size(); ++i) setControl(h.net(), controlNode(s, i), controls[i]);
  }
  // Looks the weights up under the current frame number, so the answer belongs to the frame last
  // started, and is null if that frame stored none. The pointer leads into the node's bin and is
  // not owned by the caller.
  const AttribDataBlendWeights* weights() const {
    const NodeBinEntry* e = NodeBinFindEntry(h.net()->getNodeBin(kBlend), ATTRIB_SEMANTIC_BLEND_WEIGHTS,
                                             INVALID_NODE_ID, h.net()->getCurrentFrameNo(), ANIMATION_SET_ANY);
    return e ? static_cast<const AttribDataBlendWeights*>(e->m_attribDataHandle.m_attribData) : nullptr;
  }
  // The children whose outputs are blended this frame, in parameter order. An ID can occur twice
  // here, when a grid cell reaches past the last child.
  std::vector<NodeID> sources() const {
    const NodeConnections* c = h.net()->getNodeConnections(kBlend);
    return {c->m_blendSourceNodeIDs, c->m_blendSourceNodeIDs + c->m_numBlendSources};
  }
  // The children kept updated this frame. This can be more than the blend sources: a Blend2x2 with
  // x = 0 and y = 1 has four active children and one source.
  std::vector<NodeID> active() const {
    const NodeConnections* c = h.net()->getNodeConnections(kBlend);
    return {c->m_activeChildNodeIDs, c->m_activeChildNodeIDs + c->m_numActiveChildNodes};
  }
  f32 rootX(u32 channel = 1) const {
    const TransformBuffer* pose = h.rootPose();
    // A missing pose gives NaN, which fails any `EXPECT_NEAR` instead of dereferencing null.
    return pose ? pose->getPosQuatChannelPos(channel)->x : std::numeric_limits<f32>::quiet_NaN();
  }
  // Queues the blend node's function for `semantic` as a consumer of that semantic would.
  const RecordedTask* queueDirect(AttribDataSemantic semantic, kinettest::TaskQueueRecorder& rec) {
    // Starting the update runs the blend's connection update, which picks the sources and weights
    // that the queuing function then reads. The function is called by hand because the network may
    // hold no consumer of the semantic. The caller still has to `finish()` the frame.
    h.temp().reset();
    h.net()->startUpdate(1.0f / 30, false, false, false, false, false);
    NodeDef* def = h.net()->getNetworkDef()->getNodeDef(kBlend);
    QueueAttrTaskFn fn = def->getTaskQueueingFn(semantic);
    EXPECT_NE(fn, nullptr);
    if (!fn) return nullptr;
    // The dependent parameter is a member, so it outlives this call while the queued task is still
    // to run. Its address names the blend node, the semantic and the current frame, as a
    // consumer's input would.
    m_dep = {};
    m_dep.m_attribAddress = {kBlend, INVALID_NODE_ID, semantic, ANIMATION_SET_ANY, h.net()->getCurrentFrameNo()};
    Task* t = fn(def, h.net()->getTaskQueue(), h.net(), &m_dep);
    if (t) {
      EXPECT_TRUE(h.net()->getTaskQueue()->appendTask(t));
    }
    rec.record(h.net());
    // The task was appended last, so it is the last one recorded. The pointer leads into `rec` and
    // must not be used after `rec` is gone or records again.
    return t ? &rec.tasks().back() : nullptr;
  }
  kinettest::NetworkHarness h;
  const si::StandInIDs* ids = nullptr;
  TaskParameter m_dep{};
};

void expectOutput(const RecordedParam& p, NodeID owner, AttribDataSemantic semantic, u16 type) {
  EXPECT_TRUE(p.flags & TPARAM_FLAG_OUTPUT);
  EXPECT_EQ(p.address.m_owningNodeID, owner);
  EXPECT_EQ(p.address.m_semantic, semantic);
  EXPECT_EQ(p.type, type);
}
void expectInput(const RecordedParam& p, NodeID owner, AttribDataSemantic semantic) {
  // Both direction bits are compared, so a parameter that is input and output at once fails here.
  // `expectOutput()` tests the output bit alone.
  EXPECT_EQ(p.flags & (TPARAM_FLAG_INPUT | TPARAM_FLAG_OUTPUT), u32(TPARAM_FLAG_INPUT));
  EXPECT_EQ(p.address.m_owningNodeID, owner);
  EXPECT_EQ(p.address.m_semantic, semantic);
}

BlendSpec blend2(const std::string& update = "nodeBlend2UpdateConnections", bool always = false,
                 std::vector<f32> w = {0, 1}) {
  BlendSpec s;
  s.update = update;
  // The events function is included so that the same definition also serves the test that queues
  // sampled events directly.
  s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"},
                {ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeBlend2QueueSampledEventsBuffers"}};
  s.attribs = {childWeights(w), alwaysBlend(always)};
  return s;
}

TEST_F(BlendNodesTest, Blend2QueuesByWeight) {
  const u32 passID = Manager::getInstance().getPassThroughTaskID(ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  struct Row {
    const char* what;
    std::string update;
    bool always;
    std::vector<f32> pair;
    f32 x;
    std::vector<NodeID> sources;
    f32 weight;
  };
  const std::string additive = "nodeBlend2AdditiveUpdateConnections";
  // The weight is the control's place between the pair, clamped to 0..1: for the falling pair 1, 0
  // and x = 0.25 it is (0.25 - 1) / (0 - 1) = 0.75. A weight within a small margin of an end drops
  // the other source, yet the stored event weight stays exact. The additive update keeps both
  // sources near and at 1, because there source 1 is added to source 0 and does not replace it.
  const Row rows[] = {
      {"weight 0", "nodeBlend2UpdateConnections", false, {0, 1}, 0.0f, {2}, 0.0f},
      {"between", "nodeBlend2UpdateConnections", false, {0, 1}, 0.5f, {2, 3}, 0.5f},
      {"weight 1", "nodeBlend2UpdateConnections", false, {0, 1}, 1.0f, {3}, 1.0f},
      {"just above 0", "nodeBlend2UpdateConnections", false, {0, 1}, 0.00005f, {2}, 0.00005f},
      {"just below 1", "nodeBlend2UpdateConnections", false, {0, 1}, 0.99995f, {3}, 0.99995f},
      {"a falling pair", "nodeBlend2UpdateConnections", false, {1, 0}, 0.25f, {2, 3}, 0.75f},
      {"clamped above", "nodeBlend2UpdateConnections", false, {0, 1}, 2.0f, {3}, 1.0f},
      {"always-blend at 0", "nodeBlend2UpdateConnections", true, {0, 1}, 0.0f, {2, 3}, 0.0f},
      {"additive just below 1", additive, false, {0, 1}, 0.99995f, {2, 3}, 0.99995f},
      {"additive at 1", additive, false, {0, 1}, 1.0f, {2, 3}, 1.0f},
      {"additive at 0", additive, false, {0, 1}, 0.0f, {2}, 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    create(blend2(r.update, r.always, r.pair), {r.x});
    // Stops once the frame's tasks are queued, so sources, weights and parameters can be checked
    // before `finish()` runs the tasks.
    const kinettest::TaskQueueRecorder rec = startAndRecord(h);
    EXPECT_EQ(sources(), r.sources);
    const AttribDataBlendWeights* w = weights();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->m_eventsNumWeights, 1);
    EXPECT_NEAR(w->m_eventsWeights[0], r.weight, kTol);
    // The count of transform weights tells the two cases apart: 1 when two sources are blended, 0
    // when one is passed through. The event weight is stored in both.
    if (r.sources.size() == 2) {
      ASSERT_EQ(w->m_trajectoryAndTransformsNumWeights, 1);
      EXPECT_NEAR(w->m_trajectoryAndTransformsWeights[0], r.weight, kTol);
      const RecordedTask* t = rec.find(27, kBlend);
      ASSERT_NE(t, nullptr) << rec.describe();
      EXPECT_EQ(t->flags[0], 0);
      EXPECT_EQ(t->flags[1], 1);
      EXPECT_EQ(t->flags[2], 0);
      EXPECT_EQ(t->flags[3], 0);
      ASSERT_EQ(t->params.size(), 4u);
      expectOutput(t->params[0], kBlend, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
      // `create()` asked for the pose after the update, so the output has to outlast the frame's
      // tasks.
      EXPECT_GE(t->params[0].lifespan, 1);
      expectInput(t->params[1], r.sources[0], ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
      expectInput(t->params[2], r.sources[1], ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
      EXPECT_EQ(t->params[1].address.m_targetNodeID, INVALID_NODE_ID);
      expectInput(t->params[3], kBlend, ATTRIB_SEMANTIC_BLEND_WEIGHTS);
      // The weights are in the node's bin before the task is queued, so this parameter is bound at
      // once.
      EXPECT_TRUE(t->params[3].bound);
    } else {
      EXPECT_EQ(w->m_trajectoryAndTransformsNumWeights, 0);
      EXPECT_EQ(rec.count(27), 0u);
      // With one source no blend task is queued, and a pass-through task hands on the source's
      // pose.
      const RecordedTask* t = rec.find(passID, kBlend);
      ASSERT_NE(t, nullptr) << rec.describe();
      expectInput(t->params[0], r.sources[0], ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
    }
    finish(h);
    // The blended pose: x of source 0 is 0, of source 1 is 1.
    const f32 expectedX = r.sources.size() == 2 ? r.weight : r.sources[0] == 2 ? 0.0f : 1.0f;
    // At weight 0.99995 the expected x is exactly 1. Blending would be off by 0.00005, five times
    // `kTol`, so this also proves the pass-through. The additive rows change only the update
    // function and still queue the interpolating task, so their x is the weight as well.
    EXPECT_NEAR(rootX(), expectedX, kTol);
    // Both children are updated every frame, blend source or not.
    EXPECT_TRUE(h.net()->isNodeActive(2));
    EXPECT_TRUE(h.net()->isNodeActive(3));
  }
}

TEST_F(BlendNodesTest, EventsCombineBothChildrenWhateverTheTransformsKeep) {
  // At 0.00005 the transforms keep child 0 alone, which makes this the case where events and
  // transforms differ. Events of the light child must still be combined.
  create(blend2(), {0.00005f});
  kinettest::TaskQueueRecorder rec;
  const RecordedTask* t = queueDirect(ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, rec);
  ASSERT_NE(t, nullptr) << rec.describe();
  EXPECT_EQ(t->id, 90u);
  ASSERT_EQ(t->params.size(), 4u);
  expectOutput(t->params[0], kBlend, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  expectInput(t->params[1], 2, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER);
  expectInput(t->params[2], 3, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER);
  expectInput(t->params[3], kBlend, ATTRIB_SEMANTIC_BLEND_WEIGHTS);
  EXPECT_EQ(sources(), (std::vector<NodeID>{2}));
  // `kTol` is a fifth of this weight, so a much finer tolerance shows that the weight is stored as
  // it was given.
  EXPECT_NEAR(weights()->m_eventsWeights[0], 0.00005f, 1e-9f);
  finish(h);
}

// Every transform and trajectory queuing function queues its own task with the family's
// parameters and flags.
TEST_F(BlendNodesTest, EachBlendModeQueuesItsTask) {
  // `values` are the control inputs, `task` the expected task ID, `params` the parameter count
  // with output and weights included, and `flagC` the third task flag, the one flag that differs
  // between rows.
  struct Row {
    std::string fn;
    std::string update;
    u16 children;
    u16 controls;
    std::vector<f32> values;
    u32 task;
    u32 params;
    u8 flagC;
  };
  constexpr AttribDataSemantic T = ATTRIB_SEMANTIC_TRANSFORM_BUFFER, D = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                               DT = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER;
  const std::string b2 = "nodeBlend2UpdateConnections", sub = "nodeSubtractiveBlendUpdateConnections",
                    fe = "nodeFeatherBlend2UpdateConnectionsFixBlendWeight", b22 = "nodeBlend2x2UpdateConnections",
                    all = "nodeBlendAllUpdateConnections";
  std::vector<std::pair<AttribDataSemantic, Row>> rows;
  // The order of the names matters, as it is matched to consecutive task IDs from 24:
  // `AddAttAddPos` is 24 and `InterpAttInterpPos` is 27.
  const char* b2Modes[] = {"nodeBlend2QueueBlend2TransformBuffsAddAttAddPos",
                           "nodeBlend2QueueBlend2TransformBuffsAddAttInterpPos",
                           "nodeBlend2QueueBlend2TransformBuffsInterpAttAddPos",
                           "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"};
  for (u32 i = 0; i < 4; ++i) rows.push_back({T, {b2Modes[i], b2, 2, 1, {0.5f}, 24 + i, 4, 0}});
  // These suffixes are shared by Blend2, from task 93, and FeatherBlend2, from task 119.
  // Reordering them would break both loops.
  const char* b2Delta[] = {"AddAttAddPos", "AddAttInterpPos", "AddAttSlerpPos",
                           "InterpAttAddPos", "InterpAttInterpPos", "InterpAttSlerpPos"};
  for (u32 i = 0; i < 6; ++i)
    rows.push_back({D, {std::string("nodeBlend2QueueTrajectoryDeltaTransform") + b2Delta[i], b2, 2, 1, {0.5f}, 93 + i, 4, 0}});
  const char* b2Both[] = {"AddAttAddPosSlerpTraj", "AddAttInterpPosSlerpTraj", "InterpAttAddPosSlerpTraj",
                          "InterpAttInterpPosSlerpTraj", "AddAttAddPosInterpTraj", "AddAttInterpPosInterpTraj",
                          "InterpAttAddPosInterpTraj", "InterpAttInterpPosInterpTraj"};
  // A list is needed in place of a base plus `i`, because task 105 between the slerp and the
  // interpolating group belongs to the subtractive blend. 110 is the subtractive one after the
  // second group.
  const u32 b2BothTasks[] = {101, 102, 103, 104, 106, 107, 108, 109};
  for (u32 i = 0; i < 8; ++i)
    rows.push_back({DT, {std::string("nodeBlend2QueueTrajectoryDeltaAndTransforms") + b2Both[i], b2, 2, 1, {0.5f},
                         b2BothTasks[i], 4, 0}});
  // The subtractive blend needs no weight.
  rows.push_back({T, {"nodeSubtractiveBlendQueueTransformBuffsSubtractAttSubtractPos", sub, 2, 0, {}, 28, 4, 0}});
  // The subtractive rows still have four parameters: the output, two sources and a weights
  // parameter, although no control feeds the node.
  rows.push_back({D, {"nodeSubtractiveBlendQueueTrajectoryDeltaTransformSubtractAttSubtractPos", sub, 2, 0, {}, 99, 4, 0}});
  rows.push_back({D, {"nodeSubtractiveBlendQueueTrajectoryDeltaTransformSubtractAttSlerpPos", sub, 2, 0, {}, 100, 4, 0}});
  rows.push_back({DT, {"nodeSubtractiveBlendQueueTrajectoryDeltaAndTransformsSubtractAttSubtractPosSlerpTraj", sub, 2, 0,
                       {}, 105, 4, 0}});
  rows.push_back({DT, {"nodeSubtractiveBlendQueueTrajectoryDeltaAndTransformsSubtractAttSubtractPosInterpTraj", sub, 2,
                       0, {}, 110, 4, 0}});
  // FeatherBlend2: five parameters, the channel alphas last.
  for (u32 i = 0; i < 4; ++i)
    rows.push_back({T, {std::string("nodeFeatherBlend2QueueFeatherBlend2TransformBuffs") +
                            (i < 2 ? "AddAtt" : "InterpAtt") + (i % 2 ? "InterpPos" : "AddPos"),
                        fe, 2, 0, {}, 56 + i, 5, 0}});
  // The feather tasks run on without a gap: 56 to 59 for transforms, 119 to 124 for deltas and 125
  // to 132 for both together. `b2Both` can therefore be used with a plain offset here, unlike for
  // Blend2.
  for (u32 i = 0; i < 6; ++i)
    rows.push_back({D, {std::string("nodeFeatherBlend2QueueTrajectoryDeltaTransform") + b2Delta[i], fe, 2, 0, {},
                        119 + i, 5, 0}});
  for (u32 i = 0; i < 8; ++i)
    rows.push_back({DT, {std::string("nodeFeatherBlend2QueueTrajectoryDeltaAndTransforms") + b2Both[i], fe, 2, 0, {},
                         125 + i, 5, 0}});
  // Blend2x2 with four sources.
  rows.push_back({T, {"nodeBlend2x2QueueBlendTransformBuffsInterpAttInterpPos", b22, 4, 2, {0.5f, 0.5f}, 29, 6, 0}});
  // Six parameters are the output, four sources and the weights. 0.5 on both axes keeps all four
  // children as sources.
  rows.push_back({D, {"nodeBlend2x2QueueTrajectoryDeltaTransformInterpAttInterpPos", b22, 4, 2, {0.5f, 0.5f}, 30, 6, 0}});
  rows.push_back({D, {"nodeBlend2x2QueueTrajectoryDeltaTransformInterpAttSlerpPos", b22, 4, 2, {0.5f, 0.5f}, 31, 6, 0}});
  rows.push_back({DT, {"nodeBlend2x2QueueTrajectoryDeltaAndTransformsInterpPosInterpAttInterpTraj", b22, 4, 2,
                       {0.5f, 0.5f}, 32, 6, 0}});
  rows.push_back({DT, {"nodeBlend2x2QueueTrajectoryDeltaAndTransformsInterpPosInterpAttSlerpTraj", b22, 4, 2,
                       {0.5f, 0.5f}, 33, 6, 0}});
  // Blend2x2 with two sources queues the Blend2 interpolating task of the semantic.
  rows.push_back({T, {"nodeBlend2x2QueueBlendTransformBuffsInterpAttInterpPos", b22, 4, 2, {0.5f, 0.0f}, 27, 4, 0}});
  // An input at an end removes one axis. y = 0 leaves children 0 and 1, x = 0 leaves children 0
  // and 2, and x = 1 leaves children 1 and 3. The expected IDs 27, 98 and 104 are the ones in the
  // Blend2 rows above.
  rows.push_back({D, {"nodeBlend2x2QueueTrajectoryDeltaTransformInterpAttSlerpPos", b22, 4, 2, {0.0f, 0.5f}, 98, 4, 0}});
  rows.push_back({DT, {"nodeBlend2x2QueueTrajectoryDeltaAndTransformsInterpPosInterpAttSlerpTraj", b22, 4, 2,
                       {1.0f, 0.5f}, 104, 4, 0}});
  // BlendAll over three children.
  rows.push_back({T, {"nodeBlendAllQueueBlendTransformBuffsInterpAttInterpPos", all, 3, 3, {1, 1, 1}, 47, 5, 1}});
  // Three equal inputs keep three sources, so there are 1 + 3 + 1 = 5 parameters. The third flag
  // is expected to be 1 for the BlendAll tasks that blend transforms and 0 for deltas alone and
  // for events.
  rows.push_back({D, {"nodeBlendAllQueueTrajectoryDeltaTransformInterpAttInterpPos", all, 3, 3, {1, 1, 1}, 50, 5, 0}});
  rows.push_back({D, {"nodeBlendAllQueueTrajectoryDeltaTransformInterpAttSlerpPos", all, 3, 3, {1, 1, 1}, 51, 5, 0}});
  rows.push_back({DT, {"nodeBlendAllQueueTrajectoryDeltaAndTransformsSlerpTraj", all, 3, 3, {1, 1, 1}, 52, 5, 1}});
  rows.push_back({DT, {"nodeBlendAllQueueTrajectoryDeltaAndTransformsInterpTraj", all, 3, 3, {1, 1, 1}, 53, 5, 1}});
  rows.push_back({ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER,
                  {"nodeBlendAllQueueSampledEventsBuffers", all, 3, 3, {1, 1, 1}, 48, 5, 0}});
  // The inputs 0 and 1 select a single corner for transforms, yet the event task has six
  // parameters: it reads all four children.
  rows.push_back({ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER,
                  {"nodeBlend2x2QueueSampledEventsBuffers", b22, 4, 2, {0.0f, 1.0f}, 34, 6, 0}});

  for (const auto& [semantic, r] : rows) {
    SCOPED_TRACE(r.fn);
    // The name is resolved through the registry first, so the check covers the function that the
    // network will really call.
    EXPECT_FALSE(isPending(PendingKind::QueueFn, kinettest::registryResolver()(ak::FnKind::Queue, r.fn)));
    BlendSpec s;
    s.update = r.update;
    s.numChildren = r.children;
    s.numControls = r.controls;
    s.queueFns = {{semantic, r.fn}};
    // The two weight layouts serve every row: four children take a pair for x and then a pair for
    // y, the others one pair. The channel alphas are attached to each definition, though only the
    // feather tasks are checked for them.
    s.attribs = {childWeights(r.children == 4 ? std::vector<f32>{0, 1, 0, 1} : std::vector<f32>{0, 1}),
                 {ATTRIB_SEMANTIC_BONE_WEIGHTS, 0, ak::FeatherBlendChannelAlphas(std::vector<f32>(8, 0.5f))}};
    create(s, r.values);
    kinettest::TaskQueueRecorder rec;
    const RecordedTask* t = queueDirect(semantic, rec);
    ASSERT_NE(t, nullptr) << rec.describe();
    EXPECT_EQ(t->id, r.task);
    EXPECT_EQ(t->owner, kBlend);
    ASSERT_EQ(t->params.size(), r.params);
    EXPECT_EQ(t->flags[0], 0);
    EXPECT_EQ(t->flags[1], 1);
    EXPECT_EQ(t->flags[2], r.flagC);
    EXPECT_EQ(t->flags[3], 0);
    EXPECT_TRUE(t->params[0].flags & TPARAM_FLAG_OUTPUT);
    EXPECT_EQ(t->params[0].address.m_semantic, semantic);
    for (u32 i = 1; i < r.params; ++i) EXPECT_TRUE(t->params[i].flags & TPARAM_FLAG_INPUT) << i;
    if (r.update == fe) {
      // Weights from the bin, then the definition's channel alphas.
      expectInput(t->params[3], kBlend, ATTRIB_SEMANTIC_BLEND_WEIGHTS);
      EXPECT_EQ(t->params[4].address.m_semantic, ATTRIB_SEMANTIC_BONE_WEIGHTS);
      EXPECT_EQ(t->params[4].address.m_validFrame, VALID_FOREVER);
      EXPECT_EQ(t->params[4].lifespan, LIFESPAN_FOREVER);
      EXPECT_TRUE(t->params[4].bound);
    } else {
      const RecordedParam& w = t->params.back();
      EXPECT_EQ(w.address.m_owningNodeID, kBlend);
      // BlendAll stores its normalised weights in the bin as a float array under
      // `ATTRIB_SEMANTIC_CP_FLOAT`; the other families use the blend weights attribute.
      EXPECT_EQ(w.address.m_semantic, r.update == all ? ATTRIB_SEMANTIC_CP_FLOAT : ATTRIB_SEMANTIC_BLEND_WEIGHTS);
      EXPECT_TRUE(w.bound);
    }
    finish(h);
  }
}

// With no control connected, both weights are the constant 1, so they are compared exactly. The
// transform count of 1 shows that both sources are kept although the weight lies at an end.
TEST_F(BlendNodesTest, SubtractiveBlendAlwaysBlendsWithWeightOne) {
  BlendSpec s;
  s.update = "nodeSubtractiveBlendUpdateConnections";
  s.numControls = 0;
  s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeSubtractiveBlendQueueTransformBuffsSubtractAttSubtractPos"}};
  create(s, {});
  const kinettest::TaskQueueRecorder rec = startAndRecord(h);
  ASSERT_NE(rec.find(28, kBlend), nullptr) << rec.describe();
  const AttribDataBlendWeights* w = weights();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->m_trajectoryAndTransformsNumWeights, 1);
  EXPECT_EQ(w->m_trajectoryAndTransformsWeights[0], 1.0f);
  EXPECT_EQ(w->m_eventsNumWeights, 1);
  EXPECT_EQ(w->m_eventsWeights[0], 1.0f);
  finish(h);
  // Source 0 less source 1: x = 0 - 1.
  EXPECT_NEAR(rootX(), -1.0f, kTol);
}

// BlendN makes its neighbouring pair the active children and then blends like a Blend2, using the
// same queuing function. The fraction is the place of x between the two weights of the pair.
TEST_F(BlendNodesTest, BlendNPicksNeighboursAlongItsWeights) {
  struct Row {
    const char* what;
    std::vector<f32> weights;
    std::vector<f32> xs;  // updates in order; the last is checked
    std::vector<NodeID> active;
    std::vector<NodeID> sources;
    f32 fraction;
  };
  // The pair ends at the first weight that reaches x, so x = 1 gives children 0 and 1 with
  // fraction 1 and only child 1 as source. One weight more than children closes a loop: with
  // weights 0 to 3, x = 2.5 lies halfway from child 2 to child 0. With six weights for three
  // children the first three count, so 4.5 is clamped to 2.
  const Row rows[] = {
      {"between children 1 and 2", {0, 1, 2}, {1.5f}, {3, 4}, {3, 4}, 0.5f},
      {"the first weight reaching x", {0, 1, 2}, {1.0f}, {2, 3}, {3}, 1.0f},
      {"wrapping: 3.5 as 0.5", {0, 1, 2, 3}, {3.5f}, {2, 3}, {2, 3}, 0.5f},
      {"wrapping: child 2 into child 0", {0, 1, 2, 3}, {2.5f}, {4, 2}, {4, 2}, 0.5f},
      {"more weights than children: the child count of them", {0, 1, 2, 3, 4, 5}, {4.5f}, {3, 4}, {4}, 1.0f},
      {"one weight: child 0 alone", {0}, {0.7f}, {2}, {2}, 0.0f},
      {"the pair moves", {0, 1, 2}, {0.5f, 1.5f}, {3, 4}, {3, 4}, 0.5f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BlendSpec s;
    s.typeID = 108;
    s.update = "nodeBlendNUpdateConnections";
    s.find = "nodeBlendNFindGeneratingNodeForSemantic";
    s.numChildren = 3;
    s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"}};
    s.attribs = {childWeights(r.weights)};
    create(s, {r.xs[0]});
    // Each value gets a whole update, so in the last row the active pair moves from children 0 and
    // 1 to children 1 and 2 while the network runs.
    for (size_t i = 0; i < r.xs.size(); ++i) {
      setControl(h.net(), controlNode(s, 0), r.xs[i]);
      h.update();
    }
    EXPECT_EQ(active(), r.active);
    EXPECT_EQ(sources(), r.sources);
    EXPECT_NEAR(weights()->m_eventsWeights[0], r.fraction, kTol);
    // Children 0, 1, 2 have x 0, 1, 2.
    const f32 x0 = f32(r.sources[0] - kFirstChild);
    // For the loop from child 2 to child 0 this gives 2 + (0 - 2) * 0.5 = 1. With a single source
    // the fraction does not enter the pose.
    const f32 expected = r.sources.size() == 2 ? x0 + (f32(r.sources[1] - kFirstChild) - x0) * r.fraction : x0;
    EXPECT_NEAR(rootX(), expected, kTol);
  }
}

TEST_F(BlendNodesTest, Blend2x2KeepsOneTwoOrFourSources) {
  struct Row {
    f32 x, y;
    std::vector<NodeID> sources;
    u32 task;
    f32 expectedX;  // bilinear over children x 0, 1, 2, 3
  };
  const u32 passID = Manager::getInstance().getPassThroughTaskID(ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  // The children sit at the corners (0,0), (1,0), (0,1) and (1,1) with x 0 to 3, so the expected x
  // is x + 2y: 0.25 + 0 = 0.25 for the third row and 1 + 1 = 2 for the fourth. The number of
  // sources left decides between the four-source task, the Blend2 task and a pass-through.
  const Row rows[] = {
      {0.5f, 0.5f, {2, 3, 4, 5}, 29, 1.5f},
      {0.0f, 1.0f, {4}, passID, 2.0f},
      {0.25f, 0.0f, {2, 3}, 27, 0.25f},
      {1.0f, 0.5f, {3, 5}, 27, 2.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << ", " << r.y);
    BlendSpec s;
    s.typeID = 109;
    s.update = "nodeBlend2x2UpdateConnections";
    s.numChildren = 4;
    s.numControls = 2;
    s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2x2QueueBlendTransformBuffsInterpAttInterpPos"}};
    s.attribs = {childWeights({0, 1, 0, 1})};
    create(s, {r.x, r.y});
    const kinettest::TaskQueueRecorder rec = startAndRecord(h);
    EXPECT_EQ(sources(), r.sources);
    // Inputs at an end reduce the sources but not the active children, so a child that does not
    // contribute still advances.
    EXPECT_EQ(active(), (std::vector<NodeID>{2, 3, 4, 5}));
    const RecordedTask* t = rec.find(r.task, kBlend);
    ASSERT_NE(t, nullptr) << rec.describe();
    // A pass-through reads its source in parameter 0, a blend task from parameter 1.
    const size_t first = r.sources.size() == 1 ? 0 : 1;
    ASSERT_GE(t->params.size(), first + r.sources.size());
    for (size_t i = 0; i < r.sources.size(); ++i)
      expectInput(t->params[first + i], r.sources[i], ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
    ASSERT_EQ(weights()->m_eventsNumWeights, 2);
    // Both axes use the pair 0 and 1, so the stored weights equal the inputs and can be compared
    // exactly.
    EXPECT_EQ(weights()->m_eventsWeights[0], r.x);
    EXPECT_EQ(weights()->m_eventsWeights[1], r.y);
    finish(h);
    EXPECT_NEAR(rootX(), r.expectedX, kTol);
  }
}

TEST_F(BlendNodesTest, BlendNxMPicksACellOfItsGrid) {
  struct Row {
    const char* what;
    ak::BlendNxMDesc grid;
    u16 children;
    f32 x, y;
    std::vector<NodeID> active;
    std::vector<NodeID> sources;
  };
  ak::BlendNxMDesc g32;
  g32.weightsX = {0, 1, 2};
  g32.weightsY = {0, 1};
  ak::BlendNxMDesc wrap = g32;
  // The fourth x weight adds no column. It is where column 2 meets column 0 again, so the grid
  // still has 3 x 2 = 6 children.
  wrap.weightsX = {0, 1, 2, 3};
  wrap.wrapsX = true;
  // A node ID is 2 + x + 3y. At x = 2.5 the loop joins columns 2 and 0, giving nodes 4 and 2 in
  // the first row and 7 and 5 in the second. With four children the cell 1, 2, 4, 5 is cut to 1,
  // 2, 3, 3: node 5 is active once but fills two source places, so the four-source blend still has
  // its inputs.
  const Row rows[] = {
      // Children x + 3y: cell x 1..2, y 0..1 = children 1, 2, 4, 5.
      {"inside", g32, 6, 1.5f, 0.5f, {3, 4, 6, 7}, {3, 4, 6, 7}},
      {"an edge keeps two", g32, 6, 0.5f, 0.0f, {2, 3, 5, 6}, {2, 3}},
      {"wrapping x closes the loop", wrap, 6, 2.5f, 0.5f, {4, 2, 7, 5}, {4, 2, 7, 5}},
      {"a cell beyond the children selects the last", g32, 4, 1.5f, 0.5f, {3, 4, 5}, {3, 4, 5, 5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BlendSpec s;
    s.typeID = 110;
    s.update = "nodeBlendNxMUpdateConnections";
    s.numChildren = r.children;
    s.numControls = 2;
    s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2x2QueueBlendTransformBuffsInterpAttInterpPos"}};
    // The grid takes the place of the plain weight array under the same semantic.
    s.attribs = {{ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::BlendNxMDef(r.grid)}};
    create(s, {r.x, r.y});
    h.update();
    EXPECT_EQ(active(), r.active);
    EXPECT_EQ(sources(), r.sources);
    EXPECT_TRUE(std::isfinite(rootX()));
  }
}

TEST_F(BlendNodesTest, BlendAllWeighsTheNonZeroInputs) {
  const u32 passID = Manager::getInstance().getPassThroughTaskID(ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Row {
    const char* what;
    std::vector<f32> inputs;
    std::vector<NodeID> active;
    std::vector<f32> weights;
  };
  // Active children are packed to the front and the weights follow that order, so input {0, 2, 0}
  // gives node 3 and weights 1, 0, 0. Inputs 1 and 3 become 1/4 and 3/4. A sum of zero or NaN
  // cannot be divided by, so the node falls back to every child at 1/3.
  const Row rows[] = {
      {"all zero: every child, equal weights", {0, 0, 0}, {2, 3, 4}, {1.f / 3, 1.f / 3, 1.f / 3}},
      {"one non-zero: passed through", {0, 2, 0}, {3}, {1, 0, 0}},
      {"two non-zero over their sum", {1, 3, 0}, {2, 3}, {0.25f, 0.75f, 0}},
      {"a zero sum counts as none", {1, -1, 0}, {2, 3, 4}, {1.f / 3, 1.f / 3, 1.f / 3}},
      {"a NaN counts as none", {1, nan, 0}, {2, 3, 4}, {1.f / 3, 1.f / 3, 1.f / 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BlendSpec s;
    s.typeID = 111;
    s.update = "nodeBlendAllUpdateConnections";
    s.numChildren = 3;
    s.numControls = 3;
    s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlendAllQueueBlendTransformBuffsInterpAttInterpPos"}};
    create(s, r.inputs);
    const kinettest::TaskQueueRecorder rec = startAndRecord(h);
    EXPECT_EQ(active(), r.active);
    const NodeBinEntry* e = NodeBinFindEntry(h.net()->getNodeBin(kBlend), ATTRIB_SEMANTIC_CP_FLOAT, INVALID_NODE_ID,
                                             h.net()->getCurrentFrameNo(), ANIMATION_SET_ANY);
    ASSERT_NE(e, nullptr);
    const auto* w = static_cast<const AttribDataFloatArray*>(e->m_attribDataHandle.m_attribData);
    // The array has room for each child whatever the number of active ones, and the unused places
    // hold 0.
    ASSERT_EQ(w->m_numValues, 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(w->m_values[i], r.weights[i], kTol) << i;
    if (r.active.size() == 1) {
      const RecordedTask* t = rec.find(passID, kBlend);
      ASSERT_NE(t, nullptr) << rec.describe();
      expectInput(t->params[0], r.active[0], ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
    } else {
      const RecordedTask* t = rec.find(47, kBlend);
      ASSERT_NE(t, nullptr) << rec.describe();
      // Besides the active children's poses there are the output in front and the weights at the
      // end.
      ASSERT_EQ(t->params.size(), r.active.size() + 2);
      for (size_t i = 0; i < r.active.size(); ++i) expectInput(t->params[1 + i], r.active[i], ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
    }
    finish(h);
    f32 expected = 0;
    // The packed index pairs each weight with its active child. Weights 1/4 and 3/4 on x 0 and 1
    // give 0.75, and equal weights on 0, 1 and 2 give 1.
    for (size_t i = 0; i < r.active.size(); ++i) expected += w->m_values[i] * f32(r.active[i] - kFirstChild);
    if (r.active.size() == 1) expected = f32(r.active[0] - kFirstChild);
    EXPECT_NEAR(rootX(), expected, 1e-4f);
  }
}

TEST_F(BlendNodesTest, BlendAllDropsChildrenThatLeave) {
  BlendSpec s;
  s.typeID = 111;
  s.update = "nodeBlendAllUpdateConnections";
  s.numChildren = 3;
  s.numControls = 3;
  s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlendAllQueueBlendTransformBuffsInterpAttInterpPos"}};
  // Three equal inputs first make every child active, so that node 4 has something to leave.
  create(s, {1, 1, 1});
  h.update();
  EXPECT_TRUE(h.net()->isNodeActive(4));
  // Setting an input to 0 takes its child out of the active set, unlike in a Blend2, where a child
  // with no weight stays active. The other two then weigh 1/2 each, so x is (0 + 1) / 2 = 0.5.
  setControl(h.net(), controlNode(s, 2), 0.0f);
  h.update();
  EXPECT_EQ(active(), (std::vector<NodeID>{2, 3}));
  EXPECT_FALSE(h.net()->isNodeActive(4));
  EXPECT_NEAR(rootX(), 0.5f, kTol);
}

TEST_F(BlendNodesTest, FeatherBlendTakesEachChannelByItsAlpha) {
  // The sources have x 0 and 1, so a channel's blended x equals its alpha. The list has both ends,
  // 0 and 1, as well as values between.
  const std::vector<f32> alphas = {1.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f, 0.9f};
  // The always-blend flag must make no difference, since the fixed weight of 1 keeps both sources
  // here even without it.
  for (bool always : {false, true}) {
    SCOPED_TRACE(always);
    BlendSpec s;
    s.typeID = 112;
    s.update = "nodeFeatherBlend2UpdateConnectionsFixBlendWeight";
    s.numControls = 0;
    s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeFeatherBlend2QueueFeatherBlend2TransformBuffsInterpAttInterpPos"}};
    s.attribs = {{ATTRIB_SEMANTIC_BONE_WEIGHTS, 0, ak::FeatherBlendChannelAlphas(alphas)}, alwaysBlend(always)};
    create(s, {});
    // Several frames show that both sources stay and the task is queued again, not just in the
    // first frame.
    for (int frame = 0; frame < 3; ++frame) {
      const kinettest::TaskQueueRecorder rec = startAndRecord(h);
      ASSERT_NE(rec.find(59, kBlend), nullptr) << rec.describe();
      EXPECT_EQ(sources(), (std::vector<NodeID>{2, 3}));
      finish(h);
    }
    EXPECT_EQ(weights()->m_trajectoryAndTransformsWeights[0], 1.0f);
    EXPECT_EQ(weights()->m_eventsWeights[0], 1.0f);
    // Starts at channel 1, so the alpha of channel 0 is not checked.
    for (u32 c = 1; c < alphas.size(); ++c) EXPECT_NEAR(rootX(c), alphas[c], kTol) << c;
  }
}

TEST_F(BlendNodesTest, FeatherSyncEventsWeightComesFromItsInput) {
  struct Row {
    u16 controls;
    f32 value;
    f32 eventWeight;
  };
  // Without a control the event weight is 1. With one it is the input clamped to 0..1: 0.3 stays,
  // 4 becomes 1 and -1 becomes 0. The transform weight stays 1 in each row, as the channel alphas
  // do the blending.
  for (const Row& r : {Row{0, 0, 1.0f}, Row{1, 0.3f, 0.3f}, Row{1, 4.0f, 1.0f}, Row{1, -1.0f, 0.0f}}) {
    SCOPED_TRACE(r.value);
    BlendSpec s;
    s.update = "nodeFeatherBlend2SyncEventsUpdateConnectionsFixBlendWeight";
    // No queuing functions are given: the weights are stored by the connection update, so an
    // update is enough to read them.
    s.numControls = r.controls;
    create(s, std::vector<f32>(r.controls, r.value));
    h.update();
    ASSERT_NE(weights(), nullptr);
    EXPECT_EQ(weights()->m_eventsWeights[0], r.eventWeight);
    EXPECT_EQ(weights()->m_trajectoryAndTransformsWeights[0], 1.0f);
    EXPECT_EQ(sources(), (std::vector<NodeID>{2, 3}));
  }
}

TEST_F(BlendNodesTest, GeneratingNodeAnswers) {
  BlendSpec s = blend2();
  s.queueFns.push_back({ATTRIB_SEMANTIC_UPDATE_TIME_POS, "queuePassThroughChild0"});
  // This semantic is chosen just to give the definition a queuing function that is no
  // pass-through; the function is never called here.
  s.queueFns.push_back({ATTRIB_SEMANTIC_CP_FLOAT, "nodeBlend2QueueSampledEventsBuffers"});
  create(s, {0.5f});
  h.update();
  Network* net = h.net();
  NodeDef* def = net->getNetworkDef()->getNodeDef(kBlend);
  const Manager& m = Manager::getInstance();
  struct Row {
    const char* fn;
    AttribDataSemantic semantic;
    NodeID asking;
    bool fromParent;
    NodeID expected;
  };
  // The answer depends on the finder as well as on the definition. For
  // `ATTRIB_SEMANTIC_UPDATE_TIME_POS` the Blend2 finder follows the pass-through to child 0, while
  // the BlendN finder names the blend node itself. The sync-event finders answer with the blend
  // node for semantics that have no queuing function in this definition.
  const Row rows[] = {
      {"nodeBlend2FindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_TIME_POS, 0, true, kBlend},
      {"nodeBlend2FindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 0, true, kBlend},
      // A semantic with a queuing function that is no pass-through.
      {"nodeBlend2FindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_CP_FLOAT, 0, true, INVALID_NODE_ID},
      // Passed through child 0, whose stand-in has no finder.
      {"nodeBlend2FindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_UPDATE_TIME_POS, 0, true, INVALID_NODE_ID},
      // Asked from a child that is not the pass-through child.
      {"nodeBlend2FindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_UPDATE_TIME_POS, 3, false, INVALID_NODE_ID},
      {"nodeBlend2SyncEventsFindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, 0, true, kBlend},
      {"nodeBlend2SyncEventsFindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, 2, false, kBlend},
      {"nodeBlendNFindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_UPDATE_TIME_POS, 0, true, kBlend},
      {"nodeBlendNFindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_TIME_POS, 0, true, INVALID_NODE_ID},
      {"nodeBlendNSyncEventsFindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, 0, true, kBlend},
      {"nodeBlendNSyncEventsFindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_UPDATE_TIME_POS, 0, true, INVALID_NODE_ID},
      {"nodeBlendNSyncEventsFindGeneratingNodeForSemantic", ATTRIB_SEMANTIC_LOOP, 0, true, INVALID_NODE_ID},
  };
  // Finders are resolved by name and called directly, so one Blend2 network serves those of all
  // the families in the table.
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.fn << " " << r.semantic);
    const u32 fnID = kinettest::registryResolver()(ak::FnKind::FindGeneratingNode, r.fn);
    // An ID of 0 means that the name was not resolved, so this has to hold before the ID is used.
    ASSERT_NE(fnID, 0u);
    EXPECT_FALSE(isPending(PendingKind::FindGeneratingNodeFn, fnID));
    EXPECT_EQ(m.getFindGeneratingNodeFn(fnID)(r.asking, r.fromParent, r.semantic, def, net), r.expected);
  }
}

TEST_F(BlendNodesTest, UpdateConnectionsAreOffThePendingList) {
  for (const char* name :
       {"nodeBlend2UpdateConnections", "nodeBlend2AdditiveUpdateConnections", "nodeBlend2SyncEventsUpdateConnections",
        "nodeBlend2SyncEventsAdditiveUpdateConnections", "nodeSubtractiveBlendUpdateConnections",
        "nodeSubtractiveBlendSyncEventsUpdateConnections", "nodeFeatherBlend2UpdateConnectionsFixBlendWeight",
        "nodeFeatherBlend2SyncEventsUpdateConnectionsFixBlendWeight", "nodeBlendNUpdateConnections",
        "nodeBlend2x2UpdateConnections", "nodeBlend2x2SyncEventsUpdateConnections", "nodeBlendNxMUpdateConnections",
        "nodeBlendAllUpdateConnections"}) {
    SCOPED_TRACE(name);
    const u32 id = kinettest::registryResolver()(ak::FnKind::UpdateConnections, name);
    // Checked first because an unresolved name gives 0, and the pending check would then say
    // nothing about the function.
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(isPending(PendingKind::UpdateConnectionsFn, id));
  }
}

TEST_F(BlendNodesTest, DefinitionsWithBadCountsAreRefusedAndOneChildPassesThrough) {
  // A grid whose x count runs past its attribute is refused when the definition locates.
  BlendSpec s;
  s.typeID = 110;
  s.update = "nodeBlendNxMUpdateConnections";
  s.numChildren = 4;
  s.numControls = 2;
  ak::BlendNxMDesc grid;
  grid.weightsX = {0, 1};
  grid.weightsY = {0, 1};
  ak::AttribDesc nxm = ak::BlendNxMDef(grid);
  const u16 hugeN = 60000;
  // The attribute is built from a valid 2 x 2 grid and its x count is then overwritten in the
  // bytes, because the builder takes the count from the list itself. The data still holds two x
  // weights, so a count of 60000 reaches far past its end.
  std::memcpy(nxm.bytes.data() + 16, &hugeN, 2);
  s.attribs = {{ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, nxm}};
  {
    kinettest::DebugCapture capture;
    // Calls the harness directly, as the fixture's `create()` would treat the refusal as a
    // failure. At least one debug line must come with it.
    EXPECT_FALSE(h.create(blendNetwork(*ids, s)));
    EXPECT_FALSE(capture.lines().empty());
  }
  // A mirrored mapping whose pair count runs past it, on the network node, likewise.
  {
    ak::MirroredMappingDesc map;
    map.eventPairs = {{1, 2}};
    ak::AttribDesc bad = ak::MirroredMapping(map);
    const u32 hugeCount = 1u << 30;
    // The same approach for the mapping: one real pair, and a 32-bit count overwritten with 2^30.
    std::memcpy(bad.bytes.data() + 32, &hugeCount, 4);
    ak::NetworkDesc d = blendNetwork(*ids, blend2());
    d.nodes[0].attribs.push_back({ATTRIB_SEMANTIC_MIRRORED_ANIM_MAPPING, 0, bad});
    kinettest::DebugCapture capture;
    EXPECT_FALSE(h.create(d));
  }
  // A Blend2 defined with one child keeps it as its only source at any weight.
  BlendSpec one = blend2();
  // With one child the control becomes node 2 + 1 + 0 = 3. Its 0.5 would keep two sources in a
  // full Blend2, but here the single child is passed through and x stays 0. The harness also has
  // to accept this network after two refused ones.
  one.numChildren = 1;
  create(one, {0.5f});
  const kinettest::TaskQueueRecorder rec = startAndRecord(h);
  EXPECT_EQ(sources(), (std::vector<NodeID>{2}));
  EXPECT_EQ(rec.count(27), 0u);
  EXPECT_NE(rec.find(Manager::getInstance().getPassThroughTaskID(ATTRIB_SEMANTIC_TRANSFORM_BUFFER), kBlend), nullptr);
  finish(h);
  EXPECT_NEAR(rootX(), 0.0f, kTol);
}

}  // namespace
