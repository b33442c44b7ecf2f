// The mirror tasks through their parameters: poses and trajectory deltas reflected about each
// axis with the mapping's channel pairs and offsets, and events, sync tracks and duration sets
// with their ids exchanged. Mirroring twice gives the input back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krMirrorLists.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tests/corvane/kinet/task_harness.h"
#include "tools/assetkit/network/mirror_lists_builder.h"

namespace {

using namespace KR;
using kinettest::PoseHarness;
using kinettest::TaskHarness;
namespace ak = assetkit::network;

// Tolerance for values that went through rotations in single precision. Checks of plain copies and
// sign flips use 0 instead.
constexpr f32 kRoundTrip = 1e-4f;

// 0 trajectory; 1 hips under it; 2 spine; 3 and 4 left and right upper arms under the spine; 5 and
// 6 the hands; 7 and 8 legs under the hips.
ak::RigDesc characterRig() {
  ak::RigDesc r;
  r.parents = {0xFFFFFFFFu, 0, 1, 2, 2, 3, 4, 1, 1};
  return r;
}

// A rotation about +y by `angle`: its axis lies in the X mirror plane.
ak::Vec4 aboutY(f32 angle) { return {0, std::sin(angle / 2), 0, std::cos(angle / 2)}; }

// Builds the mapping most tests here share. Arms, hands and legs are paired, the spine has an
// offset of its own, and the trajectory and hips appear in neither list.
ak::MirrorDesc characterMirror(u32 axis) {
  ak::MirrorDesc d;
  d.axis = axis;
  // The arm offset has to be a unit quaternion: 0.01 + 0.04 + 0.09 = 0.14, so w is the root of
  // 0.86.
  d.pairs = {{3, 4, {0.1f, 0.2f, 0.3f, std::sqrt(1 - 0.14f)}}, {5, 6, ak::kIdentityQuat}, {7, 8, ak::kIdentityQuat}};
  // An offset about an axis in the mirror plane for the spine.
  ak::Vec4 spine = ak::kIdentityQuat;
  // A reflection turns a rotation about an axis in the mirror plane into its inverse, so the
  // offset cancels itself on the second mirroring. The y axis lies in the X and Z planes; for the
  // Y plane the x axis is used, with half of the same 0.4 angle written out.
  if (axis == 0) spine = aboutY(0.4f);
  if (axis == 1) spine = {std::sin(0.2f), 0, 0, std::cos(0.2f)};
  if (axis == 2) spine = aboutY(0.4f);
  d.selfOffsets = {{2, spine}};
  d.eventPairs = {{10, 11}, {20, 21}};
  d.trackPairs = {{100, 101}};
  return d;
}

// Owns a pose harness with the character rig and a located mapping placed in the harness's memory.
// The mapping pointer is therefore good only as long as this object lives.
struct MirrorHarness {
  explicit MirrorHarness(u32 numParams, u32 axis = 0, ak::MirrorDesc desc = {}) : ph(numParams) {
    ph.useRig(characterRig());
    // A description without channel pairs and event pairs counts as "use the default", even if it
    // carries self offsets. With a description of its own, the axis argument has no effect, since
    // the axis comes from the description.
    if (desc.pairs.empty() && desc.eventPairs.empty()) desc = characterMirror(axis);
    const ak::AttribDesc m = ak::MirrorMapping(desc);
    // Locating rewrites the attribute in place, so the built bytes are copied into the harness's
    // memory first and located there.
    u8* mem = ph.h.block(m.bytes.size());
    std::memcpy(mem, m.bytes.data(), m.bytes.size());
    mapping = reinterpret_cast<AttribDataAnimMirroredMapping*>(mem);
    AttribDataAnimMirroredMapping::locate(mapping);
  }
  void mappingInput(u32 index) { ph.h.input(index, mapping, 16); }
  PoseHarness ph;
  AttribDataAnimMirroredMapping* mapping = nullptr;
};

// A seeded local pose of `n` channels, every channel used.
TransformBuffer* randomPose(PoseHarness& ph, u32 index, u32 n, u32 seed) {
  // The seed fixes the generator's sequence, so a failing pose can be produced again.
  TransformBuffer* b = ph.pose(index, n);
  std::mt19937 rng(seed);
  for (u32 i = 0; i < n; ++i) {
    const KNP::Vector3 p = kinettest::randomVec(rng);
    const KNP::Quat q = kinettest::randomQuat(rng);
    *b->getPosQuatChannelPos(i) = {p.x, p.y, p.z, 0};
    *b->getPosQuatChannelQuat(i) = {q.x, q.y, q.z, q.w};
  }
  return b;
}

// Pose mirrors, each in a harness of its own that lives as long as this object, so outputs can
// be mirrored again.
class PoseMirror {
 public:
  // Mirrors a copy of the input and returns the output buffer, or null if the task created none.
  // Channels listed in keep are to pass unmirrored. The result lives in the new harness, so it can
  // be used as the input of another call on the same object.
  TransformBuffer* operator()(u32 axis, const TransformBuffer& in, std::vector<u32> keep,
                              const ak::MirrorDesc* desc = nullptr) {
    using S = TaskSlots::MirrorTransforms;
    // Holding the harnesses by pointer keeps them in place when the vector grows, so buffers
    // returned by earlier calls stay valid.
    m_runs.push_back(std::make_unique<MirrorHarness>(S::Count, axis, desc ? *desc : ak::MirrorDesc{}));
    MirrorHarness& h = *m_runs.back();
    h.ph.rigInput(S::Rig);
    h.mappingInput(S::Mapping);
    h.ph.list(S::Channels, keep);
    TransformBuffer* copy = h.ph.pose(S::In, in.getNumChannels());
    for (u32 i = 0; i < in.getNumChannels(); ++i) {
      *copy->getPosQuatChannelPos(i) = *in.getPosQuatChannelPos(i);
      *copy->getPosQuatChannelQuat(i) = *in.getPosQuatChannelQuat(i);
      // The new pose starts with its channels marked used, so it is enough to clear the bits that
      // the input lacks.
      if (!in.getUsedFlags()->isBitSet(i)) copy->getUsedFlags()->clearBit(i);
    }
    // The full flag is stored apart from the used bits and has to be brought up to date after they
    // change.
    copy->calculateFullFlag();
    h.ph.bufferOut(S::Out, in.getNumChannels());
    h.ph.h.run(TaskMirrorTransforms);
    return h.ph.h.created(S::Out) ? h.ph.out(S::Out) : nullptr;
  }

