// Blend tasks run from the task table on hand-built parameter records: each task against its
// kernel and its trajectory-channel rework over a table of IDs; the folded blends; the
// trajectory-delta blends with present and absent sources.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/KNPlatform/KNPMath.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krBlendTasks.h"
#include "kinet/krDispatcher.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tests/corvane/kinet/task_param_record.h"

namespace {

using namespace kinettest;
using KR::TransformBuffer;
using KR::Vector4f;

// Not a multiple of four, so the last group of lanes is only partly filled with real channels.
constexpr u32 kChannels = 7;
constexpr f32 kTolerance = 1e-5f;

using BufferKernel = void (*)(TransformBuffer*, const TransformBuffer*, const TransformBuffer*, f32);
using FeatherKernel = void (*)(TransformBuffer*, const TransformBuffer*, const TransformBuffer*, f32, u32, const f32*);
using QuatKernel = void (*)(KNP::Quat&, const KNP::Quat&, const KNP::Quat&, f32);

// What a task does to channel 0, the trajectory, after its kernel has run. None leaves the
// kernel's result, Slerp blends the channel anew with a quaternion kernel, PassDest copies it from
// the second source and PassSource from the first.
enum class Rework { None, Slerp, PassDest, PassSource };

KNP::Quat q4(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
// Drops the fourth component, so stray values there do not enter the expected positions.
KNP::Vector3 v3(const Vector4f& v) { return {v.x, v.y, v.z, 0}; }

// Gives each test its own dispatcher and a 65536-byte temporary heap. m_temp only manages the
// memory of m_heap, so the vector must not be resized after init and has to outlive the allocator;
// the member order sees to that, as members are destroyed in reverse.
class BlendTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startRuntime();
    m_dispatcher = KR::DispatcherBasic::create();
    ASSERT_NE(m_dispatcher, nullptr);
    m_heap.resize(1 << 16);
    m_temp.init(m_heap.data(), m_heap.size(), 16);
    // One allocator serves both roles, so a single reset of m_temp rewinds the temporary memory
    // for both.
    m_dispatcher->setAllocators(&m_temp, &m_temp);
  }
  void TearDown() override { m_dispatcher->destroy(); }
  // Parameter 0 is the output in these tests, followed by the sources and then the weights or
  // alphas. Each record carries the dispatcher, through which a task can reach the allocators.
  ParamRecord record(u32 n) {
    ParamRecord p(n);
    p.get()->m_dispatcher = m_dispatcher;
    return p;
  }
  static KR::TaskFn fn(u32 id) { return KR::getTaskTableFunction(id); }
  static u64 bufferBytes() { return KR::AttribDataTransformBuffer::getMemoryRequirements(kChannels).size; }
  static u64 deltaBytes() { return KR::AttribDataTrajectoryDeltaTransform::getMemoryRequirements().size; }

  KR::DispatcherBasic* m_dispatcher = nullptr;
  std::vector<u8> m_heap;
  KNP::FastHeapAllocator m_temp;
};

// Compares from channel `from` onwards. Tasks that rework the trajectory pass 1, since their
// channel 0 follows another rule and is checked separately.
void expectSame(const TransformBuffer* got, const TransformBuffer* want, u32 from, const char* what) {
  for (u32 i = from; i < kChannels; ++i) {
    EXPECT_EQ(got->getUsedFlags()->isBitSet(i), want->getUsedFlags()->isBitSet(i)) << what << " " << i;
    // An unused channel's values are whatever the kernel leaves there.
    if (!want->getUsedFlags()->isBitSet(i)) continue;
    EXPECT_TRUE(near4(*got->getPosQuatChannelPos(i), *want->getPosQuatChannelPos(i), kTolerance)) << what << " " << i;
    EXPECT_TRUE(near4(*got->getPosQuatChannelQuat(i), *want->getPosQuatChannelQuat(i), kTolerance)) << what << " " << i;
  }
}

