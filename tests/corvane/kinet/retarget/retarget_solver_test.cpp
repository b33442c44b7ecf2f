// Retarget data and solver: the stored mapping's layout check, locate/dislocate/relocate, the
// packet count, preparation (simple entries, chains, missing joints, weights, curvatures,
// refusals) and the four-lane solve against the double-precision reference.
#include <gtest/gtest.h>

#include <cmath>

#include "retarget_test_util.h"

namespace {

using namespace retarget_test;
using KR::Retarget::PrepareResult;

// Used by the identity and edge-lane solves. The comparisons with the double-precision reference
// allow 2e-4 instead, because there errors add up over offsets, frames, limits and blends.
constexpr f32 kTol = 1e-4f;

// --- the stored mapping ---

TEST(RetargetMapping, LocatesDislocatesAndRelocatesByTheLayoutRule) {
  // Zero joints is the boundary case, where the index and ancestor arrays are empty. The other
  // counts change how much space those arrays take before the records, so an offset computed for
  // one fixed size would fail here.
  for (u32 n : {0u, 1u, 3u, 9u}) {
    kit::RetargetMappingDesc d = plainMapping(std::vector<i32>(n, 0), 2.0f);
    const std::vector<u8> stored = kit::RigRetargetMapping(d).bytes;
    Mapping m(d);
    ASSERT_NE(m.m, nullptr) << n;
    const u8* base = m.block->data;
    EXPECT_EQ(reinterpret_cast<u8*>(m.m->m_body), base + 32);
    EXPECT_EQ(reinterpret_cast<u8*>(m.m->m_body->jointRecords),
              base + 32 + KR::AttribDataRigRetargetMapping::recordsOffset(n));
    EXPECT_EQ(m.m->m_body->rigScale, 2.0f);
    // N = 0: the records start right after the body's 32 bytes.
    if (n == 0) {
      EXPECT_EQ(reinterpret_cast<u8*>(m.m->m_body->jointRecords), base + 64);
    }
    // A copy relocated to its new address reads the same data.
    AlignedBlock copy(std::vector<u8>(base, base + m.block->size));
    auto* c = copy.as<KR::AttribDataRigRetargetMapping>();
    KR::AttribDataRigRetargetMapping::relocate(c, c);
    EXPECT_EQ(reinterpret_cast<u8*>(c->m_body->ancestorJoint),
              copy.data + 32 + KR::AttribDataRigRetargetMapping::ancestorOffset(n));
    // Dislocating gives the stored bytes back.
    KR::AttribDataRigRetargetMapping::dislocate(m.m);
    EXPECT_EQ(0, std::memcmp(base + 16, stored.data() + 16, stored.size() - 16)) << n;
  }
}

TEST(RetargetMapping, RefusesOffsetsOffTheLayoutTruncationAndNonFiniteValues) {
  // Three joints, the last without an entry, give one record for each corrupted value below. The
  // unmodified bytes must pass first, since otherwise every refusal in the table could have the
  // same unrelated cause.
  const std::vector<u8> good = kit::RigRetargetMapping(plainMapping({0, 1, -1}, 1.0f)).bytes;
  EXPECT_TRUE(validateMapping(good));
  struct Case {
    const char* what;
    size_t at;
    u64 value;
    int width;  // 4 or 8 bytes; 0: truncate to `at`
  };
  const f32 nan = std::nanf(""), inf = INFINITY;
  u32 nanBits, infBits;
  std::memcpy(&nanBits, &nan, 4);
  std::memcpy(&infBits, &inf, 4);
  // Absolute byte position of the first record: 32 bytes of header, then the offset counted from
  // the body. Records are 176 bytes apart, so records + 176 + 112 lands in the second record and
  // records + 2 * 176 + 144 in the third.
  const size_t records = 32 + KR::AttribDataRigRetargetMapping::recordsOffset(3);
  const Case cases[] = {
      {"body offset", 24, 48, 8},
      {"index offset", 40, 36, 8},
      {"ancestor offset", 48, 0, 8},
      {"records offset", 56, 80, 8},
      {"joint count beyond the block", 16, 1000, 4},
      {"huge joint count", 16, 0xFFFFFFFFu, 4},
      {"rig scale NaN", 32, nanBits, 4},
      {"offset position inf", records + 4, infBits, 4},
      {"limit NaN", records + 176 + 112, nanBits, 4},
      {"weight NaN", records + 2 * 176 + 144, nanBits, 4},
      {"truncated records", good.size() - 16, 0, 0},
      {"truncated header", 24, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<u8> b = good;
    // Each case starts from a fresh copy and damages one place. Four-byte fields are narrowed to
    // u32 before copying, so the write can't spill into the field next to them.
    if (c.width == 0) b.resize(c.at);
    else if (c.width == 4) { const u32 v = u32(c.value); std::memcpy(b.data() + c.at, &v, 4); }
    else std::memcpy(b.data() + c.at, &c.value, 8);
    EXPECT_FALSE(validateMapping(b)) << c.what;
  }
}

// A limit of 0 means no cap. Forty joints with two chains need 13 packets: a limit of 5 cuts that
// to 5, while 13 and 14 leave it at 13, so the limit lowers the count but doesn't raise it.
TEST(RetargetStats, PacketCountCappedByANonZeroLimit) {
  struct Row {
    u32 joints, chains, limit;
    u64 expected;
  } rows[] = {{3, 0, 0, 0}, {7, 0, 0, 1}, {8, 1, 0, 3}, {0, 0, 0, 0}, {1, 0, 0, 0},
              {40, 2, 0, 13}, {40, 2, 5, 5}, {40, 2, 13, 13}, {40, 2, 14, 13}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}};
  for (const Row& r : rows) {
    Stats s({1, 1, r.joints, r.chains, r.limit});
    // The largest inputs take their own path, and the expected value in that row is not read. The
    // count must exceed what 32 bits hold, and creating a state of that size must give a null
    // result instead of a block sized from a wrapped number.
    if (r.joints == 0xFFFFFFFFu) {
      EXPECT_GT(s.get()->packetCount(), u64(0xFFFFFFFFu));  // 64-bit: no wrap
      EXPECT_EQ(KR::AttribDataRetargetState::create(&KNP::HeapAllocator::instance(), s.get(), 0).m_attribData,
                nullptr);
      continue;
    }
    EXPECT_EQ(s.get()->packetCount(), r.expected) << r.joints << " " << r.chains << " " << r.limit;
  }
}

TEST(RetargetState, CreatedWithEmptyEntriesAndRelocatesItsArrays) {
  Stats stats(kit::RetargetStatsCovering(kEntries, 9));
  State st(stats);
  ASSERT_NE(st.h.m_attribData, nullptr);
  EXPECT_EQ(st.h.m_attribData->m_type, KR::ATTRIB_TYPE_RETARGET_STATE);
  KR::RetargetSolver& s = st.solver();
  EXPECT_EQ(s.packetCapacity, 9u);
  // An entry without joints is marked by joint -1 and length 0. Joint 0 is a real joint, so zeroed
  // memory alone would not do as the empty value.
  for (u32 i = 0; i < kEntries; ++i) {
    EXPECT_EQ(s.entries[i].sourceJoint, -1);
    EXPECT_EQ(s.entries[i].targetLength, 0u);
  }
  EXPECT_EQ(reinterpret_cast<u8*>(&s), reinterpret_cast<u8*>(st.h.m_attribData) + 32);
  EXPECT_EQ(st.h.m_size % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.sourceFrames - 1) % 16, 0u);
  // Dislocate then locate restores every pointer.
  const KR::RetargetSolver before = s;
  KR::AttribDataRetargetState::dislocate(st.h.m_attribData);
  KR::AttribDataRetargetState::locate(st.h.m_attribData);
  EXPECT_EQ(s.limits, before.limits);
  EXPECT_EQ(s.targetFrames, before.targetFrames);
  EXPECT_EQ(st.h.m_attribData->m_allocator, nullptr);
}