 private:
  std::vector<std::unique_ptr<MirrorHarness>> m_runs;
};

// Gives the channel's position after its parents' transforms are applied. The accumulated buffer
// is temporary, so the position is returned by value.
Vector4f objectPos(const TransformBuffer& local, const AnimRigDef* rig, u32 channel) {
  kinettest::OwnedBuffer obj(local.getNumChannels());
  TransformBuffer::accumulateToObjectSpace(obj.b, &local, rig);
  return obj.pos(channel);
}

TEST(CoreMirrorTasks, MirroringTwiceGivesThePoseBackOnEveryAxis) {
  for (u32 axis = 0; axis < 3; ++axis) {
    PoseMirror mirrorPose;
    // This harness is here for its rig and for the memory of the input pose; its own mapping takes
    // no part in the mirroring.
    MirrorHarness base(1, axis);
    const TransformBuffer* in = randomPose(base.ph, 0, 9, 7 + axis);
    TransformBuffer* once = mirrorPose(axis, *in, {});
    ASSERT_NE(once, nullptr);
    TransformBuffer* twice = mirrorPose(axis, *once, {});
    ASSERT_NE(twice, nullptr);
    EXPECT_TRUE(twice->isFull());
    for (u32 i = 0; i < 9; ++i) {
      EXPECT_TRUE(kinettest::near4(*twice->getPosQuatChannelPos(i), *in->getPosQuatChannelPos(i), kRoundTrip))
          << "axis " << axis << " channel " << i;
      // Rotations are compared as rotations and not by component, because q and -q turn a vector
      // the same way.
      EXPECT_TRUE(kinettest::sameRotation(kinettest::asQuat(*twice->getPosQuatChannelQuat(i)),
                                          kinettest::asQuat(*in->getPosQuatChannelQuat(i)), kRoundTrip))
          << "axis " << axis << " channel " << i;
    }
  }
}

TEST(CoreMirrorTasks, LeftLandsOnTheReflectedRightAndKeptChannelsStay) {
  PoseMirror mirrorPose;
  MirrorHarness base(1, 0);
  TransformBuffer* in = randomPose(base.ph, 0, 9, 3);
  // Keeping channel 6 does not disturb channel 5: the left hand hangs from 0, 1, 2 and 3, and all
  // of these are mirrored. Had one of them been kept, the object-space comparison below would no
  // longer hold.
  TransformBuffer* out = mirrorPose(0, *in, {6});
  ASSERT_NE(out, nullptr);
  const AnimRigDef* rig = base.ph.rig();
  // The left hand (5) goes where the right hand (6) was, reflected in x.
  const Vector4f before = objectPos(*in, rig, 6);
  const Vector4f after = objectPos(*out, rig, 5);
  // Reflection in the X plane changes the sign of x and leaves y and z alone. The comparison is
  // made in object space because local values also carry the pair offsets.
  EXPECT_NEAR(after.x, -before.x, kRoundTrip);
  EXPECT_NEAR(after.y, before.y, kRoundTrip);
  EXPECT_NEAR(after.z, before.z, kRoundTrip);
  // Channel 6 is kept: its local transform is the input's, unmirrored.
  EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(6), *in->getPosQuatChannelPos(6), 0));
  // The tolerance is 0: a kept channel must be a copy, with no trip through object space that
  // could round it.
  EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelQuat(6), *in->getPosQuatChannelQuat(6), 0));
}

