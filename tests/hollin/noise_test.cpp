#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "strands/noise.h"

namespace hollin {
namespace {

struct G {
  float x, y, z;
};
G Grad(float x, float y, float z, float* value = nullptr) {
  float g[3];
  NoiseGradient1(x, y, z, g, value);
  return {g[0], g[1], g[2]};
}

// Corner gradients worked out by hand from the hash: lattice point (0,0,0) hashes to 0, whose
// octahedron point (-0.5, -0.5, -0.5) folds to (0, 0, -0.5); (1,0,0) hashes to 103, giving
// (-0.2857, 0, -0.2143), that is (-0.8, 0, -0.6) normalised.
TEST(Noise, LatticePointsGiveTheCornerGradient) {
  const G a = Grad(0, 0, 0);
  EXPECT_NEAR(a.x, 0.0f, 1e-6f);
  EXPECT_NEAR(a.y, 0.0f, 1e-6f);
  EXPECT_NEAR(a.z, -1.0f, 1e-6f);
  const G b = Grad(1, 0, 0);
  EXPECT_NEAR(b.x, -0.8f, 1e-5f);
  EXPECT_NEAR(b.y, 0.0f, 1e-5f);
  EXPECT_NEAR(b.z, -0.6f, 1e-5f);
  float value = 1.0f;
  Grad(5, 7, 11, &value);
  EXPECT_EQ(value, 0.0f);  // every corner-0 term vanishes at the corner itself
}

TEST(Noise, GradientIsTheDerivativeOfTheValue) {
  const float h = 1.0f / 512;
  const float points[][3] = {{0.3f, 0.7f, 0.2f}, {4.6f, 1.1f, 9.35f}, {17.2f, 3.9f, 0.55f}, {0.9f, 0.1f, 0.45f}};
  for (const auto& p : points) {
    float v1, v0;
    const G g = Grad(p[0], p[1], p[2]);
    const float d[3][3] = {{h, 0, 0}, {0, h, 0}, {0, 0, h}};
    const float gv[3] = {g.x, g.y, g.z};
    for (int axis = 0; axis < 3; ++axis) {
      Grad(p[0] + d[axis][0], p[1] + d[axis][1], p[2] + d[axis][2], &v1);
      Grad(p[0] - d[axis][0], p[1] - d[axis][1], p[2] - d[axis][2], &v0);
      EXPECT_NEAR((v1 - v0) / (2 * h), gv[axis], 2e-3f) << p[0] << " axis " << axis;
    }
  }
}

TEST(Noise, RepeatsEvery289Cells) {
  const float points[][3] = {{0.25f, 1.5f, 2.75f}, {10.1f, 3.3f, 7.9f}};
  for (const auto& p : points) {
    const G a = Grad(p[0], p[1], p[2]);
    const G bx = Grad(p[0] + 289, p[1], p[2]);
    const G by = Grad(p[0], p[1] + 289, p[2]);
    const G bz = Grad(p[0], p[1], p[2] + 289);
    for (const G& b : {bx, by, bz}) {
      EXPECT_NEAR(a.x, b.x, 2e-3f);
      EXPECT_NEAR(a.y, b.y, 2e-3f);
      EXPECT_NEAR(a.z, b.z, 2e-3f);
    }
  }
}

TEST(Noise, ContinuousAcrossCellFaces) {
  for (float face : {1.0f, 2.0f, 7.0f}) {
    const G below = Grad(face - 1e-4f, 0.3f, 0.6f);
    const G above = Grad(face + 1e-4f, 0.3f, 0.6f);
    EXPECT_NEAR(below.x, above.x, 1e-2f);
    EXPECT_NEAR(below.y, above.y, 1e-2f);
    EXPECT_NEAR(below.z, above.z, 1e-2f);
  }
}

TEST(Noise, FourLanesMatchOneByOne) {
  NoiseLanes in{{0.1f, 2.2f, 3.3f, 9.9f}, {1.5f, 0.2f, 4.4f, 8.1f}, {0.0f, 5.5f, 6.6f, 0.7f}}, out;
  NoiseGradient(in, out);
  for (int l = 0; l < 4; ++l) {
    const G g = Grad(in.x[l], in.y[l], in.z[l]);
    EXPECT_EQ(g.x, out.x[l]);
    EXPECT_EQ(g.y, out.y[l]);
    EXPECT_EQ(g.z, out.z[l]);
  }
}

}  // namespace
}  // namespace hollin
