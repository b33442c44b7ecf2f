#include "tools/terrain/terrain_world.h"

#include <algorithm>
#include <cmath>

namespace terrain {

namespace {

Point sub(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point cross(const Point& a, const Point& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

bool intersectTriangle(const Triangle& tri, const Point& start, const Point& delta, double tMax, Hit& hit) {
  const Point e1 = sub(tri.b, tri.a), e2 = sub(tri.c, tri.a);
  const Point n = cross(e1, e2);
  const double nn = dot(n, n);
  const double denom = dot(n, delta);
  if (!(nn > 0.0) || denom == 0.0) return false;  // degenerate, or parallel to the plane
  const double t = dot(n, sub(tri.a, start)) / denom;
  if (!(t >= 0.0) || t > tMax) return false;
  const Point p{start.x + delta.x * t, start.y + delta.y * t, start.z + delta.z * t};
  // Inside when p is on the inner side of all three edges (edges and corners included).
  const Point r = sub(p, tri.a);
  const double d00 = dot(e1, e1), d01 = dot(e1, e2), d11 = dot(e2, e2);
  const double d20 = dot(r, e1), d21 = dot(r, e2);
  const double det = d00 * d11 - d01 * d01;
  const double v = (d11 * d20 - d01 * d21) / det, w = (d00 * d21 - d01 * d20) / det;
  const double eps = 1e-12;
  if (v < -eps || w < -eps || v + w > 1.0 + eps) return false;
  const double len = std::sqrt(nn);
  const double sign = denom > 0.0 ? -1.0 : 1.0;  // towards the start
  hit.t = t;
  hit.position = p;
  hit.normal = {sign * n.x / len, sign * n.y / len, sign * n.z / len};
  return true;
}

void TerrainWorld::cellTriangles(u32 ix, u32 iz, Triangle out[2]) const {
  const Point p00 = m_field.vertex(ix, iz), p10 = m_field.vertex(ix + 1, iz);
  const Point p01 = m_field.vertex(ix, iz + 1), p11 = m_field.vertex(ix + 1, iz + 1);
  out[0] = {p00, p11, p10};
  out[1] = {p00, p01, p11};
}

// The segment clipped to the field's footprint, then its cells in the order it crosses them
// (a two-dimensional digital differential analyser on x and z). A hit inside a cell lies
// within the cell's stretch of the segment, so the first cell with a hit holds the nearest.
bool TerrainWorld::walkField(const Point& start, const Point& delta, Hit& hit) const {
  if (m_field.empty()) return false;
  const double x0 = m_field.originX, z0 = m_field.originZ, s = m_field.cellSize;
  const double x1 = x0 + s * m_field.cellsX, z1 = z0 + s * m_field.cellsZ;
  double tIn = 0.0, tOut = 1.0;
  auto clip = [&](double p, double d, double lo, double hi) {
    if (d == 0.0) return p >= lo && p <= hi;
    double a = (lo - p) / d, b = (hi - p) / d;
    if (a > b) std::swap(a, b);
    tIn = std::max(tIn, a);
    tOut = std::min(tOut, b);
    return tIn <= tOut;
  };
  if (!clip(start.x, delta.x, x0, x1) || !clip(start.z, delta.z, z0, z1)) return false;
  const double px = start.x + delta.x * tIn, pz = start.z + delta.z * tIn;
  i64 ix = i64(std::floor((px - x0) / s)), iz = i64(std::floor((pz - z0) / s));
  ix = std::min<i64>(std::max<i64>(ix, 0), m_field.cellsX - 1);
  iz = std::min<i64>(std::max<i64>(iz, 0), m_field.cellsZ - 1);
  const i64 stepX = delta.x > 0 ? 1 : (delta.x < 0 ? -1 : 0), stepZ = delta.z > 0 ? 1 : (delta.z < 0 ? -1 : 0);
  // The segment fraction at which it leaves cell i along one axis (`rel`: the field's origin
  // relative to the start).
  auto firstBoundary = [&](i64 i, i64 step, double rel, double d) {
    return (rel + s * double(step > 0 ? i + 1 : i)) / d;
  };
  double tNextX = stepX ? firstBoundary(ix, stepX, x0 - start.x, delta.x) : INFINITY;
  double tNextZ = stepZ ? firstBoundary(iz, stepZ, z0 - start.z, delta.z) : INFINITY;
  const double tDeltaX = stepX ? s / std::fabs(delta.x) : INFINITY, tDeltaZ = stepZ ? s / std::fabs(delta.z) : INFINITY;
  const u64 maxSteps = u64(m_field.cellsX) + m_field.cellsZ + 2;
  for (u64 n = 0; n < maxSteps; ++n) {
    Triangle tris[2];
    cellTriangles(u32(ix), u32(iz), tris);
    bool found = false;
    Hit h;
    for (const Triangle& tri : tris)
      if (intersectTriangle(tri, start, delta, found ? hit.t : tOut, h)) {
        if (!found || h.t < hit.t) hit = h;
        found = true;
      }
    if (found) return true;
    const double tCell = std::min(tNextX, tNextZ);
    if (tCell > tOut) return false;
    // Through a corner both indices move; the diagonal cell is then next.
    if (tNextX <= tCell) {
      ix += stepX;
      tNextX += tDeltaX;
    }
    if (tNextZ <= tCell) {
      iz += stepZ;
      tNextZ += tDeltaZ;
    }
    if (ix < 0 || iz < 0 || ix >= i64(m_field.cellsX) || iz >= i64(m_field.cellsZ)) return false;
  }
  return false;
}

bool TerrainWorld::nearestHit(const Point& start, const Point& delta, Hit& hit) const {
  if (!finite(start) || !finite(delta)) return false;
  bool found = walkField(start, delta, hit);
  Hit h;
  for (const Triangle& tri : m_triangles)
    if (intersectTriangle(tri, start, delta, found ? hit.t : 1.0, h)) {
      hit = h;
      found = true;
    }
  return found;
}

bool TerrainWorld::castRay(const f32 start[3], const f32 delta[3], f32 outputs[4][4], KR::Network*) {
  m_queries.fetch_add(1, std::memory_order_relaxed);
  const Point s{start[0], start[1], start[2]}, d{delta[0], delta[1], delta[2]};
  Hit hit;
  if (!nearestHit(s, d, hit)) return false;
  const double length = std::sqrt(dot(d, d));
  const f32 out[4][4] = {{f32(hit.t * length), 0, 0, 0},
                         {f32(hit.position.x), f32(hit.position.y), f32(hit.position.z), 0},
                         {f32(hit.normal.x), f32(hit.normal.y), f32(hit.normal.z), 0},
                         {0, 0, 0, 0}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) outputs[i][j] = out[i][j];
  return true;
}

}  // namespace terrain