// --- preparation ---

struct Prepared {
  // Members are built in the order they are declared, and the state is created from the stats, so
  // stats has to stay above state. The rigs and mappings are kept too, which lets tests prepare
  // the same solver again with altered inputs.
  Rig src, tgt;
  Mapping sm, tm;
  Stats stats;
  State state;
  PrepareResult result;
  Prepared(const Rig& s, const kit::RetargetMappingDesc& sd, const Rig& t, const kit::RetargetMappingDesc& td,
           const kit::RetargetStatsDesc& st)
      : src(s), tgt(t), sm(sd), tm(td), stats(st), state(stats) {
    // The result is stored and not asserted here, so a test can also build a case that is refused.
    // The counts come from the rigs themselves; a test for a wrong joint count has to call prepare
    // directly.
    result = KR::Retarget::prepare(state.solver(), *sm.m, src.count(), src.hierarchy(), *tm.m, tgt.count(),
                                   tgt.hierarchy());
  }
  KR::RetargetSolver& s() { return state.solver(); }
};

// Finds the packet and lane of a joint on one side.
bool findLane(const KR::RetargetPacket* packets, u32 count, u32 joint, u32& k, u32& l) {
  // The used flag is looked at before the joint number, so whatever an unused lane holds can't
  // match. k and l are usable only when the result is true; after a failed search they have run
  // past the end.
  for (k = 0; k < count; ++k)
    for (l = 0; l < 4; ++l)
      if (packets[k].used[l] && packets[k].joint[l] == joint) return true;
  return false;
}

