/*
 * Builds repeatable test scenes and cameras, and computes the depth images the tracers are held to
 * by testing every triangle for every pixel. BruteImage turns each pixel into a ray, passes it
 * with a matching hit test to BruteDepth, and stores the nearest distance or kMiss. Ray set-up and
 * hit test come in two pairs, scalar and packet, that do the same mathematics with different
 * rounding. A reference must stay within one pair, because mixing them can change the last bits of
 * a depth.
 */
#pragma once
// Cameras, small scenes and brute-force depth references for the Tessaly tests.
#include <cmath>
#include <cstring>
#include <vector>

#include "common/base/types.h"
#include "tools/assetkit/scene/scene_bvh_writer.h"

namespace tessaly_test {

using assetkit::scene::Triangle;

using Camera = assetkit::scene::DepthCamera;
using assetkit::scene::MakeDepthCamera;

// Looking along +z from eye.
inline Camera ForwardCamera(int width, int height, f32 tanHalf = 0.5f, f32 ex = 0, f32 ey = 0, f32 ez = 0) {
  const f32 eye[3] = {ex, ey, ez}, right[3] = {1, 0, 0}, up[3] = {0, 1, 0}, forward[3] = {0, 0, 1};
  return MakeDepthCamera(width, height, tanHalf, eye, right, up, forward);
}

// Above the terrain of MakeTerrainScene looking down and forward.
inline Camera TerrainCamera(int width, int height, f32 extent = 100.0f) {
  return assetkit::scene::TerrainOverviewCamera(width, height, extent);
}

// Random triangles in a slab in front of a forward camera.
inline std::vector<Triangle> RandomTriangles(int count, u32 seed, f32 zNear = 4, f32 zFar = 12) {
  std::vector<Triangle> out;
  // Scrambles the seed so that neighbouring seeds do not start from neighbouring states.
  u32 s = seed * 747796405u + 2891336453u;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    // A 24-bit integer fits an f32 exactly, so the quotient is exact and lies in [0, 1), never
    // reaching 1.
    return f32(s >> 8) / f32(1u << 24);
  };
  for (int i = 0; i < count; ++i) {
    // zNear and zFar bound the centre, not the vertices, which lie up to 1.5 away: the default 4
    // to 12 yields z from 2.5 to 13.5. Reordering the draws would change every scene made from a
    // given seed.
    const f32 cx = (next() * 2 - 1) * 5, cy = (next() * 2 - 1) * 5, cz = zNear + next() * (zFar - zNear);
    Triangle t;
    for (auto& v : t.v) {
      v[0] = cx + (next() * 2 - 1) * 1.5f;
      v[1] = cy + (next() * 2 - 1) * 1.5f;
      v[2] = cz + (next() * 2 - 1) * 1.5f;
    }
    out.push_back(t);
  }
  return out;
}

// A plane z = depth of two triangles, wide enough for the view; the power-of-two size keeps
// the hit arithmetic exact.
inline std::vector<Triangle> PlaneAt(f32 depth, f32 half = 64) {
  // The triangles share the diagonal x + y = 0. The hit tests include their edges, so a ray on the
  // seam can hit both, at the same depth.
  return {{{{-half, -half, depth}, {half, -half, depth}, {-half, half, depth}}},
          {{{half, -half, depth}, {half, half, depth}, {-half, half, depth}}}};
}

constexpr f32 kMiss = 1e30f;

// Ray of the scalar tracer (separate multiplies and adds) or of the packet tracer (fused).
struct RefRay {
  f32 o[3], d[3];
};

// The parentheses fix the order of rounding and are part of the reference. Regrouping the sums, or
// letting the compiler fuse the products, can change the last bits.
inline RefRay ScalarRay(int xi, int yi, const Camera& cam) {
  const f32* P = cam.P;
  const f32* C = cam.C;
  const f32 x = f32(xi), y = f32(yi);
  const f32 a = ((y * P[1] + x * P[0]) + P[3]) / P[15];
  const f32 b = ((x * P[4] + y * P[5]) + P[7]) / P[15];
  const f32 c = P[11] / P[15];
  RefRay r;
  // The direction is not normalized, so a hit's t counts multiples of it: with a z component of 1
  // and the eye at z = 0, a plane at z = 5 gives t = 5.
  r.d[0] = (b * C[1] + a * C[0]) + c * C[2];
  r.d[1] = (b * C[5] + a * C[4]) + c * C[6];
  r.d[2] = (b * C[9] + a * C[8]) + c * C[10];
  r.o[0] = C[3] / C[15];
  r.o[1] = C[7] / C[15];
  r.o[2] = C[11] / C[15];
  return r;
}

