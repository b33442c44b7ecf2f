// Sampling tasks run from the task table on hand-built parameter records: every format's three
// tasks against the format's own sampler and a double-precision delta; the missing-source report
// and pose; clips and maps that do not fit; loop, backwards, identity and override cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kinet/krAnimSampleTasks.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/task_param_record.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
using namespace kinettest;
using KR::Vector4f;

// The tasks work in single precision and the reference in double, so deltas get this margin;
// sampled poses are compared with a tolerance of zero instead.
constexpr f32 kDeltaTolerance = 2e-5f;

// One row ties a format to its three task ids. The ids run in blocks of four, so a format's delta
// task is its transforms id plus 4 and its combined task plus 8: asa has 2, 6 and 10. withRig
// means the task's record has one more slot, which moves the transforms output from index 2 to 3
// and makes the combined record 5 long, not 4.
struct FormatRow {
  const char* name;
  u8 type;
  an::EncodedClip (*encode)(const an::ClipDesc&);
  u32 transformsTask, deltaTask, bothTask;
  bool withRig;
};

// These wrappers fix each encoder's options so that all four share the one signature the row's
// function pointer needs.
an::EncodedClip encodeAsa(const an::ClipDesc& c) { return an::EncodeASA(c, {8, 3}); }
an::EncodedClip encodeMba(const an::ClipDesc& c) { return an::EncodeMBA(c, {8}); }
an::EncodedClip encodeNsa(const an::ClipDesc& c) { return an::EncodeNSA(c, {8, 3}); }
an::EncodedClip encodeQsa(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.framesPerSection = 8;
  return an::EncodeQSA(c, o);
}

const FormatRow kFormats[] = {
    {"asa", KR::ANIM_FORMAT_ASA, encodeAsa, 2, 6, 10, false},
    {"mba", KR::ANIM_FORMAT_MBA, encodeMba, 3, 7, 11, false},
    {"nsa", KR::ANIM_FORMAT_NSA, encodeNsa, 4, 8, 12, false},
    {"qsa", KR::ANIM_FORMAT_QSA, encodeQsa, 5, 9, 13, true},
};

// 25 frames make 24 intervals, 0.8 s at 30 frames a second, so the sample times used below, at
// most 0.7, stay inside the clip.
constexpr u32 kChannels = 9, kFrames = 25;
constexpr f32 kFrequency = 30;

// Owns the encoded clip and the rig map that a parameter record points into, so a Source must
// outlive every record it fills. The map has one channel more than the clip by default, because
// rig channel 0 is kept for the trajectory.
struct Source {
  ak::AlignedBlob clip;
  ak::AlignedBlob map;
  u8 type;
  Source(const FormatRow& row, bool withTrajectory, u32 mapChannels = kChannels + 1)
      : clip(row.encode(an::MakeTestClip(kChannels, kFrames, kFrequency, 5, withTrajectory)).bytes),
        map(an::RigToAnimMap(an::IdentityMapDesc(mapChannels))),
        type(row.type) {
    // Validation sees the raw bytes before locate works on them, and both come before any call
    // through the clip's function table. These are EXPECT checks because gtest's fatal assertions
    // cannot be used in a constructor.
    EXPECT_TRUE(KR::validateAnimSource(type, clip.data(), clip.size()));
    EXPECT_TRUE(KR::Manager::getInstance().findAnimationFormat(type)->locate(clip.data()));
  }
  const KR::AnimSourceBase* anim() const { return reinterpret_cast<const KR::AnimSourceBase*>(clip.data()); }
  const KR::RigToAnimMap* rigMap() const { return reinterpret_cast<const KR::RigToAnimMap*>(map.data()); }
  // Stores raw pointers to this object's blobs, so replacing the map afterwards would leave the
  // attribute pointing at the old one. With loaded false only the clip pointer is null; the map
  // and the id stay, as the missing-source case needs.
  void fill(KR::AttribDataSourceAnim* a, bool loaded = true) const {
    a->m_anim = loaded ? const_cast<KR::AnimSourceBase*>(anim()) : nullptr;
    a->m_rigToAnimMap = rigMap();
    a->m_animID = 0x2A;
    // The end transforms are hand-picked, not read from the clip, so a looped delta comes out
    // right only if the task takes them from this attribute. Both rotations are of unit length:
    // 0.2 squared plus 0.9797959 squared is 1.
    a->m_trajectoryAtStart = {{0.5f, 0, 1, 0}, {0, 0.38268343f, 0, 0.92387953f}};
    a->m_trajectoryAtEnd = {{3, 0.25f, -2, 0}, {0.2f, 0, 0, 0.9797959f}};
  }
};

