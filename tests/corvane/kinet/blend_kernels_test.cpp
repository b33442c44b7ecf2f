// Blend kernels against a scalar reference written from the kernel table, over channel usage
// patterns and channel counts 1 to 9 (full and partial paths), with antipodal, -0.0 and
// short-alpha rows; the single-transform kernels and the bind-pose fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kinet/SDK/core/src/krBlendKernelsAvx.h"
#include "kinet/krBlendKernels.h"
#include "tests/corvane/kinet/pose_test_util.h"

namespace {

using KNP::Quat;
using namespace kinettest;

// The four-lane reciprocal estimate against the scalar division.
constexpr f32 kKernelTolerance = 2e-5f;

// The rotation rules that refAtt applies. The enumerator also decides two wider points in
// reference: only Interp clamps the weight, and only Interp takes a channel that source 1 alone
// uses.
enum class AttMode { Add, Interp, Subtract };
// Keep returns source 0's position unchanged whatever the weight. It is the rule tabled for the
// AddAttInterpPos kernels, so despite their name no position is expected to move there.
enum class PosMode { Add, Keep, Interp, Subtract };

// One kernel pair with the rules that predict its result. feather is null for the subtracting row,
// so a test that wants the feathered form has to check the pointer first.
struct KernelRow {
  const char* name;
  AttMode att;
  PosMode pos;
  void (*plain)(KR::TransformBuffer*, const KR::TransformBuffer*, const KR::TransformBuffer*, f32);
  void (*feather)(KR::TransformBuffer*, const KR::TransformBuffer*, const KR::TransformBuffer*, f32, u32, const f32*);
};

const KernelRow kKernels[] = {
    {"AddAttAddPos", AttMode::Add, PosMode::Add, KR::blendTransformBuffsAddAttAddPos,
     KR::featherBlendTransformBuffsAddAttAddPos},
    {"AddAttInterpPos", AttMode::Add, PosMode::Keep, KR::blendTransformBuffsAddAttInterpPos,
     KR::featherBlendTransformBuffsAddAttInterpPos},
    {"InterpAttAddPos", AttMode::Interp, PosMode::Add, KR::blendTransformBuffsInterpAttAddPos,
     KR::featherBlendTransformBuffsInterpAttAddPos},
    {"InterpAttInterpPos", AttMode::Interp, PosMode::Interp, KR::blendTransformBuffsInterpAttInterpPos,
     KR::featherBlendTransformBuffsInterpAttInterpPos},
    {"SubtractAttSubtractPos", AttMode::Subtract, PosMode::Subtract, KR::blendTransformBuffsSubtractAttSubtractPos,
     nullptr},
};

// The sign is taken with signbit, not with a comparison against zero, so a cosine of -0.0 flips
// the second quaternion as well. Once flipped, the cosine is non-negative, which is why its
// absolute value goes to fastSlerp.
Quat refAtt(AttMode m, const Quat& q0, const Quat& q1, f32 w) {
  Quat out;
  if (m == AttMode::Interp) {
    const f32 d = q0.dot(q1);
    const Quat q1f = std::signbit(d) ? q1.negated() : q1;
    Quat::fastSlerp(out, q0, q1f, w, std::fabs(d));
  } else if (m == AttMode::Add) {
    // Adding scales q1 by slerping from identity towards it and then multiplies the result onto
    // q0. The dot product of identity and q1 is just q1.w, so w serves as both the sign test and
    // the cosine.
    const Quat q1f = std::signbit(q1.w) ? q1.negated() : q1;
    Quat s;
    Quat::fastSlerp(s, Quat::identity(), q1f, w, std::fabs(q1.w));
    out = Quat::product(s, q0);
  } else {
    // The difference r turns q1 into q0, since r times q1 gives q0 for unit quaternions. The
    // weight then scales r from identity: 0 gives no rotation, 1 gives the whole difference.
    const Quat r = Quat::product(q0, q1.conjugate());
    Quat::fastSlerp(out, Quat::identity(), std::signbit(r.w) ? r.negated() : r, w, std::fabs(r.w));
  }
  return out;
}

// The blending modes write 0 to the fourth component, while Keep passes p0 through with its fourth
// component intact. With p0.x 2, p1.x 6 and w 0.5, Add gives 5, Interp 4 and Subtract -2.
KR::Vector4f refPos(PosMode m, const KR::Vector4f& p0, const KR::Vector4f& p1, f32 w) {
  switch (m) {
    case PosMode::Add: return {p0.x + w * p1.x, p0.y + w * p1.y, p0.z + w * p1.z, 0};
    case PosMode::Keep: return p0;
    case PosMode::Interp: return {p0.x + (p1.x - p0.x) * w, p0.y + (p1.y - p0.y) * w, p0.z + (p1.z - p0.z) * w, 0};
    case PosMode::Subtract: return {w * (p0.x - p1.x), w * (p0.y - p1.y), w * (p0.z - p1.z), 0};
  }
  return p0;
}

// What a kernel should leave behind. pos and att may hold more entries than there are channels,
// because two full sources are blended in whole groups of four; usedMask and full describe the
// real channels only.
struct Expected {
  std::vector<KR::Vector4f> pos, att;
  std::vector<bool> written;
  u64 usedMask;
  bool full;
};

// The kernel table, channel by channel.
Expected reference(const KernelRow& k, const OwnedBuffer& out, const OwnedBuffer& s0, const OwnedBuffer& s1, u64 m0,
                   u64 m1, u32 n, f32 w, u32 alphaCount, const f32* alphas) {
  const bool interp = k.att == AttMode::Interp;
  // The clamp is applied to the buffer's weight before any alpha is multiplied in, and the product
  // is not clamped again. A weight of 1.7 becomes 1, but 0.8 with an alpha of 2 gives 1.6 and
  // extrapolates.
  if (interp) w = w < 0 ? 0 : (w > 1 ? 1 : w);
  const bool fast = s0->isFull() && s1->isFull();
  Expected e;
  // Two full sources are processed in whole groups of four, so the padding lanes after the last
  // channel are predicted as well: 5 channels give 8 entries. With a partial source only the n
  // real channels are.
  const u32 m = fast ? (n + 3) / 4 * 4 : n;
  bool present = true;
  for (u32 i = 0; i < m; ++i) {
    const f32 wi = i < alphaCount ? alphas[i] * w : w;
    const bool u0 = fast || ((m0 >> i) & 1), u1 = fast || ((m1 >> i) & 1);
    // Starts from what the destination holds now. A channel that no branch below writes is thus
    // expected to keep its old contents, which is why this function has to run before the kernel
    // does.
    KR::Vector4f p = out.pos(i), q = out.att(i);
    bool written = true;
    if (u0 && u1) {
      const Quat r = refAtt(k.att, asQuat(s0.att(i)), asQuat(s1.att(i)), wi);
      q = {r.x, r.y, r.z, r.w};
      p = refPos(k.pos, s0.pos(i), s1.pos(i), wi);
    } else if (u0) {
      p = s0.pos(i), q = s0.att(i);
    } else if (u1 && interp) {
      // Source 1 alone counts only for interpolation. The adding and subtracting kernels need a
      // base pose from source 0, so there such a channel stays unwritten and unused.
      p = s1.pos(i), q = s1.att(i);
    } else {
      written = false;
      if (!u1 && interp) present = false;
    }
    e.pos.push_back(p), e.att.push_back(q), e.written.push_back(written);
  }
  // Interpolation yields the union of the used channels, the other kernels follow source 0. For
  // the disjoint row, 0x0AA and 0x055 join to 0x0FF, so the result is full for up to 8 channels
  // but not for 9, where channel 8 is in neither source.
  e.usedMask = interp ? (m0 | m1) : m0;
  e.full = interp ? (fast || present) : s0->isFull();
  return e;
}

struct UsageRow {
  const char* name;
  u64 m0, m1;  // masks over 9 channels
};
// The rows reach each branch of reference. The interleaved masks leave channel 3 in neither
// source, while the masks with holes cover all nine channels together and overlap only in channels
// 2, 5 and 8.
const UsageRow kUsage[] = {
    {"both full", 0x1FF, 0x1FF},       {"source 0 only", 0x1FF, 0},        {"source 1 only", 0, 0x1FF},
    {"interleaved", 0x155, 0x0F3},     {"disjoint", 0x0AA, 0x055},         {"holes in both", 0x16D, 0x1B6},
};

// Values go into the buffer before the used set is chosen, so an unused channel still holds random
// numbers, and a kernel that wrongly read it would show up. The mask is cut to the channel count;
// n has to stay below 64 for the shift to be defined.
void prepare(const OwnedBuffer& b, u32 n, u64 mask, std::mt19937& rng) {
  fillRandom(b, rng);
  b.use(mask & ((1ull << n) - 1));
}

// Runs one kernel on fresh random poses and checks values, used bits and the full flag. tweak may
// overwrite source values after the random fill, before the expectation is worked out. Passing
// alphas selects the feathered kernel even when alphaCount is 0.
void compareAll(const KernelRow& k, u32 n, u64 m0, u64 m1, f32 w, u32 alphaCount, const f32* alphas,
                std::mt19937& rng, const char* what, void (*tweak)(OwnedBuffer&, OwnedBuffer&, u32) = nullptr) {
  OwnedBuffer s0(n), s1(n), out(n);
  prepare(s0, n, m0, rng);
  prepare(s1, n, m1, rng);
  fillRandom(out, rng);
  if (tweak) tweak(s0, s1, n);
  const u64 valid = (1ull << n) - 1;
  // Must come before the kernel call: the expectation for unwritten channels is read from out,
  // which the kernel is about to change.
  const Expected e = reference(k, out, s0, s1, m0 & valid, m1 & valid, n, w, alphaCount, alphas);
  if (alphaCount || alphas)
    k.feather(out.b, s0.b, s1.b, w, alphaCount, alphas);
  else
    k.plain(out.b, s0.b, s1.b, w);
  // Runs over the predicted entries, not over n, so for two full sources the padding lanes are
  // compared too. The used bits below are checked for the real channels only.
  for (u32 i = 0; i < e.pos.size(); ++i) {
    EXPECT_TRUE(near4(out.pos(i), e.pos[i], kKernelTolerance)) << k.name << " " << what << " n " << n << " ch " << i;
    EXPECT_TRUE(near4(out.att(i), e.att[i], kKernelTolerance)) << k.name << " " << what << " n " << n << " ch " << i;
  }
  for (u32 i = 0; i < n; ++i)
    EXPECT_EQ(out->getUsedFlags()->isBitSet(i), bool((e.usedMask >> i) & 1)) << k.name << " " << what << " ch " << i;
  EXPECT_EQ(out->isFull(), e.full) << k.name << " " << what << " n " << n;
}

// The weights 1.7 and -0.4 separate the two families: interpolating kernels are expected to clamp
// them to 1 and 0, adding and subtracting ones to extrapolate.
TEST(BlendKernels, MatchTheScalarReferenceOverUsageAndCounts) {
  std::mt19937 rng(17);
  for (const KernelRow& k : kKernels)
    for (const UsageRow& u : kUsage)
      for (u32 n = 1; n <= 9; ++n)
        for (f32 w : {0.0f, 0.3f, 1.0f, 1.7f, -0.4f}) compareAll(k, n, u.m0, u.m1, w, 0, nullptr, rng, u.name);
}

// The plain interpolating kernels compute the weight's part of the slerp once for the buffer; a
// feathered call whose alphas are all 1 takes the per-channel weights. Both give the same bits,
// on full buffers and, for the channels used in both, on partial ones.
TEST(BlendKernels, OneWeightForTheBufferAndThePartialPathGiveTheBitsOfPerChannelWeights) {
  std::mt19937 rng(29);
  using Plain = void (*)(KR::TransformBuffer*, const KR::TransformBuffer*, const KR::TransformBuffer*, f32);
  using Feather = void (*)(KR::TransformBuffer*, const KR::TransformBuffer*, const KR::TransformBuffer*, f32, u32,
                           const f32*);
  const std::pair<Plain, Feather> kernels[] = {
      {KR::blendTransformBuffsInterpAttInterpPos, KR::featherBlendTransformBuffsInterpAttInterpPos},
      {KR::blendTransformBuffsInterpAttAddPos, KR::featherBlendTransformBuffsInterpAttAddPos}};
  // As long as the largest count tested, since the feathered call passes n as the alpha count and
  // each channel then reads its own entry.
  const std::vector<f32> ones(67, 1.0f);
  for (const auto& [plain, feather] : kernels)
    for (u32 n : {1u, 3u, 4u, 5u, 9u, 67u})
      for (f32 w : {0.0f, 0.35f, 1.0f, 1.7f, -0.4f}) {
        OwnedBuffer s0(n), s1(n), a(n), b(n);
        fillRandom(s0, rng);
        fillRandom(s1, rng);
        // The bits are set one at a time because 67 channels do not fit in a 64-bit mask. The full
        // flag is then recomputed, and the assertion below makes sure that the first comparison
        // really runs on full buffers.
        for (u32 i = 0; i < n; ++i) s0->getUsedFlags()->setBit(i), s1->getUsedFlags()->setBit(i);
        s0->calculateFullFlag(), s1->calculateFullFlag();
        ASSERT_TRUE(s0->isFull() && s1->isFull());
        plain(a.b, s0.b, s1.b, w);
        feather(b.b, s0.b, s1.b, w, n, ones.data());
        for (u32 i = 0; i < n; ++i) {
          // Comparing 16 bytes demands identical bits in all four floats. It is stricter than a
          // float comparison, which would take 0.0 and -0.0 as equal.
          EXPECT_EQ(std::memcmp(&a.pos(i), &b.pos(i), 16), 0) << "n " << n << " w " << w << " ch " << i;
          EXPECT_EQ(std::memcmp(&a.att(i), &b.att(i), 16), 0) << "n " << n << " w " << w << " ch " << i;
        }
        // Every fifth channel gone from the second source (across the bit words at 67): the
        // partial path blends the others to the same bits and copies the first source's.
        for (u32 i = 1; i < n; i += 5) s1->getUsedFlags()->clearBit(i);
        // Recomputed after the bits change so that isFull reports the holes. With one channel the
        // loop clears nothing, and the call below repeats the full case.
        s1->calculateFullFlag();
        OwnedBuffer c(n);
        plain(c.b, s0.b, s1.b, w);
        for (u32 i = 0; i < n; ++i) {
          const bool gone = i % 5 == 1;
          EXPECT_EQ(std::memcmp(&c.pos(i), gone ? &s0.pos(i) : &a.pos(i), 16), 0) << "n " << n << " ch " << i;
          EXPECT_EQ(std::memcmp(&c.att(i), gone ? &s0.att(i) : &a.att(i), 16), 0) << "n " << n << " ch " << i;
        }
        // The result is full although the second source has holes, because the first source covers
        // each of them.
        EXPECT_TRUE(c->isFull());
      }
}

// The eight-channel path of the processor's wider registers and the four-lane path give the
// same bits, on full buffers and on partial ones (every fifth and every seventh channel gone),
// for counts around and between the groups of eight.
TEST(BlendKernels, WideAndFourLanePathsGiveTheSameBits) {
  std::mt19937 rng(41);
  // A reference to the switch itself, so assigning to it changes which path the kernels take from
  // then on. The starting value is kept in had for restoring.
  bool& wide = KR::blend_avx::enabled();
  const bool had = wide;
  for (const KernelRow& k : kKernels) {
    if (k.att != AttMode::Interp) continue;
    for (u32 n : {7u, 8u, 9u, 15u, 16u, 17u, 67u, 200u})
      for (f32 w : {0.0f, 0.35f, 1.0f, 1.7f})
        for (int gone : {0, 5, 7}) {
          OwnedBuffer s0(n), s1(n), a(n), b(n);
          fillRandom(s0, rng);
          fillRandom(s1, rng);
          for (u32 i = 0; i < n; ++i) s0->getUsedFlags()->setBit(i), s1->getUsedFlags()->setBit(i);
          // Zero stands for no missing channels and has to skip the loop, whose step would
          // otherwise be 0 and never end.
          if (gone)
            for (u32 i = 1; i < n; i += u32(gone)) s1->getUsedFlags()->clearBit(i);
          s0->calculateFullFlag(), s1->calculateFullFlag();
          fillRandom(a, rng);
          // Both destinations start from the same bytes, so a difference can come only from the
          // kernels. The size covers whole groups of four: 7 channels copy 8 entries, 128 bytes.
          std::memcpy(b->getPosQuatChannelPos(0), a->getPosQuatChannelPos(0), 16 * size_t((n + 3) / 4 * 4));
          std::memcpy(b->getPosQuatChannelQuat(0), a->getPosQuatChannelQuat(0), 16 * size_t((n + 3) / 4 * 4));
          // Set back to had, not to true. Where the switch started out false, both runs take the
          // four-lane path and the comparison holds trivially.
          wide = had;
          k.plain(a.b, s0.b, s1.b, w);
          wide = false;
          k.plain(b.b, s0.b, s1.b, w);
          for (u32 i = 0; i < n; ++i) {
            EXPECT_EQ(std::memcmp(&a.pos(i), &b.pos(i), 16), 0) << k.name << " n " << n << " w " << w << " ch " << i;
            EXPECT_EQ(std::memcmp(&a.att(i), &b.att(i), 16), 0) << k.name << " n " << n << " w " << w << " ch " << i;
          }
        }
  }
  // Without this, tests that run later in the process would stay on the four-lane path. The checks
  // above are EXPECT, which let the test go on; a failing ASSERT would return before reaching this
  // line.
  wide = had;
}

TEST(BlendKernels, FeatheredKernelsUseTheAlphaBelowItsCountAndThePlainWeightAbove) {
  std::mt19937 rng(23);
  // With a count of 3 and the weight 0.8, channels 0 to 2 blend by 0.4, 1.6 and 0, and the rest by
  // 0.8. A count of 0 uses 0.8 throughout, and a count of 9 is also tried on buffers with fewer
  // channels.
  const f32 alphas[9] = {0.5f, 2.0f, 0.0f, 1.0f, 0.25f, 0.75f, 1.5f, 0.1f, 0.9f};
  for (const KernelRow& k : kKernels) {
    if (!k.feather) continue;
    for (const UsageRow& u : kUsage)
      for (u32 n = 1; n <= 9; ++n)
        for (u32 count : {0u, 3u, 9u}) compareAll(k, n, u.m0, u.m1, 0.8f, count, alphas, rng, u.name);
  }
}

TEST(BlendKernels, AntipodalAndNegativeZeroRowsFlipOnTheSignBit) {
  std::mt19937 rng(29);
  // q1 = -q0: the interpolation stays on q0's rotation for every weight.
  auto antipodal = [](OwnedBuffer& s0, OwnedBuffer& s1, u32 n) {
    // Covers the padding lanes too, as they are compared when both sources are full.
    for (u32 i = 0; i < (n + 3) / 4 * 4; ++i) s1.att(i) = {-s0.att(i).x, -s0.att(i).y, -s0.att(i).z, -s0.att(i).w};
  };
  // w of q1 at -0.0 (AddAtt flips it) and a dot of -0.0 (InterpAtt flips it).
  auto negativeZero = [](OwnedBuffer& s0, OwnedBuffer& s1, u32 n) {
    for (u32 i = 0; i < (n + 3) / 4 * 4; ++i) {
      s0.att(i) = {1, 0, 0, 0};
      s1.att(i) = {0, 0.6f, 0.8f, -0.0f};
    }
  };
  for (const KernelRow& k : kKernels)
    for (const UsageRow& u : kUsage)
      for (u32 n : {1u, 4u, 7u}) {
        compareAll(k, n, u.m0, u.m1, 0.4f, 0, nullptr, rng, "antipodal", antipodal);
        compareAll(k, n, u.m0, u.m1, 0.4f, 0, nullptr, rng, "-0.0", negativeZero);
      }
  OwnedBuffer s0(5), s1(5), out(5);
  fillRandom(s0, rng);
  // Gives s1 its rotations but no positions, so the checks below look at rotations only.
  // sameRotation is used because a quaternion and its negative stand for the same rotation.
  antipodal(s0, s1, 5);
  s0.use(0x1F), s1.use(0x1F);
  for (f32 w : {0.0f, 0.5f, 1.0f}) {
    KR::blendTransformBuffsInterpAttInterpPos(out.b, s0.b, s1.b, w);
    for (u32 i = 0; i < 5; ++i) EXPECT_TRUE(sameRotation(asQuat(out.att(i)), asQuat(s0.att(i)), 1e-4f));
  }
}

TEST(BlendKernels, EdgeWeightsOfTheKernelTable) {
  std::mt19937 rng(31);
  OwnedBuffer s0(6), s1(6), out(6);
  fillRandom(s0, rng), fillRandom(s1, rng);
  s0.use(0x3F), s1.use(0x3F);
  // A pose minus itself at full weight: each rotation times its own conjugate is identity, and
  // each position difference is zero.
  KR::blendTransformBuffsSubtractAttSubtractPos(out.b, s0.b, s0.b, 1.0f);
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_TRUE(near4(out.pos(i), {0, 0, 0, 0}, 1e-6f));
    EXPECT_TRUE(sameRotation(asQuat(out.att(i)), Quat::identity(), 1e-4f));
  }
  KR::blendTransformBuffsSubtractAttSubtractPos(out.b, s0.b, s1.b, 0.0f);
  for (u32 i = 0; i < 6; ++i) EXPECT_TRUE(sameRotation(asQuat(out.att(i)), Quat::identity(), 1e-4f));
  KR::blendTransformBuffsAddAttAddPos(out.b, s0.b, s1.b, 0.0f);
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_TRUE(sameRotation(asQuat(out.att(i)), asQuat(s0.att(i)), 1e-4f));
    EXPECT_TRUE(near4(out.pos(i), s0.pos(i), 1e-6f));
  }
  // The weight of 0.7 must leave no trace in the positions, so they are compared bit for bit with
  // source 0.
  KR::blendTransformBuffsAddAttInterpPos(out.b, s0.b, s1.b, 0.7f);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(std::memcmp(&out.pos(i), &s0.pos(i), 16), 0);
  KR::blendTransformBuffsInterpAttInterpPos(out.b, s0.b, s1.b, 1.0f);
  for (u32 i = 0; i < 6; ++i) EXPECT_TRUE(sameRotation(asQuat(out.att(i)), asQuat(s1.att(i)), 1e-4f));
}

