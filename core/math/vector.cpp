/*
 * Measures vectors and blends them by turning one toward the other, using a quaternion for the
 * turn.
 */
#include "core/math/vector.h"

#include <cmath>

#include "core/math/quat.h"

namespace corvane {

f32 Vector3::Length() const { return std::sqrt(x * x + y * y + z * z); }

f32 Vector3::Distance(const Vector3& a, const Vector3& b) {
  const Vector3 d{a.x - b.x, a.y - b.y, a.z - b.z};
  return d.Length();
}

Vector3 Vector3::BlendRotational(const Vector3& a, const Vector3& b, f32 t) {
  const Vector3 linear{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  const f32 la = a.Length();
  const f32 lb = b.Length();
  if (la < 1e-6f || lb < 1e-6f) return linear;
  const Vector3 na{a.x / la, a.y / la, a.z / la};
  const Vector3 nb{b.x / lb, b.y / lb, b.z / lb};
  const Vector3 cross = Cross(na, nb);
  const f32 sinAngle = cross.Length();
  // Opposite directions land here too, as they define no rotation axis.
  if (sinAngle < 1e-6f) return linear;
  const f32 angle = std::atan2(sinAngle, Dot(na, nb));
  const f32 half = 0.5f * t * angle;
  // Dividing by sinAngle makes the axis unit length. From (1, 0, 0) to (0, 3, 0) at t = 0.5 the
  // turn is 45 degrees and the length 2.
  const f32 s = std::sin(half) / sinAngle;
  const Quat q{cross.x * s, cross.y * s, cross.z * s, std::cos(half)};
  const Vector3 direction = Quat::Rotate(q, na);
  Vector3 out;
  Scale(out, direction, la + (lb - la) * t);
  return out;
}

}  // namespace corvane
