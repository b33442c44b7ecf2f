/*
 * Checks an environment's fields directly after creation and after its setters run, including how
 * packed shape arrays are rearranged for storage and when a buffer is kept.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/hollin/test_bodies.h"

namespace hollin::test {
namespace {

TEST(Environment, Defaults) {
  Env e = NewEnv();
  EXPECT_THAT(e->Gravity, testing::ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(e->NoiseScale, testing::ElementsAre(1, 1, 1, 1));
  EXPECT_EQ(e->NoiseFrequency, 1.0f);
  EXPECT_EQ(e->NoiseAmplitude, 0.0f);
  EXPECT_EQ(e->Damping, 5.0f);
  EXPECT_EQ(e->RotationalDamping, 6.2831855f);
  EXPECT_EQ(e->sphereCount + e->capsuleCount + e->obbCount + e->planeCount, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e.get()) % 16, 0u);
}

TEST(Environment, DampingFloor) {
  Env e = NewEnv();
  const float g[4] = {0, -9.81f, 0, 0}, s[4] = {1, 2, 3, 4};
  // NAN compares false with everything, so a plain d < 0.001f test would let it through; the floor
  // has to catch it too.
  for (float d : {0.0f, -3.0f, NAN, 0.001f}) {
    SetParameters(e.get(), g, s, 2, 3, 4, d, 7);
    EXPECT_EQ(e->Damping, 0.001f) << d;
  }
  SetParameters(e.get(), g, s, 2, 3, 4, 0.5f, 7);
  EXPECT_EQ(e->Damping, 0.5f);
  EXPECT_EQ(e->Gravity[1], -9.81f);
  EXPECT_EQ(e->NoiseScale[3], 4.0f);
  EXPECT_EQ(e->NoiseFrequency, 2.0f);
  EXPECT_EQ(e->NoiseAmplitude, 3.0f);
  EXPECT_EQ(e->NoiseSpeed, 4.0f);
  EXPECT_EQ(e->RotationalDamping, 7.0f);
}

TEST(Environment, CapsuleAndBoxConversion) {
  Env e = NewEnv();
  const float capsule[7] = {1, 2, 3, 0, 0, 2, 0.5f};
  SetCapsules(e.get(), capsule, 1);
  // The radius moves from seventh place to fourth, and the eighth float is 0.
  EXPECT_THAT(std::vector<float>(e->capsules, e->capsules + 8), testing::ElementsAre(1, 2, 3, 0.5f, 0, 0, 2, 0));

  const float box[10] = {10, 20, 30, 0, 0, 0.7071068f, 0.7071068f, 1, 2, 3};
  SetObbs(e.get(), box, 1);
  // Three rows of four: the columns are the box axes scaled by their half extents, then the
  // centre. The quarter turn about Z sends Y to -X, so extent 2 lands as -2 in the first row.
  const float expected[12] = {0, -2, 0, 10, 1, 0, 0, 20, 0, 0, 3, 30};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(e->obbs[i], expected[i], 1e-6f) << i;
}

TEST(Environment, BufferReusedOnlyForSameCount) {
  Env e = NewEnv();
  const float spheres[12] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3};
  SetSpheres(e.get(), spheres, 2);
  const float* first = e->sphereBuffer;
  // Starting at spheres + 4 makes {1, 1, 1, 2} the first sphere, so the 2 at index 3 proves the
  // kept buffer was refilled.
  SetSpheres(e.get(), spheres + 4, 2);
  EXPECT_EQ(e->sphereBuffer, first);
  EXPECT_EQ(e->spheres[3], 2.0f);
  SetSpheres(e.get(), spheres, 3);
  EXPECT_EQ(e->sphereCount, 3u);
  EXPECT_EQ(e->sphereBufferCount, 3u);
  SetSpheres(e.get(), spheres, 0);
  EXPECT_EQ(e->sphereCount, 0u);
}

}  // namespace
}  // namespace hollin::test