TEST(RetargetPrepare, EqualRunsAreSimpleAndShareTheirPacketAndLane) {
  // Two chains of two joints each, equal on both rigs, and a root.
  const Rig rig{{0xFFFFFFFFu, 0, 1, 0, 3}};
  const kit::RetargetMappingDesc d = plainMapping({0, 1, 1, 2, 2}, 1.0f);
  Prepared p(rig, d, rig, d, kit::RetargetStatsCovering(3, 5));
  ASSERT_EQ(p.result, PrepareResult::kOk);
  EXPECT_EQ(p.s().entries[1].sourceJoint, 2);
  EXPECT_EQ(p.s().entries[1].sourceLength, 2u);
  for (u32 j = 0; j < 5; ++j) {
    u32 ks, ls, kt, lt;
    ASSERT_TRUE(findLane(p.s().sourcePackets, p.s().numSourcePackets, j, ks, ls)) << j;
    ASSERT_TRUE(findLane(p.s().targetPackets, p.s().numTargetPackets, j, kt, lt)) << j;
    EXPECT_EQ(ks, kt) << j;
    EXPECT_EQ(ls, lt) << j;
    EXPECT_TRUE(p.s().targetPackets[kt].simple);
    // Both sides use the same rig, so the source joint that a target lane reads has the same
    // number as the target joint.
    EXPECT_EQ(p.s().targetPackets[kt].otherLower[lt], j);
  }
  // Five joints at four lanes to a packet need at least two packets, so this also checks that
  // simple entries are packed without wasted packets.
  EXPECT_EQ(p.s().numTargetPackets, 2u);
  EXPECT_FALSE(p.s().blendWithBindPose);
}

TEST(RetargetPrepare, AThreeJointSourceRunOnATwoJointTargetRunIsAChain) {
  // Entry 2 is the spine: source joints 2, 3 and 4 against target joints 2 and 3. Unequal lengths
  // rule out a one-to-one copy, so each target joint is given a point between two source joints.
  Prepared p(sourceRig(), plainMapping(sourceIndices(), 1.0f), targetRig(), plainMapping(targetIndices(), 1.0f),
             kit::RetargetStatsCovering(kEntries, 9));
  ASSERT_EQ(p.result, PrepareResult::kOk);
  const KR::RetargetEntry& e = p.s().entries[2];
  EXPECT_EQ(e.sourceJoint, 4);
  EXPECT_EQ(e.sourceLength, 3u);
  EXPECT_EQ(e.targetJoint, 3);
  EXPECT_EQ(e.targetLength, 2u);
  u32 k, l;
  ASSERT_TRUE(findLane(p.s().targetPackets, p.s().numTargetPackets, 3, k, l));
  const KR::RetargetPacket& end = p.s().targetPackets[k];
  EXPECT_FALSE(end.simple);
  // The two end joints coincide, so target joint 3 reads source joint 4 alone: both neighbours are
  // 4 and the fraction is 0.
  EXPECT_EQ(end.fraction[l], 0.0f);
  EXPECT_EQ(end.otherUpper[l], 4u);
  EXPECT_EQ(end.otherLower[l], 4u);
  // A chain runs through linked packets from its end joint towards its root and stays in one lane,
  // so l is reused for the next packet. The index must be checked before it is used, because -1
  // marks the end of the links.
  ASSERT_GE(end.next, 0);
  const KR::RetargetPacket& root = p.s().targetPackets[end.next];
  EXPECT_EQ(root.joint[l], 2u);
  // Measure each run from 0 above its first joint to 1 at its end. Source joints 2 and 3 then lie
  // at 1/3 and 2/3, and target joint 2 at 1/2, midway between them, which agrees with the fraction
  // of 0.5.
  EXPECT_EQ(root.otherUpper[l], 2u);  // between source spine joints 2 and 3
  EXPECT_EQ(root.otherLower[l], 3u);
  EXPECT_FLOAT_EQ(root.fraction[l], 0.5f);
  EXPECT_EQ(root.next, -1);
  EXPECT_EQ(root.previous, i32(k));
  // The target's extra toe carries no index and gets no lane.
  EXPECT_FALSE(findLane(p.s().targetPackets, p.s().numTargetPackets, 8, k, l));
}

TEST(RetargetPrepare, EntriesMissingOnOneRigGetNoLane) {
  std::vector<i32> t = targetIndices();
  t[4] = -1;  // no head on the target
  Prepared p(sourceRig(), plainMapping(sourceIndices(), 1.0f), targetRig(), plainMapping(t, 1.0f),
             kit::RetargetStatsCovering(kEntries, 9));
  ASSERT_EQ(p.result, PrepareResult::kOk);
  // Entry 3 still has its source joint 5, but without a partner there is nothing to drive. The
  // lane is therefore left out on both sides, not just on the rig that lacks the joint.
  EXPECT_EQ(p.s().entries[3].targetJoint, -1);
  u32 k, l;
  EXPECT_FALSE(findLane(p.s().sourcePackets, p.s().numSourcePackets, 5, k, l));
  EXPECT_FALSE(findLane(p.s().targetPackets, p.s().numTargetPackets, 4, k, l));
}

