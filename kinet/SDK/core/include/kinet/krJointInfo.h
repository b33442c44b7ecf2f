#pragma once
// The angles the joint-information tasks extract from a joint's orientation.
#include "kinet/krTransformBuffer.h"

namespace KR {

// acos(x) for x clamped to [-1, 1] by a rational approximation: for a = |x|,
//   acos(a) ~ sqrt(1 - a) (pi/2 + 2.144008 a) /
//             (1 + 1.5070951 a + 0.153578 a^2 - 0.28361824 a^3 + 0.93152 a^4 - 1.1030071 a^5 + 0.4089766 a^6)
// and acos(-a) = pi - acos(a). Exact at -1, 0 and 1, monotonic, within 1.8e-3 rad of acos.
f32 approxAcos(f32 x);

// Euler angles (radians) of a quaternion, rotation = Rz(z) Ry(y) Rx(x): the first angle about x,
// the middle about y, the last about z. When 2 (w y - x z) divided by 0.99 times the squared norm
// passes +1 or -1 the middle angle is set to +pi/2 or -pi/2 and the first to 0, and the last
// takes the whole turn about z.
Vector4f quatToEuler(const Vector4f& q);

// Radians to degrees by 180 / 3.1415927.
constexpr f32 kDegreesPerRadian = 180.0f / 3.1415927f;

}  // namespace KR
