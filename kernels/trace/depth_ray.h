#pragma once
// The scalar depth tracer: one ray per pixel from a pixel matrix P and a camera matrix C (both
// row-major, element (r, c) at 4r + c), nearest hit over a scene hierarchy.
#include "kernels/scene/scene_bvh.h"

namespace tessaly {

constexpr f32 kMissDepth = 1e30f;

// Ray and result record of one trace.
struct DepthRay {
  f32 origin[3];
  f32 dir[3];
  f32 inv[3];
  u32 negative[3];
  f32 tMin;
  f32 tMax;
  u32 triangleId;
  u32 leafNode;
};

// Block of a 2x2 reuse pass: the hit of the block's even-even pixel.
struct DepthBlock {
  u32 leafNode;
  u32 triangleId;
};

struct PixelXY {
  i32 x;
  i32 y;
};

// Node marks: when set, a node n whose box a ray enters sets marks[order[n]] = 1.
// pairOrder, when given, is order looked up ahead for the scene's pair layout:
// pairOrder[2p + side] = order[pairNodes[2p + side]] (see PairOrder), so the pair walk marks a
// child with one load instead of two dependent ones.
struct NodeMarks {
  u32* marks = nullptr;
  const u32* order = nullptr;
  const u32* pairOrder = nullptr;
};


DepthRay MakeCameraRay(i32 x, i32 y, const f32* P, const f32* C, f32 maxDistance);

// MakeCameraRay for the pixels of one image: what does not depend on the pixel (c, the origin)
// computed once, the two divisions of a and b and the three of the inverse direction each in
// one four-lane step. Every value is that of MakeCameraRay bit for bit.
class CameraRays {
 public:
  CameraRays(const f32* P, const f32* C, f32 maxDistance);
  DepthRay Make(i32 x, i32 y) const;

 private:
  const f32* P_;
  const f32* C_;
  f32 c_;
  f32 origin_[3];
  f32 maxDistance_;
};

// Box test of a node: the ray enters it within [tMin, tMax].
bool RayEntersBox(const BVHNode& node, const DepthRay& ray);

// Moeller-Trumbore without culling; on a hit shortens ray.tMax and takes the triangle's id.
bool RayHitsTriangle(const BVHTriangle& tri, DepthRay& ray);

// Traces ray against the hierarchy, first re-testing result.triangleId when it names one; writes
// tMax (hit t or 1e30), triangle id and leaf node back into ray and copies it to result.
bool TraceDepthRay(const BVHNode* nodes, const BVHTriangle* triangles, DepthRay& ray, DepthRay& result,
                   NodeMarks marks);

// TraceDepthRay over a scene's own hierarchy through its pair layout: the same nodes entered
// (and marked), the same triangles tested in the same order with the same arithmetic, so the
// same results bit for bit, with both children of a node tested in one step and a deferred
// child skipped at once when it was missed already.
bool TraceSceneRay(const SceneBVH& scene, DepthRay& ray, DepthRay& result, NodeMarks marks);

// Every pixel of a width x height image, row by row. reusePrevious carries the previous pixel's
// hit into the next trace.
void TraceDepthImage(i32 width, i32 height, const f32* P, const f32* C, f32* out, const BVHNode* nodes,
                     const BVHTriangle* triangles, f32 maxDistance, NodeMarks marks, bool reusePrevious);
// The same over a scene's own hierarchy, with TraceSceneRay.
void TraceSceneImage(const SceneBVH& scene, i32 width, i32 height, const f32* P, const f32* C, f32* out,
                     NodeMarks marks, bool reusePrevious);

// Tile geometry shared by the 2x2 block-reuse tracers: pixels [x0, x1) x [y0, y1), written at
// out[y * stride + x]; blocks indexed relative to the tile, ceil(w / 2) per row.
struct BlockTile {
  i32 x0, x1, y0, y1, stride;
  i32 BlocksPerRow() const { return (x1 - x0 + 1) / 2; }
  i32 BlockRows() const { return (y1 - y0 + 1) / 2; }
  i32 BlockIndex(i32 x, i32 y) const { return (x - x0) / 2 + ((y - y0) / 2) * BlocksPerRow(); }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// Pass 2 of the block-reuse tracers: the three other pixels of each block re-test the block's
// triangle; pixels that miss it, whose neighbour block differs, or that belong to a block cut
// by the tile's edge are appended to list. Returns the list length.
i32 BlockReusePass(const SceneBVH& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                   const DepthBlock* blocks, NodeMarks marks, PixelXY* list);

// RayTraceDepth3 over the active scene: pass 1 block pixels, pass 2 reuse, pass 3 full traces.
// blocks holds tile.BlocksPerRow() * tile.BlockRows() entries, list (x1-x0)*(y1-y0).
void TraceDepthBlocks(const SceneBVH& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                      NodeMarks marks, DepthBlock* blocks, PixelXY* list);

}  // namespace tessaly
