#include "tools/assetkit/game/view_projection.h"

#include <cmath>

namespace assetkit::game {

namespace {
struct V3 {
  f32 x, y, z;
};
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
f32 Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Normalise(V3 a) {
  const f32 l = std::sqrt(Dot(a, a));
  return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : V3{0, 0, 1};
}
}  // namespace

Matrix ViewProjection(const f32 eye[3], const f32 target[3], f32 fovYDegrees, f32 aspect, f32 n, f32 f) {
  const V3 e{eye[0], eye[1], eye[2]}, t{target[0], target[1], target[2]};
  const V3 forward = Normalise(Sub(t, e));
  V3 up{0, 1, 0};
  if (std::fabs(Dot(forward, up)) > 0.999f) up = {0, 0, 1};
  const V3 side = Normalise(Cross(forward, up));
  const V3 u = Cross(side, forward);
  // View rows: side, up, -forward (right-handed, looking down -z).
  const f32 view[4][4] = {{side.x, side.y, side.z, -Dot(side, e)},
                          {u.x, u.y, u.z, -Dot(u, e)},
                          {-forward.x, -forward.y, -forward.z, Dot(forward, e)},
                          {0, 0, 0, 1}};
  const f32 k = 1.0f / std::tan(fovYDegrees * 0.5f * 3.14159265f / 180.0f);
  const f32 proj[4][4] = {{k / aspect, 0, 0, 0},
                          {0, k, 0, 0},
                          {0, 0, (f + n) / (n - f), 2 * f * n / (n - f)},
                          {0, 0, -1, 0}};
  Matrix m{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      f32 s = 0;
      for (int i = 0; i < 4; ++i) s += proj[r][i] * view[i][c];
      m[size_t(4 * c + r)] = s;
    }
  }
  return m;
}

bool InsideClip(const Matrix& m, f32 x, f32 y, f32 z) {
  f32 clip[4];
  for (int r = 0; r < 4; ++r) clip[r] = m[size_t(r)] * x + m[size_t(4 + r)] * y + m[size_t(8 + r)] * z + m[size_t(12 + r)];
  const f32 w = clip[3];
  return -w <= clip[0] && clip[0] <= w && -w <= clip[1] && clip[1] <= w && -w <= clip[2] && clip[2] <= w;
}

}  // namespace assetkit::game
