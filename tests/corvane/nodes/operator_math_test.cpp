#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kinet/nodes/krOperatorMath.h"

namespace {

using namespace KR;

constexpr f32 kPrevious = 42.0f;
const f32 kInf = std::numeric_limits<f32>::infinity();

TEST(OperatorMath, FunctionCodes) {
  struct Row {
    i32 code;
    f32 x, expected;
  };
  const Row rows[] = {
      {0, 0.5f, std::sin(0.5f)},  {1, 0.5f, std::cos(0.5f)}, {2, 0.5f, std::tan(0.5f)},
      {3, 1.0f, std::exp(1.0f)},  {4, 2.0f, std::log(2.0f)}, {5, 9.0f, 3.0f},
      {6, -2.5f, 2.5f},           {7, 2.0f, std::asin(1.0f)}, {8, -3.0f, std::acos(-1.0f)},
      {9, 1.0f, kPrevious},       {-1, 1.0f, kPrevious},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(operatorFunction(r.code, r.x, kPrevious), r.expected);
  }
}

TEST(OperatorMath, TwoInputArithmetic) {
  struct Row {
    i32 code;
    f32 a, b, expected;
  };
  const Row rows[] = {
      {0, 3, 4, 12}, {1, 3, 4, 7}, {2, 3, 4, 0.75f}, {2, 3, 0, 0}, {2, 0, 0, 0}, {3, 3, 4, -1},
      {4, 3, 4, 3},  {5, 3, 4, 4}, {6, 3, 4, kPrevious},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(operatorArithmetic(r.code, r.a, r.b, kPrevious), r.expected);
  }
  const Vector4f a{1, -2, 6, 7}, b{2, 0, 3, 9}, prev{5, 5, 5, 5};
  struct VRow {
    i32 code;
    Vector4f expected;
  };
  const VRow vrows[] = {
      {0, {2, 0, 18, 7}},       // the fourth is a's
      {1, {3, -2, 9, 0}},
      {2, {0.5f, 0, 2, 5}},     // 0 where b is 0; the fourth is not written
      {3, {-1, -2, 3, 0}},
      {4, {1, -2, 3, 0}},
      {5, {2, 0, 6, 0}},
      {6, {5, 5, 5, 5}},
  };
  for (const VRow& r : vrows) {
    SCOPED_TRACE(r.code);
    const Vector4f v = operatorArithmeticVector(r.code, a, b, prev);
    EXPECT_EQ(v.x, r.expected.x);
    EXPECT_EQ(v.y, r.expected.y);
    EXPECT_EQ(v.z, r.expected.z);
    EXPECT_EQ(v.w, r.expected.w);
  }
}

TEST(OperatorMath, OneInputArithmetic) {
  struct Row {
    i32 code;
    f32 x, c, b, expected;
  };
  const Row rows[] = {
      {0, 3, 2, 1, 6}, {1, 3, 2, 1, 5}, {2, 3, 2, 1, 1.5f}, {2, 3, 0, 1, kInf}, {3, 3, 2, 1, 1},
      {4, 3, 2, 1, 2}, {5, 3, 2, 1, 3}, {6, 3, 2, 1, 7},    {7, 3, 2, 1, kPrevious},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(operatorOneInputArithmetic(r.code, r.x, r.c, r.b, kPrevious), r.expected);
  }
  // Division by a constant 0 is not guarded in the scalar form.
  EXPECT_TRUE(std::isnan(operatorOneInputArithmetic(2, 0, 0, 0, kPrevious)));
  const Vector4f x{4, 6, -1, 8}, k{2, 0, 1, 0}, prev{9, 9, 9, 9};
  const Vector4f mul = operatorOneInputArithmeticVector(0, x, k, 3, prev);
  EXPECT_EQ(mul.x, 8);
  EXPECT_EQ(mul.w, 8);
  const Vector4f div = operatorOneInputArithmeticVector(2, x, k, 3, prev);
  EXPECT_EQ(div.x, 2);
  EXPECT_EQ(div.y, 0);
  EXPECT_EQ(div.w, 9);
  const Vector4f lin = operatorOneInputArithmeticVector(6, x, k, 3, prev);
  EXPECT_EQ(lin.x, 14);
  EXPECT_EQ(lin.z, -2);
  EXPECT_EQ(lin.w, 0);
  EXPECT_EQ(operatorOneInputArithmeticVector(7, x, k, 3, prev).x, 9);
}

struct Tables {
  f32 a[7], b[19], c[31];
  Tables() {
    for (int i = 0; i < 7; ++i) a[i] = f32(0.1 * (i + 1));
    for (int i = 0; i < 19; ++i) b[i] = f32(-0.05 * i);
    for (int i = 0; i < 31; ++i) c[i] = f32(0.02 * i * i);
  }
  NoiseTables view() const { return {a, b, c}; }
};

TEST(OperatorMath, NoiseBitForBit) {
  const Tables t;
  // Reference bits computed independently, in single precision.
  struct Row {
    f32 time;
    u32 bits;
  };
  const Row rows[] = {
      {0.0f, 0x3d088889},   {0.00125f, 0x3e9826c7}, {0.37f, 0x3ea5bbd8}, {1.5f, 0x3fcc28f5},
      {-0.25f, 0x40a0eeef},  // the index wraps through 64 bits, the fraction keeps its sign
      {1e6f, 0xbcbf258b},    // 4123e6 is beyond 32-bit signed range; its low 32 bits index
      {3e15f, 0x3d088889},   // beyond 64 bits: index 0, fraction 0
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.time);
    EXPECT_EQ(std::bit_cast<u32>(noiseValue(t.view(), r.time)), r.bits);
  }
  EXPECT_EQ(std::bit_cast<u32>(noiseValue(t.view(), kInf)), 0x3d088889u);
  EXPECT_EQ(std::bit_cast<u32>(noiseValue(t.view(), std::nanf(""))), 0x3d088889u);
}

