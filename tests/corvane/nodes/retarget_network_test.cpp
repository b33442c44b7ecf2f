// Retarget and scale-character nodes in a network: the root passes through a retarget node whose
// stand-in pose child runs in anim set 1 while the network runs in set 0 (or a scale-character
// node over the pose). The state is made and prepared at the first connection update and again
// only for a new pair of sets; messages 102 to 104 change the solve; a child in the node's own
// set passes through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kinet/solvers/krRetarget.h"
#include "tests/corvane/nodes/small_node_graph.h"
#include "tools/assetkit/network/retarget_builder.h"

namespace {

using namespace KR;
using kinettest::NetworkHarness;
namespace ak = assetkit::network;
using smallnodes::Graph;

constexpr u32 kBones = kinettest::kHarnessBones;

ak::RetargetMappingDesc identityMapping(f32 scale) {
  ak::RetargetMappingDesc d;
  d.rigScale = scale;
  for (u32 i = 0; i < kBones; ++i) {
    ak::RetargetJointDesc j;
    j.retargetIndex = i32(i);
    d.joints.push_back(j);
  }
  return d;
}

// Root 1 -> retarget (child set `childSet`) -> pose 2 (offset 2); set 0 scale 2, set 1 scale 1.
ak::NetworkDesc retargetNetwork(u32 childSet, u16& retarget) {
  Graph g;
  ak::NetworkDesc& d = g.desc();
  kinettest::addReversedAnimSet(d);
  d.rigToShared = {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}};
  d.sharedToRig = d.rigToShared;
  d.nodes[0].attribs.push_back({ATTRIB_SEMANTIC_RIG_RETARGET_MAPPING, 0, ak::RigRetargetMapping(identityMapping(2.0f))});
  d.nodes[0].attribs.push_back({ATTRIB_SEMANTIC_RIG_RETARGET_MAPPING, 1, ak::RigRetargetMapping(identityMapping(1.0f))});
  d.nodes[0].attribs.push_back(
      {ATTRIB_SEMANTIC_RETARGET_STORAGE_STATS, 0, ak::RetargetStorageStats(ak::RetargetStatsCovering(kBones, kBones))});
  ak::GraphNode r = smallnodes::node({}, {{ATTRIB_SEMANTIC_ACTIVE_ANIM_SET_INDEX, 0, ak::UInt(childSet)},
                                          {ATTRIB_SEMANTIC_ACTIVE_ANIM_SET_INDEX, 1, ak::UInt(childSet)}});
  r.updateConnections = "nodeRetargetUpdateConnections";
  r.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  r.handleMessages = "nodeRetargetUpdateOffsetsAndScaleMessageHandler";
  r.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeRetargetQueueUpdateTransforms"},
                {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, "nodeRetargetQueueTrajectoryDeltaTransform"},
                {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, "nodeRetargetQueueTrajectoryDeltaAndTransforms"}};
  r.node.parent = 1;
  r.node.children = {2};
  retarget = g.add(r, 0);
  d.nodes[1].children[0] = retarget;
  d.nodes[2].parent = retarget;
  return d;
}

AttribDataRetargetState* stateOf(Network* net, NodeID node) {
  const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(node), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, INVALID_NODE_ID,
                                           VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  return a && a->m_type == ATTRIB_TYPE_RETARGET_STATE ? static_cast<AttribDataRetargetState*>(a) : nullptr;
}

void send(Network* net, NodeID node, u32 type, const std::vector<u8>& payload) {
  std::vector<u8> copy = payload;
  Message m{copy.empty() ? nullptr : copy.data(), u32(copy.size()), 1, type, 1};
  EXPECT_TRUE(net->sendMessage(node, m));
}
std::vector<u8> floats(std::initializer_list<f32> v) {
  std::vector<u8> b(v.size() * 4);
  std::memcpy(b.data(), v.begin(), b.size());
  return b;
}

class RetargetNetwork : public ::testing::Test {
 protected:
  void SetUp() override { smallnodes::startNodeRuntime(); }
};

TEST_F(RetargetNetwork, RetargetsTheChildsPoseAndPreparesOncePerPairOfSets) {
  u16 node = 0;
  NetworkHarness h;
  ASSERT_TRUE(h.create(retargetNetwork(1, node)));
  ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  h.update();
  AttribDataRetargetState* state = stateOf(h.net(), node);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->m_sourceAnimSet, 1u);
  EXPECT_EQ(state->m_targetAnimSet, 0u);
  ASSERT_TRUE(state->m_solver->prepared);
  const TransformBuffer* out = h.rootPose();
  ASSERT_NE(out, nullptr);
  // In set 1 the stand-in pose (no offset there) puts channel i at (0, i, 0); the target rig is
  // twice the size.
  for (u32 i = 1; i < kBones; ++i) {
    EXPECT_NEAR(out->getPosQuatChannelPos(i)->x, 0.0f, 1e-4f) << i;
    EXPECT_NEAR(out->getPosQuatChannelPos(i)->y, 2.0f * f32(i), 1e-4f) << i;
  }
  // A changed solver survives the next connection update: the pair is the same.
  state->m_solver->targetScale[0] = 7.0f;
  h.update();
  EXPECT_EQ(state->m_solver->targetScale[0], 7.0f);
  EXPECT_EQ(stateOf(h.net(), node), state);
  // In set 1 the child runs in the node's own set and passes through; back in set 0 the pair
  // is the one prepared last time, so nothing is prepared again.
  ASSERT_TRUE(h.net()->setActiveAnimSetIndex(1));
  h.update();
  EXPECT_NEAR(h.rootPose()->getPosQuatChannelPos(3)->y, 3.0f, 1e-6f);
  ASSERT_TRUE(h.net()->setActiveAnimSetIndex(0));
  h.update();
  EXPECT_EQ(state->m_solver->targetScale[0], 7.0f);
  EXPECT_EQ(state->m_sourceAnimSet, 1u);
}