// Channel 0 as the Slerp rework gives it, from the sources' channel 0.
void expectSlerpTrajectory(const TransformBuffer* out, const OwnedBuffer& s0, const OwnedBuffer& s1, f32 w,
                           QuatKernel q, const char* what) {
  // The case is chosen by which sources use channel 0. With both, q blends the rotation and
  // blendRotational the position; with one, that source is copied whole and the weight plays no
  // part; with neither, the channel must hold identity and zero and be marked unused.
  const bool u0 = s0->getUsedFlags()->isBitSet(0), u1 = s1->getUsedFlags()->isBitSet(0);
  Vector4f pos{0, 0, 0, 0}, att{0, 0, 0, 1};
  if (u0 && u1) {
    KNP::Quat r;
    q(r, q4(s0.att(0)), q4(s1.att(0)), w);
    att = {r.x, r.y, r.z, r.w};
    const KNP::Vector3 p = KNP::Vector3::blendRotational(v3(s0.pos(0)), v3(s1.pos(0)), w);
    pos = {p.x, p.y, p.z, 0};
  } else if (u0 || u1) {
    pos = u0 ? s0.pos(0) : s1.pos(0);
    att = u0 ? s0.att(0) : s1.att(0);
  }
  EXPECT_TRUE(near4(*out->getPosQuatChannelPos(0), pos, kTolerance)) << what;
  EXPECT_TRUE(near4(*out->getPosQuatChannelQuat(0), att, kTolerance)) << what;
  EXPECT_EQ(out->getUsedFlags()->isBitSet(0), u0 || u1) << what;
}

// q is set only in the Slerp rows, the one case in which the test calls it.
struct Blend2Row {
  u32 id;
  BufferKernel kernel;
  Rework rework;
  QuatKernel q;
};
const Blend2Row kBlend2[] = {
    {24, KR::blendTransformBuffsAddAttAddPos, Rework::None, nullptr},
    {25, KR::blendTransformBuffsAddAttInterpPos, Rework::None, nullptr},
    {26, KR::blendTransformBuffsInterpAttAddPos, Rework::None, nullptr},
    {27, KR::blendTransformBuffsInterpAttInterpPos, Rework::None, nullptr},
    {28, KR::blendTransformBuffsSubtractAttSubtractPos, Rework::None, nullptr},
    {101, KR::blendTransformBuffsAddAttAddPos, Rework::Slerp, KR::blendQuatAddAtt},
    {102, KR::blendTransformBuffsAddAttInterpPos, Rework::Slerp, KR::blendQuatAddAtt},
    {103, KR::blendTransformBuffsInterpAttAddPos, Rework::Slerp, KR::blendQuatInterpAtt},
    {104, KR::blendTransformBuffsInterpAttInterpPos, Rework::Slerp, KR::blendQuatInterpAtt},
    {105, KR::blendTransformBuffsSubtractAttSubtractPos, Rework::Slerp, KR::blendQuatSubtractAtt},
    {106, KR::blendTransformBuffsAddAttAddPos, Rework::None, nullptr},
    {107, KR::blendTransformBuffsAddAttInterpPos, Rework::None, nullptr},
    {108, KR::blendTransformBuffsInterpAttAddPos, Rework::None, nullptr},
    {109, KR::blendTransformBuffsInterpAttInterpPos, Rework::None, nullptr},
    {110, KR::blendTransformBuffsSubtractAttSubtractPos, Rework::None, nullptr},
    {111, KR::blendTransformBuffsAddAttAddPos, Rework::PassDest, nullptr},
    {112, KR::blendTransformBuffsAddAttInterpPos, Rework::PassDest, nullptr},
    {113, KR::blendTransformBuffsInterpAttAddPos, Rework::PassDest, nullptr},
    {114, KR::blendTransformBuffsInterpAttInterpPos, Rework::PassDest, nullptr},
    {115, KR::blendTransformBuffsAddAttAddPos, Rework::PassSource, nullptr},
    {116, KR::blendTransformBuffsAddAttInterpPos, Rework::PassSource, nullptr},
    {117, KR::blendTransformBuffsInterpAttAddPos, Rework::PassSource, nullptr},
    {118, KR::blendTransformBuffsInterpAttInterpPos, Rework::PassSource, nullptr},
};

// Used sets of the two sources: channel 0 in both, in one, in neither; others partial.
const u64 kUse[][2] = {{0x7F, 0x7F}, {0x35, 0x5B}, {0x34, 0x5B}, {0x2A, 0x2A}};

