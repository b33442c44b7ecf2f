// A network whose root is the runtime's playback node over a real clip of each format, looping:
// the time tasks carry the clip through its end and wrap it, every frame's root pose is the
// format's own sample at the playback position (which is the elapsed time modulo the duration),
// and the delta trajectory of the frame that wraps goes to the clip's end and on from its start.
#include <gtest/gtest.h>

#include <cmath>

#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistry.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
namespace si = kinetstandins;
using KR::Vector4f;
using kinettest::NetworkHarness;
using kinettest::OwnedBuffer;

constexpr u32 kFrames = 25;  // 0.8 s at 30 frames a second
constexpr f32 kFrequency = 30;
constexpr f32 kStep = 0.07f;
constexpr u32 kUpdates = 30;  // 2.1 s: two wraps

struct FormatRow {
  const char* name;
  u8 type;
  an::EncodedClip (*encode)(const an::ClipDesc&);
};
an::EncodedClip asa(const an::ClipDesc& c) { return an::EncodeASA(c, {8, 3}); }
an::EncodedClip mba(const an::ClipDesc& c) { return an::EncodeMBA(c, {8}); }
an::EncodedClip nsa(const an::ClipDesc& c) { return an::EncodeNSA(c, {8, 3}); }
an::EncodedClip qsa(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.framesPerSection = 8;
  return an::EncodeQSA(c, o);
}
const FormatRow kFormats[] = {{"asa", KR::ANIM_FORMAT_ASA, asa},
                              {"mba", KR::ANIM_FORMAT_MBA, mba},
                              {"nsa", KR::ANIM_FORMAT_NSA, nsa},
                              {"qsa", KR::ANIM_FORMAT_QSA, qsa}};

