#pragma once
// View-projection matrices in nox's convention (platform/nox/nox.h): column-major, OpenGL clip
// volume -w <= x, y, z <= w.
#include <array>

#include "common/base/types.h"

namespace assetkit::game {

using Matrix = std::array<f32, 16>;

// A perspective camera at eye looking at target (y up), vertical field of view in degrees.
Matrix ViewProjection(const f32 eye[3], const f32 target[3], f32 fovYDegrees, f32 aspect, f32 nearZ, f32 farZ);

// clip = m × (x, y, z, 1); true when the point lies in the clip volume.
bool InsideClip(const Matrix& m, f32 x, f32 y, f32 z);

}  // namespace assetkit::game