// Double-precision references for the delta.
struct DQ {
  // Holds a quaternion, or a vector when w is 0.
  double x, y, z, w;
};
DQ dq(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
// The Hamilton product: rotating by mul(a, b) rotates by b first and then by a.
DQ mul(const DQ& a, const DQ& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// This is the inverse only for a quaternion of unit length, which is what motion relies on.
DQ conj(const DQ& q) { return {-q.x, -q.y, -q.z, q.w}; }
// v rotated by q as (2w^2 - 1)v + 2(u.v)u + 2w(u x v): for the sampled orientations, which
// are unit only to the slerp's tolerance, this is the form whose scale the runtime shares.
DQ rotate(const DQ& q, const DQ& v) {
  // A quarter turn about z, q = (0, 0, 0.7071, 0.7071), applied to (1, 0, 0) gives k = 0, d = 0
  // and c = (0, 0.7071, 0), so the result is (0, 1, 0).
  const double k = 2 * q.w * q.w - 1, d = 2 * (q.x * v.x + q.y * v.y + q.z * v.z);
  const DQ c{q.y * v.z - q.z * v.y, q.z * v.x - q.x * v.z, q.x * v.y - q.y * v.x, 0};
  return {k * v.x + d * q.x + 2 * q.w * c.x, k * v.y + d * q.y + 2 * q.w * c.y, k * v.z + d * q.z + 2 * q.w * c.z, 0};
}
// Expresses the step from pose 0 to pose 1 in the frame of pose 0: the world offset is turned back
// by q0, and att is chosen so that q0 times att gives q1. The components are widened to double
// before the subtraction, so no single-precision rounding enters there.
void motion(const Vector4f& p0, const Vector4f& q0, const Vector4f& p1, const Vector4f& q1, DQ& att, DQ& pos) {
  pos = rotate(conj(dq(q0)), {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z, 0});
  att = mul(conj(dq(q0)), dq(q1));
}
// Compares component by component, so q and -q fail against each other although they are the same
// rotation. The fourth component counts too, which holds a delta position's w to 0.
void expectNear(const Vector4f& got, const DQ& want, f32 tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
  EXPECT_NEAR(got.w, want.w, tol) << what;
}

// Every TEST_P below runs once for each row of kFormats. SetUp starts the runtime first because fn
// looks tasks up in its table, and the byte helpers size the output slots that the tasks create
// attributes in.
class SampleTasksTest : public ::testing::TestWithParam<FormatRow> {
 protected:
  void SetUp() override { startRuntime(); }
  static KR::TaskFn fn(u32 id) { return KR::getTaskTableFunction(id); }
  static u64 bufferBytes(u32 n) { return KR::AttribDataTransformBuffer::getMemoryRequirements(n).size; }
  static u64 deltaBytes() { return KR::AttribDataTrajectoryDeltaTransform::getMemoryRequirements().size; }
};

// The format's sampler on a buffer of its own, the reference for every task.
void referencePose(const Source& s, f32 time, OwnedBuffer& out) {
  // Goes through the same function table the clip carries, so a comparison checks what the task
  // adds around the sampler, such as reading the time and creating the output, and not the
  // decoding itself.
  s.anim()->m_functionTable->sampleTransforms(s.anim(), time, nullptr, s.rigMap(), 0, nullptr, out.b, nullptr);
}
// Comparison starts at channel from; the combined task passes 1 because its channel 0 holds the
// delta. A failed ASSERT here leaves only this helper, and the calling test goes on.
void expectSamePose(const KR::TransformBuffer* got, const OwnedBuffer& want, u32 from) {
  ASSERT_EQ(got->getNumChannels(), want->getNumChannels());
  // The bound is rounded up to a multiple of four, so padding slots are compared as well: 10
  // channels give 13 / 4 * 4 = 12, which adds slots 10 and 11.
  for (u32 i = from; i < (got->getNumChannels() + 3) / 4 * 4; ++i) {
    // A sampled position's fourth component is not part of the pose.
    const Vector4f& p = *got->getPosQuatChannelPos(i);
    EXPECT_TRUE(near4({p.x, p.y, p.z, 0}, {want.pos(i).x, want.pos(i).y, want.pos(i).z, 0}, 0)) << "channel " << i;
    EXPECT_TRUE(near4(*got->getPosQuatChannelQuat(i), want.att(i), 0)) << "channel " << i;
  }
}

TEST_P(SampleTasksTest, SampleTransformsMatchesTheFormatsSampler) {
  const FormatRow& row = GetParam();
  Source s(row, true);
  // Slot 0 is the playback position and slot 1 the source; the output comes next, or one later for
  // a format with a rig slot.
  const u32 outIndex = row.withRig ? 3 : 2;
  ParamRecord p(outIndex + 1);
  auto* pos = p.input<KR::AttribDataPlaybackPos>(0, KR::ATTRIB_TYPE_PLAYBACK_POS);
  s.fill(p.input<KR::AttribDataSourceAnim>(1, KR::ATTRIB_TYPE_SOURCE_ANIM));
  p.output(outIndex, bufferBytes(kChannels + 1));
  pos->m_currentPosAdj = 0.41f;
  fn(row.transformsTask)(p.get());
  ASSERT_EQ(p.attrib(outIndex)->getType(), KR::ATTRIB_TYPE_TRANSFORM_BUFFER);
  // The output slot starts without an attribute; the task that creates it must also clear this
  // flag.
  EXPECT_EQ(p[outIndex].m_taskParamFlags & KR::TPARAM_FLAG_NEEDS_CREATE, 0u);
  OwnedBuffer want(kChannels + 1);
  referencePose(s, 0.41f, want);
  expectSamePose(p.buffer(outIndex), want, 0);
  EXPECT_TRUE(p.buffer(outIndex)->isFull());
}

TEST_P(SampleTasksTest, AnUnloadedSourceReportsOnceAndGivesTheMapsIdentityPose) {
  const FormatRow& row = GetParam();
  Source s(row, true);
  const u32 outIndex = row.withRig ? 3 : 2;
  ParamRecord p(outIndex + 1);
  auto* pos = p.input<KR::AttribDataPlaybackPos>(0, KR::ATTRIB_TYPE_PLAYBACK_POS);
  pos->m_currentPosAdj = 0.25f;
  pos->m_currentPosReal = 0.5f;
  pos->m_delta = 0.125f;
  // A map of fewer channels than the rig: only its channels end up used.
  s.map = ak::AlignedBlob(an::RigToAnimMap({kChannels + 1, {{1, 0}, {2, 1}, {5, 4}}}));
  // The attribute is filled after the map is replaced because fill stores the map's address.
  s.fill(p.input<KR::AttribDataSourceAnim>(1, KR::ATTRIB_TYPE_SOURCE_ANIM), false);
  p.output(outIndex, bufferBytes(kChannels + 1));
  DebugCapture capture;
  fn(row.transformsTask)(p.get());
  ASSERT_EQ(capture.lines().size(), 1u);
  // The path is matched literally, mixed slashes and number included, so it is part of the
  // expected report text.
  EXPECT_NE(capture.lines()[0].find("kinet\\SDK\\core\\include\\kinet/krAnimSampleTasks(58)"), std::string::npos)
      << capture.lines()[0];
  // The id is the 0x2A set by fill, printed as eight hex digits; the map's own id is left
  // unchecked.
  EXPECT_NE(capture.lines()[0].find("ERROR!! assetId = 0000002a, rigToAnimMapAssetId = "), std::string::npos);
  EXPECT_NE(capture.lines()[0].find("m_currentPosAdj = 0.250000, m_currentPosReal = 0.500000, m_delta = 0.125000"),
            std::string::npos);
  const KR::TransformBuffer* out = p.buffer(outIndex);
  EXPECT_TRUE(near4(*out->getPosQuatChannelQuat(0), {0, 0, 0, 1}, 0));
  // The first number of each map pair is the rig channel, so 1, 2 and 5 are marked; channel 0 is
  // marked as well without being in the map. Four used channels out of ten leave the buffer not
  // full.
  for (u32 i = 0; i < out->getNumChannels(); ++i)
    EXPECT_EQ(out->getUsedFlags()->isBitSet(i), i == 0 || i == 1 || i == 2 || i == 5) << i;
  EXPECT_FALSE(out->isFull());
}

TEST_P(SampleTasksTest, AMapThatDoesNotFitTheClipLogsOneLineAndGivesTheMissingPose) {
  const FormatRow& row = GetParam();
  Source s(row, true);
  // The map names animation channels past the clip's.
  s.map = ak::AlignedBlob(an::RigToAnimMap(an::IdentityMapDesc(kChannels + 5)));
  const u32 outIndex = row.withRig ? 3 : 2;
  ParamRecord p(outIndex + 1);
  p.input<KR::AttribDataPlaybackPos>(0, KR::ATTRIB_TYPE_PLAYBACK_POS)->m_currentPosAdj = 0.2f;
  s.fill(p.input<KR::AttribDataSourceAnim>(1, KR::ATTRIB_TYPE_SOURCE_ANIM));
  // The buffer is sized for the map's 14 channels, not the clip's, since the missing pose takes
  // its channel count from the map.
  p.output(outIndex, bufferBytes(kChannels + 5));
  DebugCapture capture;
  fn(row.transformsTask)(p.get());
  EXPECT_EQ(capture.lines().size(), 1u);
  // One line is logged but without this marker, which tells a map that does not fit apart from a
  // source that is not loaded.
  EXPECT_EQ(capture.count("ERROR!!"), 0u);
  const KR::TransformBuffer* out = p.buffer(outIndex);
  ASSERT_EQ(out->getNumChannels(), kChannels + 5);
  EXPECT_TRUE(near4(*out->getPosQuatChannelQuat(0), {0, 0, 0, 1}, 0));
  EXPECT_TRUE(out->isFull());  // the identity map marks every channel
}

// previous and current are the two playback times; identity is passed on as m_setWithAbs and
// outranks looped, as the last case checks.
struct DeltaCase {
  const char* what;
  f32 previous, current;
  bool looped, backwards, identity;
};
// In the backwards loop, time runs from 0.05 down to the clip's start and then from its end down
// to 0.7, so current is the larger of the two.
const DeltaCase kDeltaCases[] = {
    {"forward", 0.1f, 0.3f, false, false, false},
    {"standing", 0.3f, 0.3f, false, false, false},
    {"across the loop", 0.7f, 0.05f, true, false, false},
    {"backwards across the loop", 0.05f, 0.7f, true, true, false},
    {"identity requested", 0.1f, 0.6f, false, false, true},
    {"identity across the loop", 0.7f, 0.1f, true, false, true},
};

// What the delta should be for a case, from the trajectory's own samples.
void expectedDelta(const Source& s, const KR::AttribDataSourceAnim& src, const DeltaCase& c, DQ& att, DQ& pos) {
  if (c.identity) {
    att = {0, 0, 0, 1};
    pos = {0, 0, 0, 0};
    return;
  }
  const KR::TrajectorySourceBase* t = s.anim()->m_functionTable->getTrajectorySource(s.anim());
  Vector4f q0, p0, q1, p1;
  // m_sample writes the attitude first and the position second, while motion takes them the other
  // way round.
  t->m_sample(t, c.previous, &q0, &p0);
  t->m_sample(t, c.current, &q1, &p1);
  if (!c.looped) return motion(p0, q0, p1, q1, att, pos);
  // A looped step has two legs: previous to the edge where playback leaves, then the opposite edge
  // to current. Backwards playback leaves at the start and comes back in at the end, so the two
  // edge transforms swap.
  const auto& start = c.backwards ? src.m_trajectoryAtEnd : src.m_trajectoryAtStart;
  const auto& end = c.backwards ? src.m_trajectoryAtStart : src.m_trajectoryAtEnd;
  DQ a0, d0, a1, d1;
  motion(p0, q0, end.pos, end.att, a0, d0);
  motion(start.pos, start.att, p1, q1, a1, d1);
  // The second leg is measured in its own starting frame, so its offset is turned by the first
  // leg's rotation before the two are added; the rotations multiply in the same order.
  const DQ r = rotate(a0, d1);
  pos = {d0.x + r.x, d0.y + r.y, d0.z + r.z, 0};
  att = mul(a0, a1);
}

TEST_P(SampleTasksTest, DeltaTrajectoryCases) {
  const FormatRow& row = GetParam();
  Source s(row, true);
  for (const DeltaCase& c : kDeltaCases) {
    // Each case gets a fresh record, so the task has to create its output every time and no
    // earlier result can pass for a new one.
    ParamRecord p(4);
    p.output(0, deltaBytes());
    auto* src = p.input<KR::AttribDataSourceAnim>(1, KR::ATTRIB_TYPE_SOURCE_ANIM);
    s.fill(src);
    src->m_playBackwards = c.backwards;
    auto* pos = p.input<KR::AttribDataPlaybackPos>(2, KR::ATTRIB_TYPE_PLAYBACK_POS);
    pos->m_previousPosAdj = c.previous;
    pos->m_currentPosAdj = c.current;
    pos->m_setWithAbs = c.identity;
    p.input<KR::AttribDataBool>(3, KR::ATTRIB_TYPE_BOOL)->m_value = c.looped;
    fn(row.deltaTask)(p.get());
    const auto* out = static_cast<const KR::AttribDataTrajectoryDeltaTransform*>(p.attrib(0));
    ASSERT_EQ(out->getType(), KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM) << c.what;
    EXPECT_EQ(out->m_filteredOut, 0) << c.what;
    DQ att, dpos;
    expectedDelta(s, *src, c, att, dpos);
    expectNear(out->m_deltaAtt, att, kDeltaTolerance, c.what);
    expectNear(out->m_deltaPos, dpos, kDeltaTolerance, c.what);

    // The combined task: the same delta in channel 0, the pose from the sampler elsewhere.
    const u32 n = row.withRig ? 5 : 4;
    ParamRecord b(n);
    b.output(0, bufferBytes(kChannels + 1));
    // The combined task reads source, position and loop flag from the same slots 1 to 3, so the
    // delta record's entries are reused and only slot 0 differs: a pose buffer in place of a
    // delta.
    b[1] = p[1];
    b[2] = p[2];
    b[3] = p[3];
    fn(row.bothTask)(b.get());
    const KR::TransformBuffer* buf = b.buffer(0);
    expectNear(*buf->getPosQuatChannelQuat(0), att, kDeltaTolerance, c.what);
    expectNear(*buf->getPosQuatChannelPos(0), dpos, kDeltaTolerance, c.what);
    EXPECT_TRUE(buf->getUsedFlags()->isBitSet(0));
    OwnedBuffer want(kChannels + 1);
    // The pose belongs to the current time alone; the previous time matters only to the delta.
    referencePose(s, c.current, want);
    expectSamePose(buf, want, 1);
  }
}

TEST_P(SampleTasksTest, WithoutATrajectoryTheDeltaIsFilteredOutAndChannelZeroUnused) {
  const FormatRow& row = GetParam();
  Source s(row, false);
  // A format that still returns a trajectory for a clip made without one has nothing to filter
  // out, so the expectations below would not apply to it.
  if (s.anim()->m_functionTable->getTrajectorySource(s.anim()) != nullptr) GTEST_SKIP() << "format keeps a trajectory";
  ParamRecord p(4);
  p.output(0, deltaBytes());
  s.fill(p.input<KR::AttribDataSourceAnim>(1, KR::ATTRIB_TYPE_SOURCE_ANIM));
  auto* pos = p.input<KR::AttribDataPlaybackPos>(2, KR::ATTRIB_TYPE_PLAYBACK_POS);
  pos->m_previousPosAdj = 0.1f;
  pos->m_currentPosAdj = 0.2f;
  p.input<KR::AttribDataBool>(3, KR::ATTRIB_TYPE_BOOL);
  fn(row.deltaTask)(p.get());
  const auto* out = static_cast<const KR::AttribDataTrajectoryDeltaTransform*>(p.attrib(0));
  // Besides the flag, the delta itself must hold identity, so a reader that ignores the flag still
  // sees no motion.
  EXPECT_EQ(out->m_filteredOut, 1);
  EXPECT_TRUE(near4(out->m_deltaAtt, {0, 0, 0, 1}, 0));
  EXPECT_TRUE(near4(out->m_deltaPos, {0, 0, 0, 0}, 0));

  // The combined task fills a buffer that already exists and leaves channel 0 unused.
  ParamRecord b(row.withRig ? 5 : 4);
  // Slot 0 is set up as an input here, so the attribute already exists and the task must write
  // into this buffer; the checks therefore read existing directly.
  OwnedBuffer existing(kChannels + 1);
  auto* attrib = b.input<KR::AttribDataTransformBuffer>(0, KR::ATTRIB_TYPE_TRANSFORM_BUFFER);
  attrib->m_transformBuffer = existing.b;
  b[1] = p[1];
  b[2] = p[2];
  b[3] = p[3];
  fn(row.bothTask)(b.get());
  EXPECT_FALSE(existing->getUsedFlags()->isBitSet(0));
  EXPECT_TRUE(existing->getUsedFlags()->isBitSet(1));
  // One unused channel is enough to make the buffer not full, even with the mapped channels
  // marked.
  EXPECT_FALSE(existing->isFull());
  // The unused channel still holds a valid identity rotation, not whatever was in memory.
  EXPECT_TRUE(near4(existing.att(0), {0, 0, 0, 1}, 0));
}

TEST_P(SampleTasksTest, OverriddenChannelsTakeTheRecordsTransformsMirrored) {
  const FormatRow& row = GetParam();
  Source s(row, true);
  const u32 outIndex = row.withRig ? 3 : 2;
  ParamRecord p(outIndex + 1);
  p.input<KR::AttribDataPlaybackPos>(0, KR::ATTRIB_TYPE_PLAYBACK_POS)->m_currentPosAdj = 0.3f;
  s.fill(p.input<KR::AttribDataSourceAnim>(1, KR::ATTRIB_TYPE_SOURCE_ANIM));
  p.output(outIndex, bufferBytes(kChannels + 1));
  const KR::ChannelOverrideRecord::Transform table[2] = {{{1, 2, 3, 99}, {0.1f, 0.2f, 0.3f, 0.9f}},
                                                         {{4, 5, 6, 99}, {0.5f, 0.5f, 0.5f, 0.5f}}};
  // Channel 0 asks too (it stays identity), 2 a transform, 3 is disabled, 4 names none, 5 one past
  // the table; the record lists more channels than the buffer has.
  const u8 enabled[16] = {1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Each entry picks a row of the table for its channel. Only channel 2 ends up overridden, by row
  // 1; -1 on channel 4 and 2 on channel 5 fall outside the two rows, so those channels keep their
  // sampled pose.
  const i32 index[16] = {0, 0, 1, 0, -1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The record covers 16 channels while the buffer has 10, and channel 15 is enabled, so the task
  // must stop at the buffer's own count.
  KR::ChannelOverrideRecord rec{1, 0, 0, 16, enabled, index, table, 2};
  // The record travels through this context pointer, so it and its three arrays must stay alive
  // until the task returns.
  p.get()->m_debugDrawContext = &rec;
  fn(row.transformsTask)(p.get());
  OwnedBuffer want(kChannels + 1);
  referencePose(s, 0.3f, want);
  // Mirroring negates the position's x and the quaternion's y and z: row 1, (4, 5, 6) with (0.5,
  // 0.5, 0.5, 0.5), becomes (-4, 5, 6) with (0.5, -0.5, -0.5, 0.5).
  want.pos(2) = {-4, 5, 6, 0};
  want.att(2) = {0.5f, -0.5f, -0.5f, 0.5f};
  expectSamePose(p.buffer(outIndex), want, 0);
}

// The row's name becomes the test's suffix, so names must be unique and made of characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(Formats, SampleTasksTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Compares function pointers, so a format entry wired to another format's queuing function fails
// even when both functions work.
TEST(SampleTasksQueueTest, FormatEntriesQueueTheirOwnTasks) {
  KR::Manager& m = startRuntime();
  struct Row {
    u8 type;
    KR::QueueAttrTaskFn transforms, delta, both;
  };
  const Row rows[] = {
      {KR::ANIM_FORMAT_ASA, KR::queueTransformsASA, KR::queueTrajectoryDeltaASA, KR::queueTrajectoryDeltaAndTransformsASA},
      {KR::ANIM_FORMAT_MBA, KR::queueTransformsMBA, KR::queueTrajectoryDeltaMBA, KR::queueTrajectoryDeltaAndTransformsMBA},
      {KR::ANIM_FORMAT_NSA, KR::queueTransformsNSA, KR::queueTrajectoryDeltaNSA, KR::queueTrajectoryDeltaAndTransformsNSA},
      {KR::ANIM_FORMAT_QSA, KR::queueTransformsQSA, KR::queueTrajectoryDeltaQSA, KR::queueTrajectoryDeltaAndTransformsQSA},
  };
  for (const Row& r : rows) {
    const KR::AnimationFormatEntry* e = m.findAnimationFormat(r.type);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->queueTransforms, r.transforms);
    EXPECT_EQ(e->queueTrajectoryDelta, r.delta);
    EXPECT_EQ(e->queueTrajectoryDeltaAndTransforms, r.both);
  }
  // Ids 2 to 13 are the three tasks of the four formats. Each must count as written, and the loop
  // below checks the opposite side: none of them, and no animation format, may still be listed as
  // pending.
  for (u32 id = 2; id <= 13; ++id) EXPECT_TRUE(KR::isCoreTaskWritten(id)) << id;
  for (u32 i = 0; i < KR::getNumPendingFunctions(); ++i) {
    const KR::PendingFunction& f = KR::getPendingFunctionAt(i);
    EXPECT_FALSE(f.kind == KR::PendingKind::AnimationFormat) << f.name;
    EXPECT_FALSE(f.kind == KR::PendingKind::Task && f.key >= 2 && f.key <= 13) << f.name;
  }
}

}  // namespace

namespace {

// A network whose root is a playback node over a real clip: the node reaches the format's
// queuing function through the registry, resolution binds the source, and the sampled pose is
// the network's output. The playback time comes from the time task; while that task creates
// no position the clip samples at its start.
TEST(SamplingNetworkTest, APlaybackNodeSamplesItsClipIntoTheRootPose) {
  startRuntime();
  ensureStandInRig();
  const si::StandInIDs& ids = si::registerStandIns();
  const KR::Manager& m = KR::Manager::getInstance();
  for (const FormatRow& row : kFormats) {
    if (row.withRig) continue;  // the stand-in rig carries no bind pose for qsa's rig input
    ak::NetworkDesc d;
    // Node 0 is the network node with node 1 as its child; node 1 is the playback node and the
    // root of the updates.
    d.nodes.push_back(si::networkNode(ids, {1}));
    ak::NodeDesc anim = si::poseNode(ids, 0, 1.0f);
    anim.typeID = ak::kNodeTypeAnimationSource;
    anim.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(10, row.type)}};
    // This is the index of the table pushed further down, so addStandInTables has to leave exactly
    // five tables, 0 to 4, before it.
    anim.queueTable = 5;
    d.nodes.push_back(anim);
    d.withUpdateTables = true;
    d.updateTables.root = 1;
    d.updateTables.nodeInfos.resize(d.nodes.size());
    si::addStandInTables(ids, d);
    // The new table starts with 0 for each semantic; only the pose and the sample position get a
    // queuing function.
    d.queueTables.push_back(std::vector<u32>(d.numSemantics, 0));
    d.queueTables[5][KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER] =
        m.getQueueFnID(KR::nodeAnimSyncEventsQueueSampleTransformsFromAnimSource);
    d.queueTables[5][KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS] =
        m.getQueueFnID(KR::nodeAnimSyncEventsQueueTimePosDynamicSyncTrack);

    // The clip has one channel fewer than the rig has bones, the same one-channel gap as in
    // Source.
    const an::EncodedClip clip = row.encode(an::MakeTestClip(kHarnessBones - 1, kFrames, kFrequency, 9, true));
    ak::AlignedBlob blob(clip.bytes);
    ASSERT_TRUE(KR::validateAnimSource(row.type, blob.data(), blob.size()));
    ASSERT_TRUE(m.findAnimationFormat(row.type)->locate(blob.data()));
    NetworkHarness h;
    ASSERT_TRUE(h.create(d)) << row.name;
    KR::AttribDataSourceAnim* src = KR::nodeAnimSyncEventsGetSource(h.def()->getNodeDef(1), h.net());
    ASSERT_NE(src, nullptr);
    // The clip is attached after the network exists, because the attribute to set lives in the
    // network. blob is declared before h, so it is destroyed after it and outlives every use.
    KR::AttribDataSourceAnim::setAnimation(src, blob.data());
    // Asked for before the update because rootPose reads the buffer once the update has ended.
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    h.update();
    const KR::TransformBuffer* pose = h.rootPose();
    ASSERT_NE(pose, nullptr) << row.name;
    OwnedBuffer want(kHarnessBones);
    const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(blob.data());
    // The reference uses the map found on the node's own source attribute, so it follows whatever
    // binding the network made, and time 0 matches the clip's start.
    s->m_functionTable->sampleTransforms(s, 0, nullptr, src->m_rigToAnimMap, 0, nullptr, want.b, nullptr);
    expectSamePose(pose, want, 0);
    EXPECT_TRUE(pose->isFull());
    h.release();
  }
}

}  // namespace