TEST(BlendKernels, SingleTransformKernelsCompareWithZero) {
  const Quat a{0.6f, 0, 0, 0.8f};
  const Quat negW{0, 0.6f, 0, -0.8f};
  Quat out, expect;
  KR::blendQuatAddAtt(out, a, negW, 1.0f);
  EXPECT_TRUE(sameRotation(out, Quat::product(negW.negated(), a), 1e-4f));
  // -0.0 is not below 0: no flip, and the cosine is |-0.0|.
  const Quat zeroW{0, 1, 0, -0.0f};
  KR::blendQuatAddAtt(out, Quat::identity(), zeroW, 0.5f);
  Quat::fastSlerp(expect, Quat::identity(), zeroW, 0.5f, 0.0f);
  EXPECT_EQ(out.y, expect.y);
  EXPECT_GT(out.y, 0);
  KR::blendQuatInterpAtt(out, a, a.negated(), 0.5f);
  EXPECT_TRUE(sameRotation(out, a, 1e-4f));
  KR::blendQuatSubtractAtt(out, a, a, 1.0f);
  EXPECT_TRUE(sameRotation(out, Quat::identity(), 1e-4f));
  KR::blendQuatSubtractAtt(out, negW, Quat::identity(), 1.0f);
  EXPECT_TRUE(sameRotation(out, negW, 1e-4f));
}