TEST_F(RetargetNetwork, MessagesChangeOffsetsAndScale) {
  u16 node = 0;
  NetworkHarness h;
  ASSERT_TRUE(h.create(retargetNetwork(1, node)));
  ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  h.update();
  AttribDataRetargetState* state = stateOf(h.net(), node);
  ASSERT_NE(state, nullptr);
  // 103: 8 bytes and a NaN change nothing; 4 bytes set the scale.
  send(h.net(), node, 103, floats({3.0f, 3.0f}));
  send(h.net(), node, 103, ak::RetargetScalePayload(NAN));
  EXPECT_EQ(state->m_solver->targetScale[0], 2.0f);
  send(h.net(), node, 103, ak::RetargetScalePayload(-0.5f));
  EXPECT_EQ(state->m_solver->targetScale[0], -0.5f);
  h.update();
  EXPECT_NEAR(h.rootPose()->getPosQuatChannelPos(3)->y, -1.5f, 1e-4f);
  // 102: 100 bytes hold two records; the last 4 bytes are ignored. The first moves joint 3 by
  // (1, 0, 0) before the scale, the second holds a NaN and is skipped.
  std::vector<u8> payload = ak::RetargetOffsetsPayload({{ak::kIdentityQuat, {1, 0, 0, 0}, ak::kIdentityQuat, 3},
                                                        {ak::kIdentityQuat, {5, NAN, 5, 0}, ak::kIdentityQuat, 4}});
  payload.resize(100, 0);
  send(h.net(), node, 102, payload);
  h.update();
  // out = p * scale - offset: 0 * -0.5 - 1.
  EXPECT_NEAR(h.rootPose()->getPosQuatChannelPos(3)->x, -1.0f, 1e-4f);
  EXPECT_NEAR(h.rootPose()->getPosQuatChannelPos(4)->x, 0.0f, 1e-4f);
  // Other message types are ignored.
  send(h.net(), node, 104, floats({1.0f}));
}

TEST_F(RetargetNetwork, AChildInTheNodesOwnSetPassesThrough) {
  u16 node = 0;
  NetworkHarness h;
  ASSERT_TRUE(h.create(retargetNetwork(0, node)));
  ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  h.update();
  EXPECT_EQ(stateOf(h.net(), node), nullptr);
  const TransformBuffer* out = h.rootPose();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getPosQuatChannelPos(5)->x, 2.0f);
  EXPECT_EQ(out->getPosQuatChannelPos(5)->y, 5.0f);
  // Without a state the messages are ignored.
  send(h.net(), node, 103, floats({2.0f}));
}

// --- scale character ---

ak::NetworkDesc scaleNetwork(u16& scale) {
  Graph g;
  ak::NetworkDesc& d = g.desc();
  ak::GraphNode s = smallnodes::node({});
  s.updateConnections = "nodeScaleCharacterUpdateConnections";
  s.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  s.handleMessages = "nodeScaleCharacterMessageHandler";
  s.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeScaleCharacterQueueUpdateTransforms"},
                {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, "nodeScaleCharacterQueueTrajectoryDeltaTransform"},
                {ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, "nodeScaleCharacterQueueTrajectoryDeltaAndTransforms"}};
  s.node.parent = 1;
  s.node.children = {2};
  scale = g.add(s, 0);
  d.nodes[1].children[0] = scale;
  d.nodes[2].parent = scale;
  return d;
}

TEST_F(RetargetNetwork, ScaleCharacterScalesByMessage) {
  u16 node = 0;
  NetworkHarness h;
  ASSERT_TRUE(h.create(scaleNetwork(node)));
  ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  h.update();
  // A new instance scales nothing.
  EXPECT_EQ(h.rootPose()->getPosQuatChannelPos(4)->y, 4.0f);
  // Mode 0 (2, 0.5): every joint halves except the trajectory joint, which doubles.
  send(h.net(), node, 104, ak::ScaleCharacterUniformPayload(2.0f, 0.5f));
  h.update();
  EXPECT_EQ(h.rootPose()->getPosQuatChannelPos(4)->y, 2.0f);
  EXPECT_EQ(h.rootPose()->getPosQuatChannelPos(0)->x, 4.0f);
  // Per joint: one float short is refused (logged) and changes nothing, as does a NaN.
  kinettest::DebugCapture capture;
  send(h.net(), node, 104, ak::ScaleCharacterPerJointPayload({1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(capture.lines().size(), 1u);
  send(h.net(), node, 104, ak::ScaleCharacterPerJointPayload({1, 1, 1, 1, NAN, 1, 1, 1}));
  h.update();
  EXPECT_EQ(h.rootPose()->getPosQuatChannelPos(4)->y, 2.0f);
  send(h.net(), node, 104, ak::ScaleCharacterPerJointPayload({1, 1, 1, 1, -3, 1, 1, 1}));
  h.update();
  EXPECT_EQ(h.rootPose()->getPosQuatChannelPos(4)->y, -12.0f);
  EXPECT_EQ(h.rootPose()->getPosQuatChannelPos(3)->y, 3.0f);
}

}  // namespace