// The kernel itself, run on the same sources, is the expectation for channels 1 to 6. This test
// thus checks the task's handling of its record and of channel 0, not the blending arithmetic.
TEST_F(BlendTasksTest, Blend2TasksAreTheirKernelAndTrajectoryRework) {
  std::mt19937 rng(3);
  for (const Blend2Row& row : kBlend2) {
    for (const auto& use : kUse) {
      for (f32 w : {0.3f, 1.4f}) {
        OwnedBuffer s0(kChannels), s1(kChannels), want(kChannels);
        fillRandom(s0, rng);
        fillRandom(s1, rng);
        s0.use(use[0]);
        s1.use(use[1]);
        ParamRecord p = record(4);
        p.output(0, bufferBytes());
        p.buffer(1, s0.b);
        p.buffer(2, s1.b);
        // The expectation uses only w, so a task that took the second weight by mistake would give
        // different values.
        p.weights(3, {w, 0.9f});
        fn(row.id)(p.get());
        const TransformBuffer* out = p.buffer(0);
        ASSERT_EQ(p.attrib(0)->getType(), KR::ATTRIB_TYPE_TRANSFORM_BUFFER) << row.id;
        // The kernel gets the weight unclamped, even at 1.4, and applies its own rule to it. The
        // trajectory expectation below caps the weight at 1 first, so for the adding tasks channel
        // 0 and the other channels blend by different amounts.
        row.kernel(want.b, s0.b, s1.b, w);
        const std::string what = "task " + std::to_string(row.id) + " w " + std::to_string(w);
        expectSame(out, want.b, 1, what.c_str());
        switch (row.rework) {
          case Rework::None: expectSame(out, want.b, 0, what.c_str()); break;
          case Rework::Slerp: expectSlerpTrajectory(out, s0, s1, w > 1 ? 1 : w, row.q, what.c_str()); break;
          case Rework::PassDest:
          case Rework::PassSource: {
            // The copy is checked with a tolerance of 0, and the used bit has to travel with the
            // values: if the chosen source does not use channel 0, neither may the output.
            const OwnedBuffer& from = row.rework == Rework::PassDest ? s1 : s0;
            EXPECT_TRUE(near4(*out->getPosQuatChannelPos(0), from.pos(0), 0)) << what;
            EXPECT_TRUE(near4(*out->getPosQuatChannelQuat(0), from.att(0), 0)) << what;
            EXPECT_EQ(out->getUsedFlags()->isBitSet(0), from->getUsedFlags()->isBitSet(0)) << what;
            break;
          }
        }
        // A rework can change the full state after the kernel has set it. Used sets 0x34 and 0x5B
        // interpolate to a full 0x7F, but passing channel 0 from the first source clears its bit,
        // so the output must no longer count as full.
        EXPECT_EQ(out->isFull(), out->getUsedFlags()->calculateAreAllSet()) << what;
      }
    }
  }
}

// Where rework is true, channel 0 is left out of the kernel comparison and checked as a slerped
// trajectory.
struct FeatherRow {
  u32 id;
  FeatherKernel kernel;
  bool rework;
};
const FeatherRow kFeather[] = {
    {56, KR::featherBlendTransformBuffsAddAttAddPos, false},
    {57, KR::featherBlendTransformBuffsAddAttInterpPos, false},
    {58, KR::featherBlendTransformBuffsInterpAttAddPos, false},
    {59, KR::featherBlendTransformBuffsInterpAttInterpPos, false},
    {125, KR::featherBlendTransformBuffsAddAttAddPos, true},
    {126, KR::featherBlendTransformBuffsAddAttInterpPos, true},
    {127, KR::featherBlendTransformBuffsInterpAttAddPos, true},
    {128, KR::featherBlendTransformBuffsInterpAttInterpPos, true},
    {129, KR::featherBlendTransformBuffsAddAttAddPos, true},
    {130, KR::featherBlendTransformBuffsAddAttInterpPos, true},
    {131, KR::featherBlendTransformBuffsInterpAttAddPos, true},
    {132, KR::featherBlendTransformBuffsInterpAttInterpPos, true},
};

