#pragma once
// Constants shared by the game-side code.
#include "core/math/matrix44.h"
#include "core/math/quat.h"
#include "core/math/vector.h"

namespace corvane {

// Rotations by -90 and +90 degrees about x.
inline constexpr Quat kQuatRotateXMinus90{-0.7071068f, 0.0f, 0.0f, 0.7071068f};
inline constexpr Quat kQuatRotateXPlus90{0.7071068f, 0.0f, 0.0f, 0.7071068f};
inline constexpr Vector4 kScaleCentimetresToMetres{0.01f, 0.01f, 0.01f, 1.0f};
inline constexpr Vector4 kScaleMetresToCentimetres{100.0f, 100.0f, 100.0f, 100.0f};
// Mirrors x.
inline constexpr Matrix44 kMirrorXMatrix{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
// Scales by 0.01 while swapping y and z, and its inverse.
inline constexpr Matrix44 kScaleSwapYZMatrix{{{0.01f, 0, 0, 0}, {0, 0, 0.01f, 0}, {0, -0.01f, 0, 0}, {0, 0, 0, 1}}};
inline constexpr Matrix44 kScaleSwapYZInverseMatrix{{{100.0f, 0, 0, 0}, {0, 0, -100.0f, 0}, {0, 100.0f, 0, 0}, {0, 0, 0, 1}}};
// The small epsilons of the animation code.
inline constexpr Vector4 kEpsilon1e12{1e-12f, 1e-12f, 1e-12f, 1e-12f};
inline constexpr Vector4 kEpsilon1e4{1e-4f, 1e-4f, 1e-4f, 1e-4f};
inline constexpr Vector4 kEpsilon1e8{1e-8f, 1e-8f, 1e-8f, 1e-8f};
inline constexpr Vector4 kEpsilon1e6{1e-6f, 1e-6f, 1e-6f, 1e-6f};

}  // namespace corvane
