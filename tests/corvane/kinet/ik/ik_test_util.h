#pragma once
// Forward kinematics and random limbs for the IK solver tests.
#include <cmath>
#include <random>

#include "kinet/solvers/krIKMath.h"

namespace ik_test {

using KNP::Quat;
using KNP::Vector3;
using KR::IKTransform;
using KR::rotate;

inline constexpr f32 kOnTarget = 1e-4f;
inline constexpr f32 kUnit = 1e-5f;

inline Vector3 vec(f32 x, f32 y, f32 z) { return {x, y, z, 0}; }
inline f32 length(const Vector3& v) { return std::sqrt(v.dot(v)); }
inline Quat axisAngle(const Vector3& axis, f32 angle) {
  const Vector3 a = axis * (1.0f / length(axis));
  const f32 s = std::sin(0.5f * angle);
  return {a.x * s, a.y * s, a.z * s, std::cos(0.5f * angle)};
}

// Chain transforms composed from the first: the last entry's transform in the solve frame.
inline IKTransform chainEnd(const IKTransform* joints, int count, const IKTransform& root = IKTransform::identity()) {
  IKTransform t = root;
  for (int i = 0; i < count; ++i) t = t.compose(joints[i]);
  return t;
}

inline bool isUnit(const Quat& q, f32 tol = kUnit) {
  return KR::isFinite(q) && std::fabs(std::sqrt(q.dot(q)) - 1.0f) <= tol;
}
// Rotations equal up to sign.
inline f32 rotationDistance(const Quat& a, const Quat& b) { return 1.0f - std::fabs(a.dot(b)); }

struct Rng {
  std::mt19937 gen;
  explicit Rng(u32 seed) : gen(seed) {}
  f32 uniform(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(gen); }
  Vector3 direction() {
    for (;;) {
      const Vector3 v = vec(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
      const f32 l = length(v);
      if (l > 0.1f && l <= 1.0f) return v * (1.0f / l);
    }
  }
  Quat rotation() { return axisAngle(direction(), uniform(-3.1f, 3.1f)); }
};

}  // namespace ik_test