// Rigid motions in double precision: {pos, att}, att a unit quaternion x, y, z, w.
struct DQ {
  double x, y, z, w;
};
DQ dq(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
DQ mul(const DQ& a, const DQ& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
DQ conj(const DQ& q) { return {-q.x, -q.y, -q.z, q.w}; }
DQ rotate(const DQ& q, const DQ& v) {
  const DQ r = mul(mul(q, {v.x, v.y, v.z, 0}), conj(q));
  return {r.x, r.y, r.z, 0};
}
struct Motion {
  DQ pos, att;
};
// From (p0, q0) to (p1, q1), in the frame of q0.
Motion between(const Vector4f& p0, const Vector4f& q0, const Vector4f& p1, const Vector4f& q1) {
  const DQ c = conj(dq(q0));
  return {rotate(c, {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z, 0}), mul(c, dq(q1))};
}
// a then b.
Motion then(const Motion& a, const Motion& b) {
  const DQ r = rotate(a.att, b.pos);
  return {{a.pos.x + r.x, a.pos.y + r.y, a.pos.z + r.z, 0}, mul(a.att, b.att)};
}

template <typename T>
const T* nodeAttrib(KR::Network* net, KR::NodeID node, u16 semantic, u16 type) {
  const KR::AttribData* a =
      net->getAttribData(semantic, node, KR::INVALID_NODE_ID, net->getCurrentFrameNo(), KR::ANIMATION_SET_ANY);
  return a && a->m_type == type ? static_cast<const T*>(a) : nullptr;
}

class SamplingLoopNetworkTest : public ::testing::TestWithParam<FormatRow> {
 protected:
  void SetUp() override {
    kinettest::startRuntime();
    kinettest::ensureStandInRig();
    ids = &si::registerStandIns();
  }
  const si::StandInIDs* ids = nullptr;
};

TEST_P(SamplingLoopNetworkTest, PlaysThroughTheEndAndWrapsWithTheDeltaAcrossTheLoop) {
  const FormatRow& row = GetParam();
  const an::EncodedClip enc = row.encode(an::MakeTestClip(kinettest::kHarnessBones - 1, kFrames, kFrequency, 11, true));
  ak::AlignedBlob blob(enc.bytes);
  ASSERT_TRUE(KR::validateAnimSource(row.type, blob.data(), blob.size()));
  ASSERT_TRUE(KR::locateAnimSource(row.type, blob.data()));
  const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(blob.data());
  const f32 duration = s->m_functionTable->getDuration(s);
  ASSERT_NEAR(duration, (kFrames - 1) / kFrequency, 1e-6f);
  const KR::TrajectorySourceBase* traj = s->m_functionTable->getTrajectorySource(s);
  ASSERT_NE(traj, nullptr);

  // The source attribute holds the trajectory at the clip's start and end, as binding leaves it.
  Vector4f startPos, startAtt, endPos, endAtt;
  traj->m_sample(traj, 0, &startAtt, &startPos);
  traj->m_sample(traj, duration, &endAtt, &endPos);
  // The source names a map of its own, so that no other registration under the default ID
  // stands in for it.
  constexpr u64 kMapID = 0x7101;
  ak::AlignedBlob mapBlob(an::RigToAnimMap(an::IdentityMapDesc(kinettest::kHarnessBones)));
  KR::Manager& m = KR::Manager::getInstance();
  if (m.getObjectPtrFromObjectID(kMapID)) m.unregisterObject(kMapID);
  ASSERT_TRUE(m.registerObject(mapBlob.data(), 7, kMapID));
  ak::SourceAnimDesc source;
  source.animID = 10;
  source.formatType = row.type;
  source.rigToAnimMapID = kMapID;
  source.trajectoryAtStartPos = {startPos.x, startPos.y, startPos.z, 0};
  source.trajectoryAtStartAtt = {startAtt.x, startAtt.y, startAtt.z, startAtt.w};
  source.trajectoryAtEndPos = {endPos.x, endPos.y, endPos.z, 0};
  source.trajectoryAtEndAtt = {endAtt.x, endAtt.y, endAtt.z, endAtt.w};
  // Events of the sync track the time tasks step through: one footstep a cycle.
  std::unique_ptr<si::StandInClip> events = si::makeClip(940, duration, {{"feet", 60, 70, {{0.25f, 0.0f, 1}}}});
  ASSERT_NE(events, nullptr);

  NetworkHarness h;
  ASSERT_TRUE(h.create(si::sampledPlaybackNetwork(*ids, *events, source, true)));
  KR::Network* net = h.net();
  ASSERT_TRUE(si::bindSource(net, 1, blob.data()));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, 1));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, 1));
  const KR::AttribDataSourceAnim* bound = KR::nodeAnimSyncEventsGetSource(h.def()->getNodeDef(1), net);
  ASSERT_NE(bound, nullptr);

  OwnedBuffer want(kinettest::kHarnessBones);
  f64 elapsed = 0;
  f32 previous = 0;
  u32 wraps = 0;
  for (u32 frame = 0; frame < kUpdates; ++frame) {
    SCOPED_TRACE(frame);
    const f32 dt = kStep;
    h.update(dt, true, true, false);
    elapsed += dt;
    const auto* pos = nodeAttrib<KR::AttribDataPlaybackPos>(net, 1, KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS,
                                                             KR::ATTRIB_TYPE_PLAYBACK_POS);
    ASSERT_NE(pos, nullptr);
    const f32 t = pos->m_currentPosAdj;
    EXPECT_NEAR(t, std::fmod(elapsed, f64(duration)), 2e-5);
    EXPECT_GE(t, 0.0f);
    EXPECT_LE(t, duration);

    // The pose is the sampler's at the playback position.
    const KR::TransformBuffer* pose = h.rootPose();
    ASSERT_NE(pose, nullptr);
    s->m_functionTable->sampleTransforms(s, t, nullptr, bound->m_rigToAnimMap, 0, nullptr, want.b, nullptr);
    ASSERT_EQ(pose->getNumChannels(), want->getNumChannels());
    for (u32 c = 1; c < pose->getNumChannels(); ++c) {
      const Vector4f& p = *pose->getPosQuatChannelPos(c);
      const Vector4f& q = *pose->getPosQuatChannelQuat(c);
      EXPECT_TRUE(kinettest::near4({p.x, p.y, p.z, 0}, {want.pos(c).x, want.pos(c).y, want.pos(c).z, 0}, 0)) << c;
      EXPECT_TRUE(kinettest::near4(q, want.att(c), 0)) << c;
    }
    EXPECT_TRUE(pose->isFull());

    // The delta trajectory from the previous position; the step that wraps goes through the end.
    const auto* delta = nodeAttrib<KR::AttribDataTrajectoryDeltaTransform>(
        net, 1, KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    ASSERT_NE(delta, nullptr);
    {
      // The first update starts the clip from its end, where the loop comes round to its start.
      if (frame == 0)
        EXPECT_EQ(pos->m_previousPosAdj, duration);
      else
        EXPECT_NEAR(pos->m_previousPosAdj, previous, 1e-6f);
      const f32 from = pos->m_previousPosAdj;
      Vector4f p0, q0, p1, q1;
      traj->m_sample(traj, from, &q0, &p0);
      traj->m_sample(traj, t, &q1, &p1);
      const bool wrapped = t < from;
      wraps += frame > 0 && wrapped;
      const Motion m = wrapped ? then(between(p0, q0, endPos, endAtt), between(startPos, startAtt, p1, q1))
                               : between(p0, q0, p1, q1);
      const f32 tol = 2e-5f;
      EXPECT_NEAR(delta->m_deltaPos.x, m.pos.x, tol);
      EXPECT_NEAR(delta->m_deltaPos.y, m.pos.y, tol);
      EXPECT_NEAR(delta->m_deltaPos.z, m.pos.z, tol);
      const f64 sign = delta->m_deltaAtt.w * m.att.w < 0 ? -1 : 1;
      EXPECT_NEAR(delta->m_deltaAtt.x, sign * m.att.x, tol);
      EXPECT_NEAR(delta->m_deltaAtt.y, sign * m.att.y, tol);
      EXPECT_NEAR(delta->m_deltaAtt.z, sign * m.att.z, tol);
      EXPECT_NEAR(delta->m_deltaAtt.w, sign * m.att.w, tol);
      if (wrapped && frame > 0) {
        // Across the loop the trajectory moves forwards by about one step, not back by a clip.
        const Motion plain = between(p0, q0, p1, q1);
        EXPECT_GT(delta->m_deltaPos.x, 0.0f);
        EXPECT_LT(plain.pos.x, 0.0);
      }
    }
    previous = t;
  }
  EXPECT_EQ(wraps, 2u);
  h.release();
  m.unregisterObject(kMapID);
}

INSTANTIATE_TEST_SUITE_P(Formats, SamplingLoopNetworkTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