TEST_F(BlendTasksTest, FeatherBlend2UsesTheAlphaArrayAndChannelZerosAlphaForTheTrajectory) {
  std::mt19937 rng(4);
  // Five alphas for seven channels: with the weight 0.6, channels 0 to 4 blend by 0.3, 0.6, 0.15,
  // 0 and 1.2, and channels 5 and 6 fall back to 0.6. The empty set makes every channel use the
  // plain weight.
  const std::vector<f32> alphaSets[] = {{0.5f, 1, 0.25f, 0, 2}, {}};
  for (const FeatherRow& row : kFeather) {
    for (const auto& alphas : alphaSets) {
      OwnedBuffer s0(kChannels), s1(kChannels), want(kChannels);
      fillRandom(s0, rng);
      fillRandom(s1, rng);
      s0.use(0x7F);
      s1.use(0x7F);
      const f32 w = 0.6f;
      ParamRecord p = record(5);
      p.output(0, bufferBytes());
      p.buffer(1, s0.b);
      p.buffer(2, s1.b);
      p.weights(3, {w});
      p.floats(4, KR::ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS, alphas);
      fn(row.id)(p.get());
      row.kernel(want.b, s0.b, s1.b, w, u32(alphas.size()), alphas.data());
      const std::string what = "task " + std::to_string(row.id) + " alphas " + std::to_string(alphas.size());
      expectSame(p.buffer(0), want.b, row.rework ? 1 : 0, what.c_str());
      // The trajectory weight is the plain weight times the alpha of channel 0, so 0.3 with the
      // first set and 0.6 with the empty one. The rotation is expected to interpolate in each
      // reworked row, including those whose kernel adds rotations.
      if (row.rework)
        expectSlerpTrajectory(p.buffer(0), s0, s1, w * (alphas.empty() ? 1 : alphas[0]), KR::blendQuatInterpAtt,
                              what.c_str());
    }
  }
}

TEST_F(BlendTasksTest, Blend2x2AndTriangleComposeTheKernelAndRebuildTheTrajectoryPosition) {
  std::mt19937 rng(5);
  // Four sources are blended as two pairs and then together; three as one pair and then the third
  // source. slerp marks the tasks that rebuild the trajectory position by rotation, while the
  // others keep the position the kernels give.
  struct Row {
    u32 id;
    u32 sources;
    bool slerp;
  } rows[] = {{29, 4, false}, {32, 4, false}, {33, 4, true}, {38, 3, false}, {41, 3, false}, {42, 3, true}};
  for (const Row& row : rows) {
    // 0x7E takes channel 0 away from the second source. The first inner blend must then pass on
    // the trajectory of the first source unweighted, which the expected position below mirrors.
    for (u64 use0 : {0x7Full, 0x7Eull}) {
      OwnedBuffer s[4] = {OwnedBuffer(kChannels), OwnedBuffer(kChannels), OwnedBuffer(kChannels),
                          OwnedBuffer(kChannels)};
      for (u32 i = 0; i < 4; ++i) {
        fillRandom(s[i], rng);
        s[i].use(i == 1 ? use0 : 0x7F);
      }
      const f32 w0 = 0.35f, w1 = 0.7f;
      ParamRecord p = record(row.sources + 2);
      p.output(0, bufferBytes());
      for (u32 i = 0; i < row.sources; ++i) p.buffer(i + 1, s[i].b);
      p.weights(row.sources + 1, {w0, w1});
      // Rewinds the temporary heap between runs, so that what earlier iterations took from it does
      // not add up and exhaust it.
      m_temp.reset();
      fn(row.id)(p.get());
      OwnedBuffer t0(kChannels), t1(kChannels), want(kChannels);
      // The same composition done by hand: w0 blends within each pair and w1 blends the two
      // results. A triangle has no second pair, so its third source enters the last blend
      // directly.
      KR::blendTransformBuffsInterpAttInterpPos(t0.b, s[0].b, s[1].b, w0);
      if (row.sources == 4) {
        KR::blendTransformBuffsInterpAttInterpPos(t1.b, s[2].b, s[3].b, w0);
        KR::blendTransformBuffsInterpAttInterpPos(want.b, t0.b, t1.b, w1);
      } else {
        KR::blendTransformBuffsInterpAttInterpPos(want.b, t0.b, s[2].b, w1);
      }
      const TransformBuffer* out = p.buffer(0);
      const std::string what = "task " + std::to_string(row.id);
      expectSame(out, want.b, 1, what.c_str());
      // The rotation of channel 0 follows the kernels in every row; only the position depends on
      // slerp.
      EXPECT_TRUE(near4(*out->getPosQuatChannelQuat(0), want.att(0), kTolerance)) << what;
      KNP::Vector3 a = use0 & 1 ? KNP::Vector3::blendRotational(v3(s[0].pos(0)), v3(s[1].pos(0)), w0) : v3(s[0].pos(0));
      KNP::Vector3 b = row.sources == 4 ? KNP::Vector3::blendRotational(v3(s[2].pos(0)), v3(s[3].pos(0)), w0)
                                        : v3(s[2].pos(0));
      const KNP::Vector3 r = KNP::Vector3::blendRotational(a, b, w1);
      // Both forms start from the same inputs and weights. The rotational one blends the pairs
      // first and then their results, in the same order as the kernels do.
      const Vector4f expected = row.slerp ? Vector4f{r.x, r.y, r.z, 0} : want.pos(0);
      EXPECT_TRUE(near4(*out->getPosQuatChannelPos(0), expected, kTolerance)) << what;
    }
  }
}

