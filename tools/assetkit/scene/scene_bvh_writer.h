#pragma once
// Writer of the Tessaly scene hierarchy blob from a triangle list, with a binned-SAH builder.
//
// Blob: u32 node count N, u32 triangle count T, N 32-byte nodes, T triangles of nine floats.
// Node: float min[3], max[3]; u32 first child (interior) or first triangle (leaf); u16 triangle
// count (0 = interior); u8 split axis; u8 unused. Children of an interior node are adjacent;
// the first holds the upper side of the split.
// An empty triangle list gives one leaf (first 0, count 1) over T = 0, the library's empty scene.
#include <vector>

#include "common/base/types.h"

namespace assetkit::scene {

struct Triangle {
  f32 v[3][3];  // V0, V1, V2 as x, y, z
};

struct RawNode {
  f32 min[3];
  f32 max[3];
  u32 childOrFirst;
  u16 count;
  u8 axis;
  u8 unused;
};
static_assert(sizeof(RawNode) == 32);

// The library's in-memory triangle: three 16-byte vertices (w = 0), id = index + 1, padding.
struct RawTriangle {
  f32 v0[4];
  f32 v1[4];
  f32 v2[4];
  u32 id;
  u32 unused[3];
};
static_assert(sizeof(RawTriangle) == 64);

struct BvhBuildOptions {
  u32 maxLeafSize = 4;  // leaves hold at most this many triangles unless the depth limit is near
  u32 bins = 16;
  u32 maxDepth = 64;    // leaves at most this many levels below the root
};

struct BuiltScene {
  std::vector<RawNode> nodes;
  std::vector<Triangle> triangles;  // in leaf order: leaf ranges index this list
};

// Throws std::length_error when maxDepth leaves a leaf more than 65535 triangles.
BuiltScene BuildSceneBvh(const std::vector<Triangle>& triangles, const BvhBuildOptions& options = {});

// Header, nodes and triangles exactly as given (also for hand-made trees).
std::vector<u8> WriteSceneBlob(const std::vector<RawNode>& nodes, const std::vector<Triangle>& triangles);
std::vector<u8> WriteSceneBlob(const BuiltScene& scene);
inline std::vector<u8> BuildSceneBlob(const std::vector<Triangle>& triangles, const BvhBuildOptions& options = {}) {
  return WriteSceneBlob(BuildSceneBvh(triangles, options));
}

// The arrays that the caller-hierarchy tracer takes.
std::vector<RawTriangle> MakeRawTriangles(const std::vector<Triangle>& triangles);

// A leaf (count > 0) or interior node (count 0) over the box [lo, hi] on every axis.
RawNode MakeNode(u32 childOrFirst, u16 count, f32 lo, f32 hi);

// Procedural scenes for tests, benchmarks and the demo: a height-field terrain of
// (about) half the triangles with boxes standing on it, inside [-extent, extent] in x and z,
// y up. Deterministic for a seed.
std::vector<Triangle> MakeTerrainScene(u32 triangleCount, u32 seed, f32 extent = 100.0f);

// The tracers' camera: P maps a pixel (x, y, 1, 1) to a view direction, C is the camera-to-world
// matrix; both row-major (4r + c).
struct DepthCamera {
  f32 P[16] = {};
  f32 C[16] = {};
};

// Pixel (x, y) of a width x height image looks along (a, b, 1) in camera space, with a and b
// spanning [-tanHalf, tanHalf) (y down); C places the camera at eye with the given axes.
DepthCamera MakeDepthCamera(int width, int height, f32 tanHalf, const f32 eye[3], const f32 right[3],
                            const f32 up[3], const f32 forward[3]);

// A camera over a terrain scene of the given extent: above its near edge, looking forward and
// a little down.
DepthCamera TerrainOverviewCamera(int width, int height, f32 extent = 100.0f);

}  // namespace assetkit::scene