TEST(RetargetPrepare, ZeroWeightsGiveZeroRatiosAndBlendWithTheBindPose) {
  kit::RetargetMappingDesc sd = plainMapping(sourceIndices(), 1.0f), td = plainMapping(targetIndices(), 1.0f);
  // A ratio is the target's weight over the source's. A source weight of 0 would divide by zero,
  // and the expected ratio is then 0, not infinity. For the foot, 0.5 over 1 gives 0.5.
  sd.joints[5].rotationWeight = 0.0f;  // source head: divisor 0
  td.joints[6].positionWeight = 0.0f;  // target knee: numerator 0
  td.joints[7].rotationWeight = 0.5f;
  Prepared p(sourceRig(), sd, targetRig(), td, kit::RetargetStatsCovering(kEntries, 9));
  ASSERT_EQ(p.result, PrepareResult::kOk);
  u32 k, l;
  ASSERT_TRUE(findLane(p.s().targetPackets, p.s().numTargetPackets, 4, k, l));
  EXPECT_EQ(p.s().targetPackets[k].rotationRatio[l], 0.0f);
  // One lane whose ratio isn't 1 is enough to clear this flag for its whole packet.
  EXPECT_FALSE(p.s().targetPackets[k].rotationRatiosAllOne);
  ASSERT_TRUE(findLane(p.s().targetPackets, p.s().numTargetPackets, 6, k, l));
  EXPECT_EQ(p.s().targetPackets[k].positionRatio[l], 0.0f);
  ASSERT_TRUE(findLane(p.s().targetPackets, p.s().numTargetPackets, 7, k, l));
  EXPECT_EQ(p.s().targetPackets[k].rotationRatio[l], 0.5f);
  EXPECT_TRUE(p.s().blendWithBindPose);
}

TEST(RetargetPrepare, CurvatureExtremesKeepTheInterpolationPointOnTheChain) {
  // The two loops pair every value with every other, 64 combinations in all. They cover both
  // signs, values far beyond 1, a value close to zero and NaN on either side.
  const f32 curvatures[] = {-1.0f, 1.0f, 0.5f, -5.0f, 5.0f, 100.0f, std::nanf(""), 1e-7f};
  for (f32 c1 : curvatures)
    for (f32 c2 : curvatures) {
      kit::RetargetMappingDesc sd = plainMapping(sourceIndices(), 1.0f), td = plainMapping(targetIndices(), 1.0f);
      // The stored check refuses NaN; the solver still sees whatever a located record holds.
      sd.joints[4].chainCurvature = std::isnan(c1) ? 0.0f : c1;
      td.joints[3].chainCurvature = std::isnan(c2) ? 0.0f : c2;
      Prepared p(sourceRig(), sd, targetRig(), td, kit::RetargetStatsCovering(kEntries, 9));
      if (std::isnan(c1)) p.sm.m->m_body->jointRecords[4].chainCurvature = c1;
      if (std::isnan(c2)) p.tm.m->m_body->jointRecords[3].chainCurvature = c2;
      // The constructor has already prepared this state with the replaced value. Preparing it
      // again is what brings the NaN into the packets, and it relies on prepare being repeatable
      // on the same solver.
      ASSERT_EQ(KR::Retarget::prepare(p.s(), *p.sm.m, 9, p.src.hierarchy(), *p.tm.m, 9, p.tgt.hierarchy()),
                PrepareResult::kOk);
      for (u32 k = 0; k < p.s().numTargetPackets; ++k)
        for (u32 l = 0; l < 4; ++l) {
          const KR::RetargetPacket& pk = p.s().targetPackets[k];
          if (!pk.used[l]) continue;
          // A NaN fraction fails both comparisons, so these also catch one that got through. The
          // upper bound leaves room for rounding just above 1.
          EXPECT_GE(pk.fraction[l], 0.0f) << c1 << " " << c2;
          EXPECT_LT(pk.fraction[l], 1.0f + 1e-6f);
          // In a target packet these are source joint numbers. The source rig has 9 joints, so a
          // value of 9 or more would make the solve read past the pose.
          EXPECT_LT(pk.otherLower[l], 9u);
          EXPECT_LT(pk.otherUpper[l], 9u);
        }
    }
}