TEST_F(BlendTasksTest, BlendAllFoldsWithRunningWeights) {
  std::mt19937 rng(6);
  // The share of a source follows from folding with weight divided by running sum. For weights 1,
  // 1, 1 the steps are 1/2 and then 1/3: the second step scales the earlier halves by 2/3, which
  // leaves a third for each source.
  struct Row {
    std::vector<f32> weights;
    std::vector<f32> share;  // each source's share of the output position
  } rows[] = {
      {{1, 1, 1}, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}},
      {{0, 0, 2}, {0, 0, 1}},  // zero running sums keep the accumulated pose, then all of source 3
      {{0, 0, 0}, {1, 0, 0}},
      {{2}, {1}},
  };
  // The three tasks share one expectation apart from channel 0 of task 52, which is left out below
  // because its position is not checked against the linear shares.
  for (u32 id : {47u, 53u, 52u}) {
    for (const Row& row : rows) {
      const u32 n = u32(row.weights.size());
      std::vector<std::unique_ptr<OwnedBuffer>> s;
      for (u32 i = 0; i < n; ++i) {
        s.push_back(std::make_unique<OwnedBuffer>(kChannels));
        fillRandom(*s.back(), rng);
        s.back()->use(0x7F);
      }
      ParamRecord p = record(n + 2);
      p.output(0, bufferBytes());
      for (u32 i = 0; i < n; ++i) p.buffer(i + 1, s[i]->b);
      p.floats(n + 1, KR::ATTRIB_TYPE_FLOAT_ARRAY, row.weights);
      m_temp.reset();
      fn(id)(p.get());
      const TransformBuffer* out = p.buffer(0);
      for (u32 c = id == 52 ? 1 : 0; c < kChannels; ++c) {
        Vector4f want{0, 0, 0, 0};
        for (u32 i = 0; i < n; ++i) {
          want.x += s[i]->pos(c).x * row.share[i];
          want.y += s[i]->pos(c).y * row.share[i];
          want.z += s[i]->pos(c).z * row.share[i];
        }
        EXPECT_TRUE(near4(*out->getPosQuatChannelPos(c), want, 1e-4f)) << "task " << id << " channel " << c;
      }
      // All sources are full, so the folded pose has to be as well, also with one source or with
      // weights that are all zero.
      EXPECT_TRUE(out->isFull());
    }
  }
}

// --- trajectory deltas ---

