/*
 * Tests gradient noise in two ways: by properties the field must have (known corner values, a
 * gradient that matches finite differences, a period of 289, continuity) and against a scalar
 * rewrite in namespace reference. Grad wraps the one-point call for all the tests, and the last
 * test ties the four-lane call to it, so both rest on the same checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
  // A power of two, so h and 2 * h are exact in float. The tolerance below covers the error of the
  // central difference itself.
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
    // Adding 289 costs low bits of the fraction: floats near 299 are about 3e-5 apart, against
    // 1e-6 near 10. Hence the wide tolerance.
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
  // The two samples fall in neighbouring cells and blend different corners, sharing just the four
  // on the face.
  for (float face : {1.0f, 2.0f, 7.0f}) {
    const G below = Grad(face - 1e-4f, 0.3f, 0.6f);
    const G above = Grad(face + 1e-4f, 0.3f, 0.6f);
    EXPECT_NEAR(below.x, above.x, 1e-2f);
    EXPECT_NEAR(below.y, above.y, 1e-2f);
    EXPECT_NEAR(below.z, above.z, 1e-2f);
  }
}

// The field written out step by step from its definition, one point at a time.
namespace reference {
// Rounds to nearest after taking off almost a half. At 3 the difference rounds to 2.5 and the tie
// goes to 2, leaving a fraction of 1; the blend still lands on the same corner, because Fade(1) is
// 1 and DFade(1) is 0.
float Floor(float v) { return std::nearbyint(v - 0.4999999f); }  // ties to even
// The factor is 1 / 289. Truncation keeps the sign: 300 gives 11, and -1 stays -1.
float Mod289(float v) { return v - 289.0f * std::trunc(v * 0.0034602077f); }
// One round of the hash. Lattice point (1, 0, 0) goes through three: 1, 35, 69, 103.
float P(float v) { return Mod289((34.0f * v + 1.0f) * v); }
// For h = 103, t is 14.714, so gx starts at 0.214; u is 14 / 7 = 2, so gy starts at -0.5. That
// makes gz -0.214, and the fold turns gx into -0.286 and gy into 0.
G Corner(float h) {
  const float t = h * 0.14285715f;
  float gx = t - Floor(t) - 0.5f;
  const float u = Floor(t) * 0.14285715f;
  float gy = u - Floor(u) - 0.5f;
  const float gz = 0.5f - (std::fabs(gx) + std::fabs(gy));
  if (gz < 0.0f) {
    gx = gx > 0.0f ? gx - 0.5f : gx + 0.5f;
    gy = gy > 0.0f ? gy - 0.5f : gy + 0.5f;
  }
  const float len = std::sqrt(gx * gx + gy * gy + gz * gz);
  return {gx / len, gy / len, gz / len};
}
float Fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * t * t * t; }
// The derivative of Fade. It is 0 at both t = 0 and t = 1, so slopes meet at cell faces.
float DFade(float t) { return 30.0f * t * t * (t - 1.0f) * (t - 1.0f); }
// A trilinear blend, multiplied out. Bit 0 of the corner index is x, bit 1 is y and bit 2 is z;
// with U, V and W all 1, everything cancels but e[7].
float T(const float (&e)[8], float U, float V, float W) {
  return e[0] + (e[1] - e[0]) * U + (e[2] - e[0]) * V + (e[4] - e[0]) * W + (e[3] - e[2] - e[1] + e[0]) * U * V +
         (e[6] - e[4] - e[2] + e[0]) * V * W + (e[5] - e[4] - e[1] + e[0]) * W * U +
         (e[7] - e[6] - e[5] + e[4] - e[3] + e[2] + e[1] - e[0]) * U * V * W;
}
G Gradient(float x, float y, float z) {
  const float i = Floor(x), j = Floor(y), k = Floor(z);
  const float fx = x - i, fy = y - j, fz = z - k;
  const float a = Mod289(i), b = Mod289(j), c = Mod289(k);
  const float A0 = P(a) + b, A1 = P(a + 1) + b;
  // The first digit steps x and the second steps y; the + 1 in h then steps z, which gives the
  // corner order T expects.
  const float B00 = P(A0) + c, B10 = P(A1) + c, B01 = P(A0 + 1) + c, B11 = P(A1 + 1) + c;
  const float h[8] = {P(B00), P(B10), P(B01), P(B11), P(B00 + 1), P(B10 + 1), P(B01 + 1), P(B11 + 1)};
  float gx[8], gy[8], gz[8], d[8];
  for (int n = 0; n < 8; ++n) {
    const G g = Corner(h[n]);
    gx[n] = g.x;
    gy[n] = g.y;
    gz[n] = g.z;
    d[n] = g.x * (fx - (n & 1)) + g.y * (fy - ((n >> 1) & 1)) + g.z * (fz - ((n >> 2) & 1));
  }
  const float U = Fade(fx), V = Fade(fy), W = Fade(fz), dU = DFade(fx), dV = DFade(fy), dW = DFade(fz);
  // The same differences T forms, taken on the corner values d. By the product rule the result is
  // the blended corner gradients plus the slope of each weight times these.
  const float k1 = d[1] - d[0], k2 = d[2] - d[0], k3 = d[4] - d[0];
  const float k4 = d[3] - d[2] - d[1] + d[0], k5 = d[6] - d[4] - d[2] + d[0], k6 = d[5] - d[4] - d[1] + d[0];
  const float k7 = d[7] - d[6] - d[5] + d[4] - d[3] + d[2] + d[1] - d[0];
  return {T(gx, U, V, W) + dU * (k1 + k4 * V + k6 * W + k7 * V * W),
          T(gy, U, V, W) + dV * (k2 + k4 * U + k5 * W + k7 * U * W),
          T(gz, U, V, W) + dW * (k3 + k5 * V + k6 * U + k7 * U * V)};
}
}  // namespace reference

// Points spread over negative and positive cells, near and on lattice planes, and far out where
// the hash runs past 2^24: the field follows its definition everywhere (blend rounding aside).
TEST(Noise, FollowsItsDefinition) {
  std::vector<float> coords = {0.0f, 0.5f, 1.0f, -1.0f, -0.25f, 0.9999999f, 2.0000002f, -3.75f, 17.125f,
                               288.5f, 289.0f, 300.3f, -288.9f, 1000.7f};
  for (int s = 0; s < 40; ++s) coords.push_back(-60.0f + 7.37f * s + 0.013f * s * s);
  int checked = 0;
  for (size_t a = 0; a < coords.size(); ++a) {
    for (size_t b = 0; b < coords.size(); b += 3) {
      const float x = coords[a], y = coords[b], z = coords[(a + 2 * b + 5) % coords.size()];
      const G want = reference::Gradient(x, y, z);
      const G got = Grad(x, y, z);
      ASSERT_NEAR(got.x, want.x, 2e-5f) << x << " " << y << " " << z;
      ASSERT_NEAR(got.y, want.y, 2e-5f) << x << " " << y << " " << z;
      ASSERT_NEAR(got.z, want.z, 2e-5f) << x << " " << y << " " << z;
      ++checked;
    }
  }
  // 54 coordinates by 18 give 972 points; the bound catches a change that leaves the loops
  // checking little.
  EXPECT_GT(checked, 500);
}

TEST(Noise, FourLanesMatchOneByOne) {
  NoiseLanes in{{0.1f, 2.2f, 3.3f, 9.9f}, {1.5f, 0.2f, 4.4f, 8.1f}, {0.0f, 5.5f, 6.6f, 0.7f}}, out;
  NoiseGradient(in, out);
  for (int l = 0; l < 4; ++l) {
    const G g = Grad(in.x[l], in.y[l], in.z[l]);
    // No tolerance: a lane must equal the one-point result exactly.
    EXPECT_EQ(g.x, out.x[l]);
    EXPECT_EQ(g.y, out.y[l]);
    EXPECT_EQ(g.z, out.z[l]);
  }
}

}  // namespace
}  // namespace hollin