inline RefRay PacketRay(int xi, int yi, const Camera& cam) {
  const f32* P = cam.P;
  const f32* C = cam.C;
  const f32 x = f32(xi), y = f32(yi);
  // The x product enters the sum unrounded while the y product is rounded first; swapping the two
  // would give different bits.
  const f32 a = (std::fma(x, P[0], y * P[1]) + P[3]) / P[15];
  const f32 b = (std::fma(x, P[4], y * P[5]) + P[7]) / P[15];
  const f32 c = P[11] / P[15];
  RefRay r;
  r.d[0] = std::fma(a, C[0], b * C[1]) + c * C[2];
  r.d[1] = std::fma(a, C[4], b * C[5]) + c * C[6];
  r.d[2] = std::fma(a, C[8], b * C[9]) + c * C[10];
  r.o[0] = C[3] / C[15];
  r.o[1] = C[7] / C[15];
  r.o[2] = C[11] / C[15];
  return r;
}

// Moeller-Trumbore as the scalar tracer evaluates it; returns t or -1 on a miss.
inline f32 ScalarHit(const RefRay& r, const Triangle& tri) {
  const f32* v0 = tri.v[0];
  f32 e1[3], e2[3], s[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = tri.v[1][k] - v0[k];
    e2[k] = tri.v[2][k] - v0[k];
    s[k] = r.o[k] - v0[k];
  }
  const f32* d = r.d;
  const f32 p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const f32 det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  // Zero means the ray is parallel to the triangle or the triangle has no area; leaving here
  // avoids the division.
  if (det == 0) return -1;
  const f32 inv = 1.0f / det;
  const f32 u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
  // Written as a negated range so that a NaN, which fails both comparisons, is a miss.
  if (!(u >= 0 && u <= 1)) return -1;
  const f32 q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  const f32 v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
  if (!(v >= 0 && u + v <= 1)) return -1;
  const f32 t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
  return t >= 0 ? t : -1;
}

// The same test with the packet tracer's fused multiply-adds.
inline f32 PacketHit(const RefRay& r, const Triangle& tri) {
  const f32* v0 = tri.v[0];
  f32 e1[3], e2[3], s[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = tri.v[1][k] - v0[k];
    e2[k] = tri.v[2][k] - v0[k];
    s[k] = r.o[k] - v0[k];
  }
  const f32* d = r.d;
  const f32 p[3] = {std::fma(d[1], e2[2], -(d[2] * e2[1])), std::fma(d[2], e2[0], -(d[0] * e2[2])),
                    std::fma(d[0], e2[1], -(d[1] * e2[0]))};
  const f32 det = std::fma(e1[2], p[2], std::fma(e1[1], p[1], e1[0] * p[0]));
  // There is no early exit: a zero det gives an infinite inverse, and the det != 0 term in the
  // final condition rejects whatever follows from it.
  const f32 inv = 1.0f / det;
  const f32 u = std::fma(s[2], p[2], std::fma(s[1], p[1], s[0] * p[0])) * inv;
  const f32 q[3] = {std::fma(s[1], e1[2], -(s[2] * e1[1])), std::fma(s[2], e1[0], -(s[0] * e1[2])),
                    std::fma(s[0], e1[1], -(s[1] * e1[0]))};
  const f32 v = std::fma(d[2], q[2], std::fma(d[1], q[1], d[0] * q[0])) * inv;
  const f32 t = std::fma(e2[2], q[2], std::fma(e2[1], q[1], e2[0] * q[0])) * inv;
  const bool hit = det != 0 && u >= 0 && u <= 1 && v >= 0 && u + v <= 1 && t >= 0;
  return hit ? t : -1;
}

// Nearest hit over every triangle within maxDistance, or 1e30.
template <typename Hit>
f32 BruteDepth(const RefRay& r, const std::vector<Triangle>& tris, f32 maxDistance, Hit hit) {
  f32 best = maxDistance;
  // Needed because best starts at the limit: a hit exactly at maxDistance leaves it unchanged yet
  // must not be reported as a miss.
  bool any = false;
  for (const Triangle& t : tris) {
    const f32 d = hit(r, t);
    // The first comparison drops the -1 of a miss. With a limit of 10 and hits at 8, 3 and 12,
    // best goes to 8, then 3, and 12 is passed over.
    if (d >= 0 && d <= best) {
      best = d;
      any = true;
    }
  }
  return any ? best : kMiss;
}

inline std::vector<f32> BruteImage(int w, int h, const Camera& cam, const std::vector<Triangle>& tris, f32 maxDistance,
                                   bool packet) {
  // Row by row, so pixel (2, 1) of an image 4 wide is element 6.
  std::vector<f32> img(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img[size_t(y) * w + x] = packet ? BruteDepth(PacketRay(x, y, cam), tris, maxDistance, PacketHit)
                                      : BruteDepth(ScalarRay(x, y, cam), tris, maxDistance, ScalarHit);
  return img;
}

}  // namespace tessaly_test