TEST(CoreMirrorTasks, UsedFlagsTravelWithTheirPairsAndUnusedChannelsAreIdentity) {
  PoseMirror mirrorPose;
  MirrorHarness base(1, 0);
  TransformBuffer* in = randomPose(base.ph, 0, 9, 5);
  // The left hand is unused, so after the swap it is the right hand that has no source. Channel 5
  // receives the used right hand, and channel 6 is filled with the identity.
  in->getUsedFlags()->clearBit(5);
  in->calculateFullFlag();
  TransformBuffer* out = mirrorPose(0, *in, {});
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->getUsedFlags()->isBitSet(5));
  EXPECT_FALSE(out->getUsedFlags()->isBitSet(6));
  EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelQuat(6), {0, 0, 0, 1}, 0));
  EXPECT_FALSE(out->isFull());
}

TEST(CoreMirrorTasks, IndicesOutsideTheBufferAndUnknownAxesAreIgnored) {
  PoseMirror mirrorPose;
  MirrorHarness base(1, 0);
  TransformBuffer* in = randomPose(base.ph, 0, 9, 11);
  ak::MirrorDesc hostile = characterMirror(0);
  TransformBuffer* reference = mirrorPose(0, *in, {});
  // The buffer has nine channels, so 99 and 1000 point past its end, and channel 4 is paired with
  // itself though it already has a partner. None of these entries may change the result, nor may
  // the out-of-range channels in the keep list.
  hostile.pairs.push_back({2, 99, ak::kIdentityQuat});
  hostile.pairs.push_back({4, 4, ak::kIdentityQuat});
  hostile.selfOffsets.push_back({1000, aboutY(1.0f)});
  TransformBuffer* out = mirrorPose(0, *in, {99, 12345}, &hostile);
  ASSERT_NE(out, nullptr);
  for (u32 i = 0; i < 9; ++i)
    EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(i), *reference->getPosQuatChannelPos(i), 1e-6f)) << i;
  // An axis the mapping cannot name: the pose passes unmirrored.
  ak::MirrorDesc noAxis = characterMirror(0);
  // The mirror planes are numbered 0 to 2. The copy must match the input exactly, which also shows
  // that the pair swaps are skipped and not just the sign changes.
  noAxis.axis = 7;
  TransformBuffer* copy = mirrorPose(0, *in, {}, &noAxis);
  ASSERT_NE(copy, nullptr);
  for (u32 i = 0; i < 9; ++i) EXPECT_TRUE(kinettest::near4(*copy->getPosQuatChannelPos(i), *in->getPosQuatChannelPos(i), 0));
}

// --- trajectory deltas ---