TEST(RetargetPrepare, RefusesMismatchedRigsScalesIndicesAndShortCapacities) {
  struct Case {
    const char* what;
    PrepareResult expected;
    u32 sourceCount;
    u32 maxRigJoints;
    f32 sourceScale, targetScale;
    i32 badIndex;
    u32 packets;
  };
  const f32 nan = std::nanf("");
  const Case cases[] = {
      {"joint count differs", PrepareResult::kJointCountMismatch, 8, 9, 1, 1, 0, 9},
      {"maxRigJoints too small", PrepareResult::kTooFewRigJoints, 9, 8, 1, 1, 0, 9},
      {"zero scale", PrepareResult::kBadScale, 9, 9, 0, 1, 0, 9},
      {"negative scale", PrepareResult::kBadScale, 9, 9, 1, -2, 0, 9},
      {"NaN scale", PrepareResult::kBadScale, 9, 9, nan, 1, 0, 9},
      {"infinite scale", PrepareResult::kBadScale, 9, 9, 1, INFINITY, 0, 9},
      {"index beyond the entries", PrepareResult::kBadIndex, 9, 9, 1, 1, 7, 9},
      {"index below -1", PrepareResult::kBadIndex, 9, 9, 1, 1, -2, 9},
      {"too few packets", PrepareResult::kTooFewPackets, 9, 9, 1, 1, 0, 2},
      {"no packets", PrepareResult::kTooFewPackets, 9, 9, 1, 1, 0, 0},
      {"enough packets", PrepareResult::kOk, 9, 9, 1, 1, 0, 4},
  };
  for (const Case& c : cases) {
    kit::RetargetMappingDesc sd = plainMapping(sourceIndices(), 1.0f), td = plainMapping(targetIndices(), 1.0f);
    // In the table 0 means the indices stay as they are, so only a non-zero badIndex is written.
    if (c.badIndex) td.joints[5].retargetIndex = c.badIndex;
    // With no chains, 4 * n + 3 joints yield exactly n packets, as in the packet count test where
    // 3 joints give 0 and 7 give 1. The table can thus name the packet capacity it wants: 2
    // packets become 11 joints.
    kit::RetargetStatsDesc st{kEntries, c.maxRigJoints, 4 * c.packets + 3, 0, 0};
    Prepared p(sourceRig(), sd, targetRig(), td, st);
    // The scales are changed after loading because the stored check refuses a NaN scale, and
    // prepare has to be tried with it too.
    p.sm.m->m_body->rigScale = c.sourceScale;
    p.tm.m->m_body->rigScale = c.targetScale;
    const PrepareResult r =
        KR::Retarget::prepare(p.s(), *p.sm.m, c.sourceCount, p.src.hierarchy(), *p.tm.m, 9, p.tgt.hierarchy());
    EXPECT_EQ(r, c.expected) << c.what;
    // In the bad scale rows the constructor's prepare has already succeeded with good scales. The
    // flag must therefore be cleared by the refusal, so that a solver can't go on running with its
    // earlier preparation.
    EXPECT_EQ(p.s().prepared != 0, c.expected == PrepareResult::kOk) << c.what;
  }
}

// --- the solve ---

struct Solve {
  // Held by reference, so the Prepared must outlive the Solve. The source buffer is sized by the
  // source rig; bind and out are sized by the target rig.
  Prepared& p;
  Buffer source, bind, out;
  explicit Solve(Prepared& pr) : p(pr), source(pr.src.count()), bind(pr.tgt.count()), out(pr.tgt.count()) {}
  void randomise(Rng& rng) {
    for (u32 i = 0; i < p.src.count(); ++i) {
      // The draws follow a fixed order, so a seed reproduces its poses. Adding or moving a draw
      // changes every later pose of that seed.
      const kit::Vec4 v = rng.vec(1), q = rng.rotation();
      source.pos(i) = {v.x, v.y, v.z, 0};
      source.rot(i) = {q.x, q.y, q.z, q.w};
    }
    for (u32 i = 0; i < p.tgt.count(); ++i) {
      const kit::Vec4 v = rng.vec(1), q = rng.rotation();
      bind.pos(i) = {v.x, v.y, v.z, 0};
      bind.rot(i) = {q.x, q.y, q.z, q.w};
    }
  }
  bool run() {
    // The solve gets no separate bind pose: it finds it in the output buffer, where kept and
    // blended channels read it. It must be copied in again before each run, or the previous result
    // would be taken for the bind pose.
    out.copyFrom(bind);
    return KR::Retarget::retarget(p.s(), *source.b, *out.b, &KNP::HeapAllocator::instance());
  }
  // Largest difference from the reference over every target channel.
  f32 errorAgainstReference() {
    const kinet_test::PoseD ref = kinet_test::RetargetReference(p.s(), source.toD(), bind.toD());
    f32 worst = 0;
    for (u32 i = 0; i < p.tgt.count(); ++i) {
      const KR::Vector4f& x = out.pos(i);
      const KR::Vector4f& q = out.rot(i);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, f32(std::fabs((&x.x)[c] - ref.pos[i][c])));
      // A quaternion and its negative are the same rotation. The dot product shows whether the two
      // results lie on opposite sides, and the reference is flipped if so, which keeps a correct
      // rotation from counting as a large error.
      const double d = q.x * ref.rot[i][0] + q.y * ref.rot[i][1] + q.z * ref.rot[i][2] + q.w * ref.rot[i][3];
      const double sign = d < 0 ? -1 : 1;
      for (int c = 0; c < 4; ++c) worst = std::max(worst, f32(std::fabs((&q.x)[c] - sign * ref.rot[i][c])));
      // Checks that the used flags agree as well, since a channel can hold the right values and
      // still be marked wrongly.
      EXPECT_EQ(out.b->getUsedFlags()->isBitSet(i), ref.used[i]) << i;
    }
    return worst;
  }
};

