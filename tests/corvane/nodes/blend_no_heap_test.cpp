// Steady frames of blend networks allocate nothing after warm-up, neither through the runtime's
// memory callbacks nor through the general heap (global operator new is replaced here to count,
// tests/support/counting_runtime_memory.h):
// a Blend2 over two kit clips on a 128-joint rig with its weight swept across both ends, and a
// sync-event blend over two playback nodes with events and the node's kept sync-event track.
#include <gtest/gtest.h>

#include "kinet/krAnimSource.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "tests/corvane/nodes/node_graph_util.h"
#include "tests/support/counting_runtime_memory.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"

namespace {

using namespace KR;
using namespace nodetest;
namespace an = assetkit::animation;

// Each channel gets a single position key and a single identity rotation, so the pose is the same
// at any playback time. A blend of an x = 0 clip and an x = 1 clip then has x equal to the blend
// weight, whatever frame the loop has reached. `joints` must be at least 1, since `joints - 1` is
// unsigned.
an::ClipDesc holdClip(u32 joints, f32 x) {
  an::ClipDesc c;
  c.numFrames = 31;
  c.channels.resize(joints - 1);
  for (u32 i = 0; i < joints - 1; ++i) {
    c.channels[i].positions = {{x, f32(i), 0, 0}};
    c.channels[i].orientations = {{0, 0, 0, 1}};
  }
  return c;
}

ak::GraphNode clipNode(u16 parent, u32 animID) {
  ak::GraphNode p;
  p.node.typeID = ak::kNodeTypeAnimationSource;
  p.node.parent = parent;
  // The definition names the clip by ID only; the test hands the clip data to the node's source
  // after the network is created. Looping keeps the node playing through the warm-up and the
  // measured frames.
  p.node.attribs = {{ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(animID, ANIM_FORMAT_ASA)},
                    {ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  p.updateConnections = "nodeAnimSyncEventsUpdateConnections";
  p.deleteInstance = "nodeShareDeleteInstanceNoChildren";
  p.findGeneratingNode = "nodeAnimSyncEventsFindGeneratingNodeForSemantic";
  p.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeAnimSyncEventsQueueSampleTransformsFromAnimSource"},
                {ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"}};
  return p;
}

TEST(BlendSteadyFrames, TwoKitClipsOnALargeRigAllocateNothing) {
  constexpr u32 kJoints = 128;
  // The counting is set up before the runtime starts, in this test and in the next.
  testsupport::countRuntimeMemory();
  Manager& m = kinettest::startRuntime();
  const auto& ids = si::registerStandIns();
  std::unique_ptr<ak::AlignedBlob> rig = si::makeRig(kJoints);
  ASSERT_NE(rig, nullptr);
  ak::AlignedBlob map(an::RigToAnimMap(an::IdentityMapDesc(kJoints)));
  ASSERT_TRUE(m.registerObject(map.data(), 7, ak::kDefaultRigToAnimMapID));
  ak::AlignedBlob a(an::EncodeASA(holdClip(kJoints, 0)).bytes), b(an::EncodeASA(holdClip(kJoints, 1)).bytes);
  // Both clips are located in place before a node gets their data. They are declared ahead of the
  // harness, so the network that reads them is destroyed first.
  for (ak::AlignedBlob* c : {&a, &b}) ASSERT_TRUE(m.findAnimationFormat(ANIM_FORMAT_ASA)->locate(c->data()));

  // A node's ID is its position in this vector: 0 network, 1 blend, 2 and 3 clips, 4 control. The
  // parent, child and control numbers below depend on the order of the pushes.
  std::vector<ak::GraphNode> g;
  g.push_back(networkGraphNode(ids, {1}));
  ak::GraphNode blend;
  blend.node.typeID = 107;
  blend.node.parent = 0;
  blend.node.children = {2, 3};
  blend.node.cpConnections = {{4, 0}};
  // With the pair 0 and 1, the control's value is itself the blend weight.
  blend.node.attribs = {{ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1})}};
  blend.updateConnections = "nodeBlend2UpdateConnections";
  blend.findGeneratingNode = "nodeBlend2FindGeneratingNodeForSemantic";
  blend.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  blend.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos"},
                    {ATTRIB_SEMANTIC_UPDATE_TIME_POS, "queuePassThroughChild0"}};
  g.push_back(blend);
  g.push_back(clipNode(1, 30));
  g.push_back(clipNode(1, 31));
  g.push_back(controlGraphNode());
  kinettest::NetworkHarness h(4 << 20);
  ASSERT_TRUE(h.create(buildNodeGraph(g, 1, {4})));
  Network* net = h.net();
  AttribDataSourceAnim::setAnimation(nodeAnimSyncEventsGetSource(h.def()->getNodeDef(2), net), a.data());
  AttribDataSourceAnim::setAnimation(nodeAnimSyncEventsGetSource(h.def()->getNodeDef(3), net), b.data());
  // Keeps the blend's pose after an update, so that `rootPose()` can be read once the measured
  // frames are over.
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  auto frame = [&](u32 f) {
    // `f % 30` runs 0 to 29, so the weight reaches exactly 0 and exactly 1. The ends pass one clip
    // through and the weights between blend two, so a sweep takes both paths.
    setControl(net, 4, f32(f % 30) / 29.0f);
    h.update();
  };
  for (u32 f = 0; f < 30; ++f) frame(f);  // one sweep: both ends and every weight between
  // The peak is taken after a full sweep; if it is unchanged after the measured frames, temporary
  // memory has stopped growing too.
  const size_t peak = h.temp().peakUsed();
  const testsupport::HeapCalls calls = testsupport::heapCallsOfFrames(100, frame);
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(calls.runtime, 0u);
  EXPECT_EQ(h.temp().peakUsed(), peak);
  ASSERT_NE(h.rootPose(), nullptr);
  // The last measured frame is 99, and 99 % 30 = 9, so x is 9 / 29, about 0.31. This shows that
  // the measured frames really blended.
  EXPECT_NEAR(h.rootPose()->getPosQuatChannelPos(5)->x, f32(99 % 30) / 29.0f, 1e-5f);
}

TEST(BlendSteadyFrames, ASyncEventBlendOfTwoPlaybackNodesAllocatesNothing) {
  testsupport::countRuntimeMemory();
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const auto& ids = si::registerStandIns();
  auto clip = si::makeClip(720, 1.0f, {{"steps", 61, 71, {{0.0f, 0.0f, 1}, {0.5f, 0.0f, 2}}}});
  ASSERT_NE(clip, nullptr);
  kinettest::NetworkHarness h(4 << 20);
  ASSERT_TRUE(h.create(syncBlendOfTwoClips(ids, *clip, 910)));
  Network* net = h.net();
  // Both playback nodes must take the clip; a node left without one would make the measurement
  // meaningless.
  ASSERT_EQ(si::bindClipEverywhere(net, *clip), 2u);
  // 0.3 lies well inside the range, so both playback nodes stay blend sources.
  setControl(net, 4, 0.3f);
  // Asks for the blend's sampled events, so the event tasks run in the frames being counted.
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1));
  // Warm-up passes the same step and flags as the measured frames, so both do the same work. 40
  // steps of 1/30 s cover about 1.33 s.
  for (u32 f = 0; f < 40; ++f) h.update(1.0f / 30, true, false, true);
  const size_t peak = h.temp().peakUsed();
  const testsupport::HeapCalls calls =
      testsupport::heapCallsOfFrames(100, [&](u32) { h.update(1.0f / 30, true, false, true); });
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(calls.runtime, 0u);
  EXPECT_EQ(h.temp().peakUsed(), peak);
}

}  // namespace
