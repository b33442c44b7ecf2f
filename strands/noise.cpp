#include "strands/noise.h"

#include <cmath>

namespace hollin {

namespace {

// round(v - 0.4999999) with ties to even: floor for all but a sliver just below an integer.
inline float FloorApprox(float v) { return std::nearbyint(v - 0.4999999f); }

inline float Mod289(float v) { return v - 289.0f * std::trunc(v * 0.0034602077f); }

inline float Permute(float v) { return Mod289((34.0f * v + 1.0f) * v); }

inline void CornerGradient(float h, float& gx, float& gy, float& gz) {
  const float t = h * 0.14285715f;
  const float ft = FloorApprox(t);
  float x = t - ft - 0.5f;
  const float u = ft * 0.14285715f;
  float y = u - FloorApprox(u) - 0.5f;
  const float z = 0.5f - (std::fabs(x) + std::fabs(y));
  if (z < 0.0f) {
    x = x > 0.0f ? x - 0.5f : x + 0.5f;
    y = y > 0.0f ? y - 0.5f : y + 0.5f;
  }
  const float inv = 1.0f / std::sqrt(x * x + y * y + z * z);
  gx = x * inv;
  gy = y * inv;
  gz = z * inv;
}

inline float Fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * t * t * t; }
inline float DFade(float t) {
  const float s = t - 1.0f;
  return 30.0f * t * t * s * s;
}

// Trilinear blend of eight corner quantities.
inline float Blend(const float* e, float U, float V, float W) {
  return e[0] + (e[1] - e[0]) * U + (e[2] - e[0]) * V + (e[4] - e[0]) * W + (e[3] - e[2] - e[1] + e[0]) * U * V +
         (e[6] - e[4] - e[2] + e[0]) * V * W + (e[5] - e[4] - e[1] + e[0]) * W * U +
         (e[7] - e[6] - e[5] + e[4] - e[3] + e[2] + e[1] - e[0]) * U * V * W;
}

void NoiseOne(float x, float y, float z, float* g, float* value) {
  const float i = FloorApprox(x), j = FloorApprox(y), k = FloorApprox(z);
  const float fx = x - i, fy = y - j, fz = z - k;
  const float a = Mod289(i), b = Mod289(j), c = Mod289(k);
  const float A0 = Permute(a) + b, A1 = Permute(a + 1.0f) + b;
  const float B00 = Permute(A0) + c, B10 = Permute(A1) + c, B01 = Permute(A0 + 1.0f) + c,
              B11 = Permute(A1 + 1.0f) + c;
  const float h[8] = {Permute(B00),        Permute(B10),        Permute(B01),        Permute(B11),
                      Permute(B00 + 1.0f), Permute(B10 + 1.0f), Permute(B01 + 1.0f), Permute(B11 + 1.0f)};
  float gx[8], gy[8], gz[8], d[8];
  for (int n = 0; n < 8; ++n) {
    CornerGradient(h[n], gx[n], gy[n], gz[n]);
    const float ox = float(n & 1), oy = float((n >> 1) & 1), oz = float((n >> 2) & 1);
    d[n] = gx[n] * (fx - ox) + gy[n] * (fy - oy) + gz[n] * (fz - oz);
  }
  const float U = Fade(fx), V = Fade(fy), W = Fade(fz);
  const float dU = DFade(fx), dV = DFade(fy), dW = DFade(fz);
  const float k1 = d[1] - d[0], k2 = d[2] - d[0], k3 = d[4] - d[0];
  const float k4 = d[3] - d[2] - d[1] + d[0], k5 = d[6] - d[4] - d[2] + d[0], k6 = d[5] - d[4] - d[1] + d[0];
  const float k7 = d[7] - d[6] - d[5] + d[4] - d[3] + d[2] + d[1] - d[0];
  if (value) *value = d[0] + k1 * U + k2 * V + k3 * W + k4 * U * V + k5 * V * W + k6 * W * U + k7 * U * V * W;
  g[0] = Blend(gx, U, V, W) + dU * (k1 + k4 * V + k6 * W + k7 * V * W);
  g[1] = Blend(gy, U, V, W) + dV * (k2 + k4 * U + k5 * W + k7 * U * W);
  g[2] = Blend(gz, U, V, W) + dW * (k3 + k5 * V + k6 * U + k7 * U * V);
}

}  // namespace

void NoiseGradient(const NoiseLanes& in, NoiseLanes& out, float* value) {
  for (int l = 0; l < 4; ++l) {
    float g[3];
    NoiseOne(in.x[l], in.y[l], in.z[l], g, value ? value + l : nullptr);
    out.x[l] = g[0];
    out.y[l] = g[1];
    out.z[l] = g[2];
  }
}

void NoiseGradient1(float x, float y, float z, float* gradient, float* value) { NoiseOne(x, y, z, gradient, value); }

}  // namespace hollin