TEST(RetargetSolve, IdentityMappingReproducesTheSourceScaledBeforeAndAfterRelocation) {
  const Rig rig = sourceRig();
  Prepared p(rig, plainMapping(sourceIndices(), 2.0f), rig, plainMapping(sourceIndices(), 3.0f),
             kit::RetargetStatsCovering(kEntries, 9));
  ASSERT_EQ(p.result, PrepareResult::kOk);
  Rng rng(7);
  Solve s(p);
  s.randomise(rng);
  ASSERT_TRUE(s.run());
  auto check = [&](Buffer& out) {
    for (u32 i = 0; i < rig.count(); ++i) {
      // Positions scale by target over source, 3 / 2 = 1.5, so a coordinate of 0.4 comes out as
      // 0.6. The output began as a random bind pose, so a joint the solve skipped would show up
      // here.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR((&out.pos(i).x)[c], 1.5f * (&s.source.pos(i).x)[c], kTol) << i;
      const f32 d = out.rot(i).x * s.source.rot(i).x + out.rot(i).y * s.source.rot(i).y +
                    out.rot(i).z * s.source.rot(i).z + out.rot(i).w * s.source.rot(i).w;
      EXPECT_NEAR(std::fabs(d), 1.0f, kTol) << i;
    }
  };
  check(s.out);
  // The state copied to a new address and relocated solves the same.
  std::vector<u8> moved(p.state.h.m_size + 16);
  // The vector's storage may not start on a 16-byte boundary, hence the 16 spare bytes. An address
  // ending in 8 moves up by 8, and one already aligned stays, because the outer remainder turns 16
  // into 0.
  u8* at = moved.data() + (16 - reinterpret_cast<uintptr_t>(moved.data()) % 16) % 16;
  std::memcpy(at, p.state.h.m_attribData, p.state.h.m_size);
  auto* a = reinterpret_cast<KR::AttribData*>(at);
  KR::retargetStateRelocate(a, at);
  const KR::RetargetSolver& relocated = *static_cast<KR::AttribDataRetargetState*>(a)->m_solver;
  // The original state is still alive, so a pointer left on the old block would solve correctly
  // and go unnoticed. This check shows that the solver really lies in the copy.
  EXPECT_EQ(reinterpret_cast<const u8*>(&relocated), at + 32);
  Buffer out2(rig.count());
  out2.copyFrom(s.bind);
  ASSERT_TRUE(KR::Retarget::retarget(relocated, *s.source.b, *out2.b, &KNP::HeapAllocator::instance()));
  check(out2);
}

// Random frames, offsets, flips, keep-bind, ratios and limits on the mismatched rigs.
kit::RetargetMappingDesc randomMapping(Rng& rng, const std::vector<i32>& indices, f32 scale, bool target) {
  kit::RetargetMappingDesc d = plainMapping(indices, scale);
  for (size_t j = 0; j < d.joints.size(); ++j) {
    kit::RetargetJointDesc& r = d.joints[j];
    r.offsetPosition = rng.vec(0.2f);
    r.offsetRotation = rng.rotation(0.5f);
    r.framePosition = rng.vec(0.3f);
    r.frameRotation = rng.rotation();
    // About three joints in ten get flips. The cast drops the fraction, giving 0 to 63, so all
    // combinations of six bits can occur.
    r.flipFlags = rng.uniform(0, 1) < 0.3f ? u32(rng.uniform(0, 63.99f)) : 0;
    if (target) {
      r.keepBindPosition = rng.uniform(0, 1) < 0.25f;
      const f32 pick = rng.uniform(0, 1);
      // A draw of 0.1 gives weight 0, 0.3 gives 0.5 and 0.7 gives 1, so bind, half-blended and
      // fully retargeted joints appear in the same pose.
      r.rotationWeight = pick < 0.2f ? 0.0f : (pick < 0.4f ? 0.5f : 1.0f);
      r.positionWeight = rng.uniform(0, 1) < 0.3f ? 0.5f : 1.0f;
      r.hasLimit = rng.uniform(0, 1) < 0.5f;
      // The second draw happens only when there is a limit, so the random sequence after it
      // depends on hasLimit.
      r.limitPropagates = r.hasLimit && rng.uniform(0, 1) < 0.5f;
      r.limitFrameA = rng.rotation(0.4f);
      r.limitFrameB = rng.rotation(0.4f);
      // The lower bound is at most -0.05 and the upper at least 0.05, so the range contains zero
      // twist and is never empty or reversed.
      r.twistLow = -rng.uniform(0.05f, 0.3f);
      r.twistHigh = rng.uniform(0.05f, 0.3f);
      r.swing1 = rng.uniform(0.1f, 0.5f);
      r.swing2 = rng.uniform(0.1f, 0.5f);
    }
  }
  return d;
}