TEST(OperatorMath, NoiseFlags) {
  const Tables t;
  EXPECT_EQ(noiseGenerate(t.view(), 0, 3.0f, 1.0f, 0.625f), 0.625f);
  EXPECT_EQ(noiseGenerate(t.view(), 1u << 2, 3.0f, 1.0f, 0.625f), 0.625f);  // bit 2 is not used
  EXPECT_EQ(noiseGenerate(t.view(), NOISE_FLAG_NOISE, 2.0f, 0.25f, 0.125f), noiseValue(t.view(), 0.75f));
  // Triangle wave: x * frequency taken modulo 1, rising to 1 at 0.5 and back.
  EXPECT_FLOAT_EQ(noiseGenerate(t.view(), NOISE_FLAG_TRIANGLE, 1.0f, 0, 0.25f), 0.5f);
  EXPECT_FLOAT_EQ(noiseGenerate(t.view(), NOISE_FLAG_TRIANGLE, 1.0f, 0, 0.75f), 0.5f);
  EXPECT_FLOAT_EQ(noiseGenerate(t.view(), NOISE_FLAG_TRIANGLE, 2.0f, 0, 1.2f), 0.8f);
  EXPECT_FLOAT_EQ(noiseGenerate(t.view(), NOISE_FLAG_SMOOTH, 1.0f, 0, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(noiseGenerate(t.view(), NOISE_FLAG_SMOOTH, 1.0f, 0, 1.0f), 1.0f);
}

TEST(OperatorMath, RandomSequenceBitForBit) {
  struct Row {
    u32 seed;
    u32 carry;
    u32 draws[5];
  };
  const Row rows[] = {
      {12345, 0x8863d209, {0xbf3332a8, 0x400641c4, 0xbfe0a016, 0xbfe39064, 0xbf95a831}},
      {1, 0x6d0a675e, {0x3f67ee98, 0x3fd38c90, 0xbfab2a80, 0xbf8a55a8, 0x3fd27d86}},
      {0xFFFFFFFF, 0xa926a9c9, {0x4000af3c, 0x3f8b3d08, 0xbebfd1f4, 0x3fa64afe, 0x400e7654}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seed);
    RandomFloatGenerator g = RandomFloatGenerator::fromSeed(r.seed);
    EXPECT_EQ(g.x, r.seed);
    EXPECT_EQ(g.c, r.carry);
    for (u32 want : r.draws) EXPECT_EQ(std::bit_cast<u32>(g.draw(-2.0f, 3.0f)), want);
  }
  // A zero seed is used as 1.
  const RandomFloatGenerator zero = RandomFloatGenerator::fromSeed(0);
  EXPECT_EQ(zero.x, 1u);
  EXPECT_EQ(zero.c, 0x6d0a675eu);
  // A definition seed of 0 takes the C runtime's generator.
  std::srand(99);
  const u32 expected = u32(std::rand());
  std::srand(99);
  const RandomFloatGenerator fromRand = RandomFloatGenerator::fromDefinitionSeed(0);
  EXPECT_EQ(fromRand.x, expected ? expected : 1u);
  EXPECT_EQ(RandomFloatGenerator::fromDefinitionSeed(7).x, 7u);
}

TEST(OperatorMath, VectorAngle) {
  const Vector4f zero{0, 0, 0, 0}, up{0, 0, 1, 0};
  struct Row {
    Vector4f a, b, n;
    f32 degrees;
  };
  const Row rows[] = {
      {{1, 0, 0, 0}, {2, 0, 0, 0}, zero, 0},
      {{1, 0, 0, 0}, {-3, 0, 0, 0}, zero, 180},
      {{1, 0, 0, 0}, {0, 1, 0, 0}, zero, 90},
      {{0, 1, 0, 0}, {1, 0, 0, 0}, zero, 90},  // never negative without a normal
      {{1, 0, 0, 0}, {0, 1, 0, 0}, up, 90},
      {{0, 1, 0, 0}, {1, 0, 0, 0}, up, -90},   // signed about the normal
      {{1, 0, 5, 0}, {1, 1, -2, 0}, up, 45},   // the cosine from the projections onto the plane
  };
  for (const Row& r : rows) EXPECT_NEAR(operatorVectorAngle(r.a, r.b, r.n), r.degrees, 1e-4f);
}

TEST(OperatorMath, SmoothDamp) {
  f32 rate = 0;
  // Smooth time 0: jump to the input when time passes, hold when it does not.
  EXPECT_EQ(smoothDampStep(1, 5, rate, 0, 0.1f, false), 5);
  EXPECT_EQ(smoothDampStep(1, 5, rate, 0, 0, false), 1);
  EXPECT_EQ(smoothDampStep(1, 5, rate, 0, 0, true), 1);
  EXPECT_EQ(smoothDampStep(1, 5, rate, 0, 0.5f, true), 5);
  EXPECT_EQ(rate, 8);  // the slope of the last step
  // Plain mode: (y - x) / (1 + q + q^2 / 2) + x.
  rate = 0;
  EXPECT_FLOAT_EQ(smoothDampStep(0, 1, rate, 1, 1, false), 1 - 1 / 2.5f);
  // Critically damped: converges on the input without overshoot.
  f32 y = 0;
  rate = 0;
  for (int i = 0; i < 200; ++i) {
    y = smoothDampStep(y, 1, rate, 0.5f, 1 / 60.0f, true);
    ASSERT_LE(y, 1.0f + 1e-6f);
  }
  EXPECT_NEAR(y, 1.0f, 1e-4f);
}

}  // namespace