AttribDataTrajectoryDeltaTransform* delta(TaskHarness& h, u32 index, Vector4f att, Vector4f pos, u8 filtered) {
  // Places a delta attribute in harness memory, with the reference count and type set by hand, and
  // installs it as a task input.
  auto* a = reinterpret_cast<AttribDataTrajectoryDeltaTransform*>(h.block(64));
  a->setRefCountAndType(0, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  a->m_deltaAtt = att, a->m_deltaPos = pos, a->m_filteredOut = filtered;
  h.input(index, a, 64);
  return a;
}

// A reflection negates the position along the mirror axis. For a rotation it is the other way
// round: the component along the axis stays and the other two change sign. For axis 0, position
// (1, 2, 3) becomes (-1, 2, 3), while the rotation keeps x and negates y and z.
TEST(CoreMirrorTasks, DeltaTableByAxis) {
  using S = TaskSlots::MirrorDelta;
  // The last component makes the quaternion unit length: 1 - 0.14 = 0.86, whose root is about
  // 0.927362. Expected values are compared with tolerance 0, since only signs change.
  const Vector4f att{0.1f, 0.2f, 0.3f, 0.927362f}, pos{1, 2, 3, 0};
  struct Case {
    u32 axis;
    Vector4f att, pos;
  };
  const Case cases[] = {{0, {0.1f, -0.2f, -0.3f, 0.927362f}, {-1, 2, 3, 0}},
                        {1, {-0.1f, 0.2f, -0.3f, 0.927362f}, {1, -2, 3, 0}},
                        {2, {-0.1f, -0.2f, 0.3f, 0.927362f}, {1, 2, -3, 0}}};
  for (const Case& c : cases) {
    MirrorHarness m(S::Count, c.axis);
    m.mappingInput(S::Mapping);
    // The keep list names an arm and not channel 0, so the trajectory delta must still be
    // mirrored.
    m.ph.list(S::Channels, {3});
    m.ph.rigInput(S::Rig);
    delta(m.ph.h, S::In, att, pos, 0);
    m.ph.h.output(S::Out, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, 64);
    m.ph.h.run(TaskMirrorTrajectoryDelta);
    auto* out = m.ph.h.out<AttribDataTrajectoryDeltaTransform>(S::Out);
    EXPECT_TRUE(kinettest::near4(out->m_deltaAtt, c.att, 0)) << c.axis;
    EXPECT_TRUE(kinettest::near4(out->m_deltaPos, c.pos, 0)) << c.axis;
    EXPECT_EQ(out->m_filteredOut, 0);
  }
  // Filtered out: identity with the byte set. The trajectory channel kept: copied unchanged.
  for (bool filtered : {true, false}) {
    MirrorHarness m(S::Count, 0);
    m.mappingInput(S::Mapping);
    // The filtered case has an empty keep list, so its identity result comes from the filter byte.
    // The other case lists channel 0, which turns mirroring off for the trajectory.
    m.ph.list(S::Channels, filtered ? std::vector<u32>{} : std::vector<u32>{0});
    m.ph.rigInput(S::Rig);
    delta(m.ph.h, S::In, att, pos, filtered ? 1 : 0);
    m.ph.h.output(S::Out, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, 64);
    m.ph.h.run(TaskMirrorTrajectoryDelta);
    auto* out = m.ph.h.out<AttribDataTrajectoryDeltaTransform>(S::Out);
    EXPECT_TRUE(kinettest::near4(out->m_deltaAtt, filtered ? Vector4f{0, 0, 0, 1} : att, 0));
    EXPECT_TRUE(kinettest::near4(out->m_deltaPos, filtered ? Vector4f{0, 0, 0, 0} : pos, 0));
    EXPECT_EQ(out->m_filteredOut, filtered ? 1 : 0);
  }
}

TEST(CoreMirrorTasks, TrajectoryDeltaBufferMirrorsChannelZeroAsADelta) {
  using S = TaskSlots::MirrorDelta;
  // With channel 0 used, the result matches the axis 0 row of the delta table. Unused, it must
  // come out as the identity with its flag still clear.
  for (bool channel0Used : {true, false}) {
    MirrorHarness m(S::Count, 0);
    m.mappingInput(S::Mapping);
    m.ph.list(S::Channels, {});
    m.ph.rigInput(S::Rig);
    TransformBuffer* in = randomPose(m.ph, S::In, 9, 21);
    *in->getPosQuatChannelPos(0) = {1, 2, 3, 0};
    *in->getPosQuatChannelQuat(0) = {0.1f, 0.2f, 0.3f, 0.927362f};
    // The comma puts both steps under the if, so the full flag is recalculated exactly when the
    // bit was cleared.
    if (!channel0Used) in->getUsedFlags()->clearBit(0), in->calculateFullFlag();
    m.ph.bufferOut(S::Out, 9);
    m.ph.h.run(TaskMirrorTrajectoryDeltaAndTransforms);
    ASSERT_TRUE(m.ph.h.created(S::Out));
    TransformBuffer* out = m.ph.out(S::Out);
    EXPECT_EQ(out->getUsedFlags()->isBitSet(0), channel0Used);
    EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelPos(0), channel0Used ? Vector4f{-1, 2, 3, 0} : Vector4f{0, 0, 0, 0}, 0));
    EXPECT_TRUE(kinettest::near4(*out->getPosQuatChannelQuat(0),
                                 channel0Used ? Vector4f{0.1f, -0.2f, -0.3f, 0.927362f} : Vector4f{0, 0, 0, 1}, 0));
  }
}