TEST(RetargetSolve, MatchesTheDoublePrecisionReferenceOnRandomPosesOfMismatchedRigs) {
  for (u32 seed = 1; seed <= 40; ++seed) {
    Rng rng(seed);
    kit::RetargetMappingDesc sd = randomMapping(rng, sourceIndices(), rng.uniform(0.5f, 2), false);
    kit::RetargetMappingDesc td = randomMapping(rng, targetIndices(), rng.uniform(0.5f, 2), true);
    td.joints[3].chainCurvature = rng.uniform(-1, 1);
    sd.joints[4].chainCurvature = rng.uniform(-1, 1);
    Prepared p(sourceRig(), sd, targetRig(), td, kit::RetargetStatsCovering(kEntries, 9));
    ASSERT_EQ(p.result, PrepareResult::kOk) << seed;
    Solve s(p);
    for (int pose = 0; pose < 5; ++pose) {
      s.randomise(rng);
      // Some source channels unused: their targets keep the bind pose.
      if (pose == 4) {
        // Source joint 3 is the middle of the spine run. Randomising the pose doesn't set the flag
        // again, so this is done only in the last pose of a seed. The full flag must then be
        // recomputed, or the buffer would still claim that every channel is used.
        s.source.b->getUsedFlags()->clearBit(3);
        s.source.b->calculateFullFlag();
      }
      ASSERT_TRUE(s.run());
      EXPECT_LE(s.errorAgainstReference(), 2e-4f) << seed << " pose " << pose;
    }
  }
}

TEST(RetargetSolve, EdgeLanes) {
  kit::RetargetMappingDesc sd = plainMapping(sourceIndices(), 1.0f), td = plainMapping(targetIndices(), 1.0f);
  td.joints[5].keepBindPosition = true;  // leg top: bind position, retargeted rotation
  td.joints[6].rotationWeight = 0.0f;    // knee: keeps the bind rotation
  td.joints[7].rotationWeight = 0.5f;    // foot: halfway
  td.joints[1].hasLimit = true;          // hips: twist limited to tan(0.1 / 2)
  td.joints[1].twistLow = -0.05f;
  td.joints[1].twistHigh = 0.05f;
  td.joints[1].swing1 = td.joints[1].swing2 = 1.0f;
  Prepared p(sourceRig(), sd, targetRig(), td, kit::RetargetStatsCovering(kEntries, 9));
  ASSERT_EQ(p.result, PrepareResult::kOk);
  Solve s(p);
  Rng rng(3);
  s.randomise(rng);
  // The limits are tangents of a quarter of the angle. A quarter of 0.8 is 0.2, whose tangent is
  // about 0.203, well above the limit of 0.05, so the clamp must act.
  s.source.rot(1) = {std::sin(0.4f), 0, 0, std::cos(0.4f)};  // a twist of 0.8 rad about x
  s.source.b->getUsedFlags()->clearBit(7);                   // the foot's source channel unused
  s.source.b->calculateFullFlag();
  ASSERT_TRUE(s.run());
  // The kept position is compared exactly, since it should be left alone and not recomputed.
  EXPECT_EQ(s.out.pos(5).x, s.bind.pos(5).x);
  EXPECT_NEAR(std::fabs(s.out.rot(5).w), std::fabs(s.source.rot(6).w), kTol);
  // Target joint 6 keeps its bind rotation for two reasons: its weight is 0, and the source joint
  // it reads is unused. The values stay, but its used flag is cleared.
  EXPECT_EQ(s.out.rot(6).w, s.bind.rot(6).w);
  EXPECT_FALSE(s.out.b->getUsedFlags()->isBitSet(6));  // target knee reads source joint 7
  EXPECT_EQ(s.out.rot(6).x, s.bind.rot(6).x);
  // Twist clamped: the rotation about x is at the limit's quarter-angle tangent.
  const f32 twist = std::atan2(s.out.rot(1).x, s.out.rot(1).w);
  EXPECT_NEAR(std::fabs(std::tan(0.5f * twist)), 0.05f, 1e-4f);
  EXPECT_LE(s.errorAgainstReference(), 2e-4f);
}

TEST(RetargetSolve, UnpreparedSolverOrTooSmallBuffersLeaveTheOutputAlone) {
  Prepared p(sourceRig(), plainMapping(sourceIndices(), 1.0f), targetRig(), plainMapping(targetIndices(), 1.0f),
             kit::RetargetStatsCovering(kEntries, 9));
  Buffer small(4), out(9);
  EXPECT_FALSE(KR::Retarget::retarget(p.s(), *small.b, *out.b, &KNP::HeapAllocator::instance()));
  Buffer src(9);
  EXPECT_FALSE(KR::Retarget::retarget(p.s(), *src.b, *small.b, &KNP::HeapAllocator::instance()));
  EXPECT_FALSE(KR::Retarget::retarget(p.s(), *src.b, *out.b, nullptr));
  // Cleared last, because from here on the solver refuses every call and would hide the reasons
  // tested above.
  p.s().prepared = 0;
  EXPECT_FALSE(KR::Retarget::retarget(p.s(), *src.b, *out.b, &KNP::HeapAllocator::instance()));
}