TEST(BlendKernels, BindPoseFillCompletesAPose) {
  std::mt19937 rng(37);
  OwnedBuffer bind(7), target(7);
  fillRandom(bind, rng), fillRandom(target, rng);
  bind.use(0x7F);
  // Bits 1 and 4, the two channels the loop below leaves out. The position of channel 1 is copied
  // before the fill to prove that a used channel is not overwritten.
  target.use(0x12);
  const KR::Vector4f kept = target.pos(1);
  KR::fillUnusedChannelsFromBindPose(bind.b, target.b);
  EXPECT_TRUE(target->isFull());
  // The whole first word is expected to be set, including bits 7 to 31, which lie beyond the seven
  // channels.
  EXPECT_EQ(target->getUsedFlags()->m_data[0], 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(&target.pos(1), &kept, 16), 0);
  for (u32 i : {0u, 2u, 3u, 5u, 6u}) {
    EXPECT_EQ(std::memcmp(&target.pos(i), &bind.pos(i), 16), 0);
    EXPECT_EQ(std::memcmp(&target.att(i), &bind.att(i), 16), 0);
  }
  OwnedBuffer empty(7);
  fillRandom(empty, rng);
  empty.use(0);
  KR::fillUnusedChannelsFromBindPose(bind.b, empty.b);
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(std::memcmp(&empty.att(i), &bind.att(i), 16), 0);
}

}  // namespace