// --- events, sync tracks and duration sets ---

TEST(CoreMirrorTasks, SampledEventsTakeTheirPartnersAndComeBack) {
  using S = TaskSlots::MirrorSampledEvents;
  MirrorHarness m(S::Count);
  m.mappingInput(S::Mapping);
  // Each discrete event lists track runtime ID, track user data, event user data and weight. Curve
  // events carry a value before the weight.
  AttribDataSampledEventsBuffer* in =
      m.ph.h.events(S::In, {{1, 100, 10, 1.0f}, {2, 7, 21, 0.5f}}, {{3, 101, 20, 0.25f, 1.0f}});
  m.ph.h.eventsOutput(S::Out);
  m.ph.h.run(TaskMirrorSampledEvents);
  ASSERT_TRUE(m.ph.h.created(S::Out));
  auto* out = m.ph.h.out<AttribDataSampledEventsBuffer>(S::Out);
  ASSERT_EQ(out->m_discreteBuffer->m_numTriggeredEvents, 2u);
  // Track 100 becomes 101 and event 10 becomes 11. In the second event, track 7 has no partner and
  // stays, while event 21 becomes 20.
  EXPECT_EQ(out->m_discreteBuffer->m_triggeredEvents[0].m_sourceTrackUserData, 101u);
  EXPECT_EQ(out->m_discreteBuffer->m_triggeredEvents[0].m_sourceEventUserData, 11u);
  EXPECT_EQ(out->m_discreteBuffer->m_triggeredEvents[1].m_sourceTrackUserData, 7u);
  EXPECT_EQ(out->m_discreteBuffer->m_triggeredEvents[1].m_sourceEventUserData, 20u);
  ASSERT_EQ(out->m_curveBuffer->m_numSampledEvents, 1u);
  EXPECT_EQ(out->m_curveBuffer->m_sampledEvents[0].m_sourceTrackUserData, 100u);
  EXPECT_EQ(out->m_curveBuffer->m_sampledEvents[0].m_sourceEventUserData, 21u);
  // And back.
  MirrorHarness back(S::Count);
  back.mappingInput(S::Mapping);
  // The first run's output is used directly as input, so the first harness must outlive this run.
  back.ph.h.input(S::In, out, 0);
  back.ph.h.eventsOutput(S::Out);
  back.ph.h.run(TaskMirrorSampledEvents);
  auto* twice = back.ph.h.out<AttribDataSampledEventsBuffer>(S::Out);
  // Partners are exchanged in both directions (10 to 11, then 11 to 10), so the second pass has to
  // restore the ids of the original events.
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(twice->m_discreteBuffer->m_triggeredEvents[i].m_sourceTrackUserData,
              in->m_discreteBuffer->m_triggeredEvents[i].m_sourceTrackUserData);
    EXPECT_EQ(twice->m_discreteBuffer->m_triggeredEvents[i].m_sourceEventUserData,
              in->m_discreteBuffer->m_triggeredEvents[i].m_sourceEventUserData);
  }
}

TEST(CoreMirrorTasks, SampledEventsWithDurationEventsAreSampledThenMirrored) {
  using S = TaskSlots::MirrorSampledAndDuration;
  MirrorHarness m(S::Count);
  m.mappingInput(S::Mapping);
  m.ph.h.events(S::In, {{1, 100, 10, 1.0f}});
  // One duration track (user data 100) with an event of user data 20 over sync events 0 to 2.
  m.ph.h.durationSet(S::DurationSet, {{5, 100, 4, {{20, 0.0f, 2.0f}}}});
  m.ph.h.track(S::SyncTrack, {0.0f, 0.25f, 0.5f, 0.75f});
  auto* fraction = reinterpret_cast<AttribDataPlaybackPos*>(m.ph.h.block(48));
  fraction->setRefCountAndType(0, ATTRIB_TYPE_PLAYBACK_POS);
  // Event 0 of the sync track covers 0 to 0.25, so the step from 0.1 to 0.2 stays inside it. The
  // duration event spans sync events 0 to 2 and is therefore active during the step.
  fraction->m_previousPosReal = 0.1f;
  fraction->m_currentPosReal = 0.2f;
  m.ph.h.input(S::FractionPos, fraction, 48);
  m.ph.h.eventsOutput(S::Out);
  m.ph.h.run(TaskMirrorSampledAndSampleDurationEvents);  // loop absent: on
  ASSERT_TRUE(m.ph.h.created(S::Out));
  auto* out = m.ph.h.out<AttribDataSampledEventsBuffer>(S::Out);
  ASSERT_EQ(out->m_discreteBuffer->m_numTriggeredEvents, 1u);
  EXPECT_EQ(out->m_discreteBuffer->m_triggeredEvents[0].m_sourceEventUserData, 11u);
  // The sampled duration event arrives as a curve event, already mirrored: track 100 became 101
  // and event 20 became 21. The discrete event is still there beside it.
  ASSERT_EQ(out->m_curveBuffer->m_numSampledEvents, 1u);
  EXPECT_EQ(out->m_curveBuffer->m_sampledEvents[0].m_sourceTrackUserData, 101u);
  EXPECT_EQ(out->m_curveBuffer->m_sampledEvents[0].m_sourceEventUserData, 21u);
}

