#pragma once
// Ground for ray casts, y up: a regular height field (each cell split into two triangles along
// the diagonal from its low-x low-z corner) and a set of free triangles (slopes, steps). A cast
// walks the segment's cells in order and tests each visited cell's two triangles exactly, then
// tests the free triangles, and answers the nearest hit on the segment with the face normal of
// the triangle hit (turned to face the ray's start). Built once, then read-only: casts from any
// number of workers at once are safe; the query counter is atomic.
#include <atomic>
#include <vector>

#include "kinet/krCharacterControllerInterface.h"

namespace terrain {

struct Point {
  double x = 0, y = 0, z = 0;
};

struct HeightField {
  double originX = 0, originZ = 0;  // corner of cell (0, 0)
  double cellSize = 1;
  u32 cellsX = 0, cellsZ = 0;
  std::vector<double> heights;  // (cellsX + 1) * (cellsZ + 1), x fastest
  double height(u32 ix, u32 iz) const { return heights[size_t(iz) * (cellsX + 1) + ix]; }
  Point vertex(u32 ix, u32 iz) const {
    return {originX + cellSize * ix, height(ix, iz), originZ + cellSize * iz};
  }
  bool empty() const { return cellsX == 0 || cellsZ == 0; }
};

struct Triangle {
  Point a, b, c;
};

struct Hit {
  double t = 0;  // fraction of the segment
  Point position;
  Point normal;  // unit, facing the segment's start
};

class TerrainWorld final : public KR::CharacterControllerInterface {
 public:
  TerrainWorld() = default;
  TerrainWorld(HeightField field, std::vector<Triangle> triangles)
      : m_field(std::move(field)), m_triangles(std::move(triangles)) {}

  // The nearest hit on start .. start + delta; false when there is none.
  bool nearestHit(const Point& start, const Point& delta, Hit& hit) const;

  // Slot 0: the distance along the ray (x); then position, normal, velocity (0).
  bool castRay(const f32 start[3], const f32 delta[3], f32 outputs[4][4], KR::Network* net) override;

  u64 queryCount() const { return m_queries.load(std::memory_order_relaxed); }
  void resetQueryCount() { m_queries.store(0, std::memory_order_relaxed); }

  const HeightField& field() const { return m_field; }
  const std::vector<Triangle>& triangles() const { return m_triangles; }
  // The field's two triangles of cell (ix, iz).
  void cellTriangles(u32 ix, u32 iz, Triangle out[2]) const;

 private:
  bool walkField(const Point& start, const Point& delta, Hit& hit) const;

  HeightField m_field;
  std::vector<Triangle> m_triangles;
  std::atomic<u64> m_queries{0};  // counts only; nothing is ordered by it
};

// The exact segment/triangle test (both faces): true with t in [0, tMax] and the face normal.
bool intersectTriangle(const Triangle& tri, const Point& start, const Point& delta, double tMax, Hit& hit);

// A field of `cellsX` x `cellsZ` cells whose heights come from `heightAt(x, z)`.
template <typename F>
HeightField makeField(double originX, double originZ, double cellSize, u32 cellsX, u32 cellsZ, F heightAt) {
  HeightField f{originX, originZ, cellSize, cellsX, cellsZ, {}};
  f.heights.resize(size_t(cellsX + 1) * (cellsZ + 1));
  for (u32 iz = 0; iz <= cellsZ; ++iz)
    for (u32 ix = 0; ix <= cellsX; ++ix)
      f.heights[size_t(iz) * (cellsX + 1) + ix] = heightAt(originX + cellSize * ix, originZ + cellSize * iz);
  return f;
}

}  // namespace terrain