TEST(RetargetSetters, TargetScaleAndJointOffsetsChangeOnlyTheirLanes) {
  Prepared p(sourceRig(), plainMapping(sourceIndices(), 1.0f), targetRig(), plainMapping(targetIndices(), 1.0f),
             kit::RetargetStatsCovering(kEntries, 9));
  KR::Retarget::setTargetScale(p.s(), 2.5f);
  for (f32 v : p.s().targetScale) EXPECT_EQ(v, 2.5f);
  const f32 pos[3] = {1, 2, 3}, rot[4] = {0, 0, 1, 0}, frame[4] = {1, 0, 0, 0};
  KR::Retarget::setJointOffsets(p.s(), 5, pos, rot, frame);
  u32 k, l;
  ASSERT_TRUE(findLane(p.s().targetPackets, p.s().numTargetPackets, 5, k, l));
  const KR::PacketFrames& f = p.s().targetFrames[k];
  // Each row holds one component for four lanes, so a row is picked by its first index plus 0 to 3
  // for x, y, z, w. Here kOffsetPos + 1 is the y value, 2.
  EXPECT_EQ(f.row[KR::PacketFrames::kOffsetPos + 1][l], 2.0f);
  EXPECT_EQ(f.row[KR::PacketFrames::kOffsetRot + 2][l], 1.0f);
  EXPECT_EQ(f.row[KR::PacketFrames::kFrameRot][l], 1.0f);
  ASSERT_TRUE(findLane(p.s().targetPackets, p.s().numTargetPackets, 6, k, l));  // its child
  // A lane keeps its own copy of the parent joint's frame. Changing joint 5 must update that copy
  // in joint 6 as well, while the child's own offset stays at 0.
  EXPECT_EQ(p.s().targetFrames[k].row[KR::PacketFrames::kParentFrameRot][l], 1.0f);
  EXPECT_EQ(p.s().targetFrames[k].row[KR::PacketFrames::kOffsetPos + 1][l], 0.0f);
  // Unused lanes keep zero and identity.
  for (u32 kk = 0; kk < p.s().numTargetPackets; ++kk)
    for (u32 ll = 0; ll < 4; ++ll)
      if (!p.s().targetPackets[kk].used[ll]) {
        EXPECT_EQ(p.s().targetFrames[kk].row[KR::PacketFrames::kOffsetPos][ll], 0.0f);
        EXPECT_EQ(p.s().targetFrames[kk].row[KR::PacketFrames::kFrameRot + 3][ll], 1.0f);
      }
}

}  // namespace

namespace {

// Values the game or the data may hand over: not-finite poses, extreme scales, bigger buffers.
// The solve stays inside its buffers and writes only target channels of prepared lanes.
TEST(RetargetSolve, HostilePosesAndScalesStayInBounds) {
  kit::RetargetMappingDesc td = plainMapping(targetIndices(), 1.0f);
  for (kit::RetargetJointDesc& j : td.joints) {
    j.hasLimit = true;
    j.limitPropagates = true;
    j.swing1 = 0.2f;
    j.swing2 = 0.0005f;  // a narrow swing: components clamped one by one
    j.rotationWeight = 0.5f;
  }
  // Preparation gets ordinary data and succeeds. The extreme values enter later, through the poses
  // and the target scale, so the solve itself has to cope with them.
  Prepared p(sourceRig(), plainMapping(sourceIndices(), 1.0f), targetRig(), td, kit::RetargetStatsCovering(kEntries, 9));
  ASSERT_EQ(p.result, PrepareResult::kOk);
  const f32 values[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f};
  for (f32 v : values)
    for (f32 scale : {0.0f, -1.0f, NAN, 1e30f}) {
      KR::Retarget::setTargetScale(p.s(), scale);
      Buffer source(12), out(10);  // more channels than the rigs have
      for (u32 i = 0; i < 12; ++i) {
        source.pos(i) = {v, 1, v, 0};
        // Odd joints carry the extreme value in w as well, while even joints have w = 1, so both
        // broken and partly ordinary rotations pass through the limits.
        source.rot(i) = {v, 0, 0, i % 2 ? v : 1.0f};
      }
      // 7 marks channels the solve must not write. Channel 9 lies past the 9 target joints, and
      // channel 8 has no entry.
      for (u32 i = 0; i < 10; ++i) out.pos(i) = {7, 7, 7, 0};
      ASSERT_TRUE(KR::Retarget::retarget(p.s(), *source.b, *out.b, &KNP::HeapAllocator::instance()));
      EXPECT_EQ(out.pos(9).x, 7.0f);  // beyond the target rig: untouched
      EXPECT_EQ(out.pos(8).x, 7.0f);  // the toe has no lane
    }
}

}  // namespace
