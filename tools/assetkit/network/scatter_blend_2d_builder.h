#pragma once
// Writer of the scatter-blend 2D definition from a readable description: sample points (one per
// child) and triangles over them or a grid, a subdivision level, an optional BSP, the projection
// settings. The writer quantises vertex positions so that every sample point is kept exactly
// where it can, finds the exterior edges, turns every triangle clockwise (the boundary faces
// outwards), and builds the BSP with cells that hold every (sub-)triangle reaching them, in the
// cell format that the triangle count and level give.
#include <array>
#include <functional>
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

using Point2 = std::array<f32, 2>;

struct ScatterBlend2DDesc {
  std::vector<Point2> samples;                 // sample vertex i stands for child i
  std::vector<std::array<u16, 3>> triangles;   // corners by sample index
  u16 subdivisionLevel = 0;
  // Where the subdivision points of a triangle lie, given its index, the local vertex and the
  // point on the flat triangle; empty: on the flat triangle.
  std::function<Point2(u32 triangle, u32 localVertex, Point2 flat)> subVertexPosition;
  bool bsp = false;
  u32 maxTrianglesPerCell = 4;  // BSP cells stop splitting at this many entries
  i32 projectionMode = 0;
  Point2 projectionVector{0, 0};
  Point2 axisScales{1, 1};
  Point2 inputScales{1, 1};
  // Quantisation: chosen by the writer unless given.
  bool explicitQuantisation = false;
  Point2 quantisationScales{1, 1};
  Point2 quantisationOffsets{0, 0};
};

// A grid of samples (x fastest: child = iy * xs.size() + ix), two triangles per cell.
ScatterBlend2DDesc ScatterBlend2DGrid(const std::vector<f32>& xs, const std::vector<f32>& ys);

AttribDesc ScatterBlend2D(const ScatterBlend2DDesc& desc, u16 refCount = kPermanent);

// The offline form: up to two weights and three child IDs, counts as given (they may exceed the
// room).
AttribDesc ScatterBlend2DOffline(u16 numWeights, const std::vector<f32>& weights, u16 numChildren,
                                 const std::vector<u16>& children, u16 refCount = kPermanent);

}  // namespace assetkit::network
