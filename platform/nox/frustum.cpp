#include "platform/nox/frustum.h"

namespace nox {

Frustum FrustumFromViewProjection(const f32* m) {
  // Row r of the column-major matrix is (m[r], m[4 + r], m[8 + r], m[12 + r]).
  auto row = [m](int r, int c) { return m[4 * c + r]; };
  Frustum f{};
  for (int axis = 0; axis < 3; ++axis) {
    for (int c = 0; c < 4; ++c) {
      f.planes[2 * axis][c] = row(3, c) + row(axis, c);
      f.planes[2 * axis + 1][c] = row(3, c) - row(axis, c);
    }
  }
  return f;
}

Overlap Classify(const Frustum& f, const Box& b) {
  bool inside = true;
  for (const auto& p : f.planes) {
    // Farthest corner along the normal decides Outside, nearest corner decides Inside.
    const f32 fx = p[0] >= 0 ? b.max[0] : b.min[0], nx = p[0] >= 0 ? b.min[0] : b.max[0];
    const f32 fy = p[1] >= 0 ? b.max[1] : b.min[1], ny = p[1] >= 0 ? b.min[1] : b.max[1];
    const f32 fz = p[2] >= 0 ? b.max[2] : b.min[2], nz = p[2] >= 0 ? b.min[2] : b.max[2];
    const f32 far = p[0] * fx + p[1] * fy + p[2] * fz + p[3];
    if (!(far >= 0)) return Overlap::Outside;
    const f32 near = p[0] * nx + p[1] * ny + p[2] * nz + p[3];
    if (!(near >= 0)) inside = false;
  }
  return inside ? Overlap::Inside : Overlap::Partial;
}

}  // namespace nox