struct Delta {
  bool present;
  KNP::Quat att;
  KNP::Vector3 pos;
};
// The record stores absence, so the flag is the inverse of present. The values are written even
// for an absent source, so a task that blended them anyway would give a wrong result.
void putDelta(ParamRecord& p, u32 i, const Delta& d) {
  auto* a = p.input<KR::AttribDataTrajectoryDeltaTransform>(i, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  a->m_deltaAtt = {d.att.x, d.att.y, d.att.z, d.att.w};
  a->m_deltaPos = {d.pos.x, d.pos.y, d.pos.z, 0};
  a->m_filteredOut = d.present ? 0 : 1;
}
const KR::AttribDataTrajectoryDeltaTransform* deltaOut(ParamRecord& p) {
  return static_cast<const KR::AttribDataTrajectoryDeltaTransform*>(p.attrib(0));
}

enum class Pos { Add, Interp, Subtract, Slerp };
// Unlike the buffer kernels that add rotations, where Interp in the name goes with an unchanged
// position, Interp here really moves from a to b. Slerp uses blendRotational whichever quaternion
// kernel it is paired with.
KNP::Vector3 blendPos(Pos m, const KNP::Vector3& a, const KNP::Vector3& b, f32 w) {
  switch (m) {
    case Pos::Add: return a + b * w;
    case Pos::Interp: return a + (b - a) * w;
    case Pos::Subtract: return (a - b) * w;
    case Pos::Slerp: return KNP::Vector3::blendRotational(a, b, w);
  }
  return a;
}
// Presence is settled before any blending. Two absent sources give an absent identity delta, and a
// single present one is returned as it is, without weight, even when it is b of a subtraction.
// Only with both present do q and m apply.
Delta reference(const Delta& a, const Delta& b, f32 w, QuatKernel q, Pos m) {
  if (!a.present && !b.present) return {false, {0, 0, 0, 1}, {0, 0, 0, 0}};
  if (!a.present || !b.present) return a.present ? a : b;
  Delta d{true, {}, blendPos(m, a.pos, b.pos, w)};
  q(d.att, a.att, b.att, w);
  return d;
}
// A failed ASSERT returns from this helper only; the loop that called it goes on with the next
// case.
void expectDelta(const KR::AttribDataTrajectoryDeltaTransform* got, const Delta& want, const std::string& what) {
  ASSERT_EQ(got->getType(), KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM) << what;
  EXPECT_EQ(got->m_filteredOut, want.present ? 0 : 1) << what;
  EXPECT_TRUE(near4(got->m_deltaAtt, {want.att.x, want.att.y, want.att.z, want.att.w}, kTolerance)) << what;
  EXPECT_TRUE(near4(got->m_deltaPos, {want.pos.x, want.pos.y, want.pos.z, 0}, kTolerance)) << what;
}

TEST_F(BlendTasksTest, Blend2AndFeatherBlend2OfTrajectoryDeltas) {
  std::mt19937 rng(7);
  // Pairs each task with its rotation kernel and position rule. feather tells whether the record
  // has a fifth parameter with the channel alphas.
  struct Row {
    u32 id;
    QuatKernel q;
    Pos pos;
    bool feather;
  } rows[] = {
      {93, KR::blendQuatAddAtt, Pos::Add, false},          {94, KR::blendQuatAddAtt, Pos::Interp, false},
      {95, KR::blendQuatAddAtt, Pos::Slerp, false},        {96, KR::blendQuatInterpAtt, Pos::Add, false},
      {97, KR::blendQuatInterpAtt, Pos::Interp, false},    {98, KR::blendQuatInterpAtt, Pos::Slerp, false},
      {99, KR::blendQuatSubtractAtt, Pos::Subtract, false}, {100, KR::blendQuatSubtractAtt, Pos::Slerp, false},
      {119, KR::blendQuatAddAtt, Pos::Add, true},          {120, KR::blendQuatAddAtt, Pos::Interp, true},
      {121, KR::blendQuatAddAtt, Pos::Slerp, true},        {122, KR::blendQuatInterpAtt, Pos::Add, true},
      {123, KR::blendQuatInterpAtt, Pos::Interp, true},    {124, KR::blendQuatInterpAtt, Pos::Slerp, true},
  };
  for (const Row& row : rows) {
    // The two low bits say which source is present: 0 neither, 1 only a, 2 only b, 3 both.
    for (u32 presence = 0; presence < 4; ++presence) {
      for (f32 w : {0.4f, 1.5f}) {
        const Delta a{(presence & 1) != 0, randomQuat(rng), randomVec(rng)};
        const Delta b{(presence & 2) != 0, randomQuat(rng), randomVec(rng)};
        ParamRecord p = record(row.feather ? 5 : 4);
        p.output(0, deltaBytes());
        putDelta(p, 1, a);
        putDelta(p, 2, b);
        p.weights(3, {w});
        const f32 alpha = 0.5f;
        // A delta is a single transform, so only the first alpha may count. The differing second
        // value shows up a task that picks the wrong entry.
        if (row.feather) p.floats(4, KR::ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS, {alpha, 0.1f});
        fn(row.id)(p.get());
        // The alpha is multiplied in before the cap at 1. A weight of 1.5 with alpha 0.5 gives
        // 0.75, where capping first would give 0.5; without an alpha 1.5 becomes 1.
        f32 eff = row.feather ? w * alpha : w;
        eff = eff > 1 ? 1 : eff;
        expectDelta(deltaOut(p), reference(a, b, eff, row.q, row.pos),
                    "task " + std::to_string(row.id) + " presence " + std::to_string(presence));
      }
    }
  }
}

TEST_F(BlendTasksTest, FoldedTrajectoryDeltaBlends) {
  std::mt19937 rng(8);
  struct Row {
    u32 id;
    u32 sources;  // 4: Blend2x2, 3: TriangleBlend, 0: BlendAll
    Pos pos;
  } rows[] = {{30, 4, Pos::Interp}, {31, 4, Pos::Slerp}, {39, 3, Pos::Interp},
              {40, 3, Pos::Slerp},  {50, 0, Pos::Interp}, {51, 0, Pos::Slerp}};
  for (const Row& row : rows) {
    // Source number `absent`, counted from 1, is left out. 0 leaves out none, and for the
    // three-source tasks 4 does the same, as there is no fourth source.
    for (u32 absent = 0; absent < 5; ++absent) {
      const u32 n = row.sources ? row.sources : 4;
      std::vector<Delta> d;
      for (u32 i = 0; i < n; ++i) d.push_back({i + 1 != absent, randomQuat(rng), randomVec(rng)});
      ParamRecord p = record(n + 2);
      p.output(0, deltaBytes());
      for (u32 i = 0; i < n; ++i) putDelta(p, i + 1, d[i]);
      // For the fold the running sums are 1, 3, 3 and 4, so the steps blend by 2/3, 0 and 1/4. The
      // zero weight in the middle must leave the accumulated delta as it is when both sides are
      // present.
      const std::vector<f32> weights = row.sources ? std::vector<f32>{0.3f, 0.8f} : std::vector<f32>{1, 2, 0, 1};
      if (row.sources)
        p.weights(n + 1, weights);
      else
        p.floats(n + 1, KR::ATTRIB_TYPE_FLOAT_ARRAY, weights);
      fn(row.id)(p.get());
      Delta want;
      const QuatKernel q = KR::blendQuatInterpAtt;
      if (row.sources == 4) {
        // Nesting reference carries presence along: a pair with one source missing yields the
        // other unweighted, and that result still counts as present in the outer blend.
        want = reference(reference(d[0], d[1], 0.3f, q, row.pos), reference(d[2], d[3], 0.3f, q, row.pos), 0.8f, q,
                         row.pos);
      } else if (row.sources == 3) {
        want = reference(reference(d[0], d[1], 0.3f, q, row.pos), d[2], 0.8f, q, row.pos);
      } else {
        want = d[0];
        f32 sum = weights[0];
        for (u32 k = 1; k < n; ++k) {
          // A zero sum gives the blend weight 0 in place of a division by zero, so a present
          // accumulated delta is kept.
          const f32 t = sum + weights[k] != 0 ? weights[k] / (sum + weights[k]) : 0;
          want = reference(want, d[k], t, q, row.pos);
          // The weight enters the sum even when its source is absent. With source 2 missing, the
          // last source still blends by 1/4, not by the 1/2 that the weights of the present
          // sources alone would give.
          sum += weights[k];
        }
      }
      expectDelta(deltaOut(p), want, "task " + std::to_string(row.id) + " absent " + std::to_string(absent));
    }
  }
}

TEST_F(BlendTasksTest, NoBlendTaskIsLeftWaiting) {
  // IDs picked from the groups covered above. EXPECT lets the loop finish, and the printed id
  // tells which task failed.
  for (u32 id : {24u, 29u, 30u, 33u, 38u, 42u, 47u, 50u, 51u, 52u, 53u, 56u, 59u, 93u, 100u, 101u, 110u, 118u, 119u,
                 124u, 125u, 132u})
    EXPECT_TRUE(KR::isCoreTaskWritten(id)) << id;
}

}  // namespace