TEST(CoreMirrorTasks, SyncTrackUserDataAndWrappedStart) {
  using S = TaskSlots::MirrorSyncTrack;
  MirrorHarness m(S::Count);
  m.mappingInput(S::Mapping);
  SyncEventTrack& in = m.ph.h.track(S::Track, {0.0f, 0.25f, 0.5f, 0.75f}, 2.0f, 0);
  // Three of the four events get user data here; the last keeps the value 3 that it had from the
  // harness. 10 and 21 have partners, 5 and 3 do not.
  in.getEvent(0).m_userData = 10;
  in.getEvent(1).m_userData = 21;
  in.getEvent(2).m_userData = 5;
  m.ph.h.i32Value(S::Offset, -1);
  m.ph.h.output(S::Out, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
  m.ph.h.run(TaskMirrorSyncEventsAndOffset);
  ASSERT_TRUE(m.ph.h.created(S::Out));
  const SyncEventTrack& out = m.ph.h.out<AttribDataSyncEventTrack>(S::Out)->m_syncEventTrack;
  EXPECT_EQ(out.getStartEventIndex(), 3u);  // 0 - 1 wrapped over four events
  EXPECT_EQ(out.getEvent(0).m_userData, 11u);
  EXPECT_EQ(out.getEvent(1).m_userData, 20u);
  EXPECT_EQ(out.getEvent(2).m_userData, 5u);
  EXPECT_EQ(out.getEvent(3).m_userData, 3u);
  // Mirroring exchanges ids and moves the start event. Duration and event times stay as they were.
  EXPECT_EQ(out.getDuration(), 2.0f);
  EXPECT_EQ(out.getEvent(2).m_startTime, 0.5f);
}

TEST(CoreMirrorTasks, DurationSetTracksAndEventsTakeTheirPartners) {
  using S = TaskSlots::MirrorDurationSet;
  MirrorHarness m(S::Count);
  m.mappingInput(S::Mapping);
  // The first track has a partner (100 to 101) and holds two events with partners and one without.
  // The second has no partner for 9, yet its event 11 must still become 10.
  m.ph.h.durationSet(S::In, {{5, 100, 4, {{20, 0.0f, 1.0f}, {10, 2.0f, 1.0f}, {3, 3.0f, 0.5f}}}, {6, 9, 4, {{11, 1.0f, 1.0f}}}});
  m.ph.h.setOutput(S::Out);
  m.ph.h.run(TaskMirrorDurationEvents);
  ASSERT_TRUE(m.ph.h.created(S::Out));
  const DurationEventTrackSet& out = m.ph.h.out<AttribDataDurationEventTrackSet>(S::Out)->m_set;
  ASSERT_EQ(out.m_numTracks, 2u);
  // The runtime ID names the track itself and is left alone; the user data is what takes the
  // partner's value.
  EXPECT_EQ(out.m_tracks[0].m_runtimeID, 5u);
  EXPECT_EQ(out.m_tracks[0].m_userData, 101u);
  EXPECT_EQ(out.m_tracks[1].m_userData, 9u);
  std::vector<u32> ids;
  // A track's events form a chain of indices into the shared pool, so they are reached from m_head
  // through m_next until the invalid index. Walking the chain also checks that the order is kept.
  for (u32 e = out.m_tracks[0].m_head; e != kInvalidEventIndex; e = out.m_pool->m_events[e].m_next)
    ids.push_back(out.m_pool->m_events[e].m_userData);
  EXPECT_EQ(ids, (std::vector<u32>{21, 11, 3}));
  EXPECT_EQ(out.m_pool->m_events[out.m_tracks[1].m_head].m_userData, 10u);
}

}  // namespace
