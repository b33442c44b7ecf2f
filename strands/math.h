#pragma once
// Small vector and quaternion helpers of the strand kernels (single precision).
#include <cmath>
#include <cstring>

#include "common/base/types.h"

namespace hollin {

struct V3 {
  float x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(V3 a) { return std::sqrt(Dot(a, a)); }

inline V3 LoadV3(const float* p) { return {p[0], p[1], p[2]}; }
inline void StoreV3(float* p, V3 v) {
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}

struct Quat {
  float x, y, z, w;
};

// Stored form: x, y, z with w >= 0 implied.
inline Quat LoadQuat(const float* p) {
  const float x = p[0], y = p[1], z = p[2];
  const float s = x * x + y * y + z * z;
  return {x, y, z, std::sqrt(1.0f - std::fmin(s, 1.0f))};
}
// The sign of w (also -0.0) is folded into x, y, z; w is dropped.
inline void StoreQuat(float* p, Quat q) {
  if (std::signbit(q.w)) {
    p[0] = -q.x;
    p[1] = -q.y;
    p[2] = -q.z;
  } else {
    p[0] = q.x;
    p[1] = q.y;
    p[2] = q.z;
  }
}

// Hamilton product a * b.
inline Quat Mul(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Quat Conj(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
inline float Dot4(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// rotate(q, a) = a + 2 (w (u x a) + u x (u x a)).
inline V3 Rotate(Quat q, V3 a) {
  const V3 u{q.x, q.y, q.z};
  const V3 t = Cross(u, a);
  return a + 2.0f * (q.w * t + Cross(u, t));
}

// atan on [0, 1]: Abramowitz and Stegun 4.4.49.
inline float AtanUnit(float x) {
  const float x2 = x * x;
  float p = 0.0028662257f;
  p = p * x2 - 0.0161657367f;
  p = p * x2 + 0.0429096138f;
  p = p * x2 - 0.0752896400f;
  p = p * x2 + 0.1065626393f;
  p = p * x2 - 0.1420889944f;
  p = p * x2 + 0.1999355085f;
  p = p * x2 - 0.3333314528f;
  return x * (1.0f + p * x2);
}

// atan2 for y, x >= 0.
inline float Atan2Positive(float y, float x) {
  if (y > x) return 1.5707963f - AtanUnit(x / y);
  return x > 0.0f ? AtanUnit(y / x) : 0.0f;
}

// sin on [0, pi/2]: Abramowitz and Stegun 4.3.97.
inline float SinHalfPi(float x) {
  const float x2 = x * x;
  float p = -0.0000000239f;
  p = p * x2 + 0.0000027526f;
  p = p * x2 - 0.0001984090f;
  p = p * x2 + 0.0083333315f;
  p = p * x2 - 0.1666666664f;
  return x * (1.0f + p * x2);
}

// Weights of the spherical blend from a towards b by s, with the short-way sign applied.
inline void SlerpWeights(float c, float s, float& w1, float& w2) {
  const float a = std::fabs(c);
  if (a < 0.99999f) {
    const float theta = Atan2Positive(std::sqrt(1.0f - a * a), a);
    const float sinTheta = SinHalfPi(theta);
    w1 = SinHalfPi((1.0f - s) * theta) / sinTheta;
    w2 = SinHalfPi(s * theta) / sinTheta;
  } else {
    w1 = 1.0f - s;
    w2 = s;
  }
  if (c < 0.0f) w2 = -w2;
}

inline constexpr float kEpsilon = 1.1920929e-7f;

}  // namespace hollin
