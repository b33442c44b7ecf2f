// Exports of the depth tracers: scalar (one ray per pixel) and packet (8-ray 4x2 blocks on
// SSE4.1, 16-ray 8x2 blocks on AVX2; 2x2 quads in the block and list passes).
// P (pixel matrix) and C (camera matrix) are 16 floats each, row-major: element (r, c) at
// 4r + c, C[3], C[7], C[11] the translation. Depth images are row-major floats; pixel (x, y) at
// out[y * width + x] for the scalar tracers (width * height floats written) and
// out[y * stride + x] for the tiled ones (the rectangle's pixels only). A tiled tracer's rectangle
// must lie in the caller's image: x0, y0 >= 0 and x1 <= stride (the image's row length); one that
// does not is refused (false, one line on standard error, nothing written). The image's height
// is not passed, so the caller's image must hold the rows up to y1.
#include <cstdio>
#include <cstring>

#include "kernels/exports/trace_exports.h"
#include "kernels/scene/scene_state.h"
#include "kernels/simd/simd_kernels.h"
#include "kernels/trace/depth_ray.h"

using namespace tessaly;

namespace {

NodeMarks MarksFor(u32* marks) {
  if (!marks) return {};
  const SceneState& state = SceneState::Get();
  return {marks, state.nodeOrder(), state.pairOrder()};
}

// Block table and pixel list of a block-reuse trace, in the library's kept scratch memory.
struct BlockScratch {
  DepthBlock* blocks;
  PixelXY* list;
};

BlockScratch ScratchFor(const BlockTile& tile) {
  const size_t blocks = size_t(tile.BlocksPerRow()) * size_t(tile.BlockRows());
  const size_t pixels = size_t(tile.x1 - tile.x0) * size_t(tile.y1 - tile.y0);
  u8* memory = static_cast<u8*>(SceneState::Get().Scratch((blocks + pixels) * 8));
  return {reinterpret_cast<DepthBlock*>(memory), reinterpret_cast<PixelXY*>(memory + blocks * 8)};
}

// True when the non-empty rectangle starts at or after (0, 0) and its rows end within the row
// length; otherwise one line names the export and the rectangle.
bool InsideImage(const char* what, const BlockTile& tile) {
  if (tile.x0 >= 0 && tile.y0 >= 0 && tile.x1 <= tile.stride) return true;
  std::fprintf(stderr, "Tessaly: %s refused: the rectangle [%d, %d) x [%d, %d) lies outside an image %d floats wide\n",
               what, tile.x0, tile.x1, tile.y0, tile.y1, tile.stride);
  return false;
}

}  // namespace

// Traces the caller's hierarchy (node 0 the root); the far limit is the active scene's.
// Without an active scene it does nothing.
TESSALY_EXPORT void RayTraceDepth(i32 width, i32 height, const f32* P, const f32* C, f32* out, const BVHNode* nodes,
                                  const BVHTriangle* triangles) {
  const SceneBVH* scene = SceneState::Get().active();
  if (!scene || !P || !C || !out || !nodes || !triangles) return;
  TraceDepthImage(width, height, P, C, out, nodes, triangles, scene->maxDistance, NodeMarks{}, false);
}

// marks: the active scene's node count of u32, cleared first; may be null.
TESSALY_EXPORT void RayTraceDepth2(i32 width, i32 height, const f32* P, const f32* C, f32* out, u32* marks) {
  const SceneBVH* scene = SceneState::Get().active();
  if (!scene) return;
  if (marks) std::memset(marks, 0, size_t(scene->nodeCount) * sizeof(u32));
  if (!P || !C || !out) return;
  TraceSceneImage(*scene, width, height, P, C, out, MarksFor(marks), true);
}

// 2x2 block reuse; marks (may be null) as for RayTraceDepth2 but not cleared. Odd sizes keep a
// ceil(w/2) x ceil(h/2) block table and trace the pixels of cut blocks one by one. Without an
// active scene it does nothing.
TESSALY_EXPORT void RayTraceDepth3(i32 width, i32 height, const f32* P, const f32* C, f32* out, u32* marks) {
  const SceneBVH* scene = SceneState::Get().active();
  if (!scene || !P || !C || !out || width <= 0 || height <= 0) return;
  try {
    const BlockTile tile{0, width, 0, height, width};
    const BlockScratch scratch = ScratchFor(tile);
    TraceDepthBlocks(*scene, tile, P, C, out, MarksFor(marks), scratch.blocks, scratch.list);
  } catch (...) {
    std::fprintf(stderr, "Tessaly: RayTraceDepth3 has no memory for its block tables\n");
  }
}

// Writes 3 floats to origin and 3 to direction; marks (may be null) are not cleared.
TESSALY_EXPORT void GetCameraFaceRay(i32 x, i32 y, const f32* P, const f32* C, f32* origin, f32* direction,
                                     u32* marks) {
  const SceneBVH* scene = SceneState::Get().active();
  if (!scene || !P || !C) return;
  DepthRay ray = MakeCameraRay(x, y, P, C, scene->maxDistance);
  if (origin) std::memcpy(origin, ray.origin, sizeof ray.origin);
  if (direction) std::memcpy(direction, ray.dir, sizeof ray.dir);
  DepthRay result{};
  result.triangleId = kNoTriangle;
  TraceSceneRay(*scene, ray, result, MarksFor(marks));
}

// Returns false, writing nothing, without an active scene or for a rectangle outside the image.
TESSALY_EXPORT bool ISPC_TiledRayTraceDepth(i32 x0, i32 x1, i32 y0, i32 y1, i32 stride, i32 /*unused*/,
                                            const f32* P, const f32* C, f32* out, f32 maxDistance) {
  const SceneBVH* scene = SceneState::Get().active();
  if (!scene) return false;
  const BlockTile tile{x0, x1, y0, y1, stride};
  if (!P || !C || !out || tile.Empty()) return true;
  if (!InsideImage("ISPC_TiledRayTraceDepth", tile)) return false;
  simd::BestKernels().traceTile(simd::ViewOf(*scene), tile, P, C, out, maxDistance);
  return true;
}

TESSALY_EXPORT bool ISPC_RayTraceDepth(i32 width, i32 height, const f32* P, const f32* C, f32* out,
                                       f32 maxDistance) {
  return ISPC_TiledRayTraceDepth(0, width, 0, height, width, 0, P, C, out, maxDistance);
}

// Blocks are indexed relative to the tile and every pass writes out[y * stride + x]; for a tile
// at (0, 0) with stride = its even width this is unchanged.
// Returns false, writing nothing, without an active scene, for a rectangle outside the image or
// without memory for its tables.
TESSALY_EXPORT bool ISPC_TiledRayTraceDepth_DownSample(i32 x0, i32 x1, i32 y0, i32 y1, i32 stride, i32 /*unused*/,
                                                       const f32* P, const f32* C, f32* out, f32 maxDistance) {
  const SceneBVH* scene = SceneState::Get().active();
  if (!scene) return false;
  const BlockTile tile{x0, x1, y0, y1, stride};
  if (!P || !C || !out || tile.Empty()) return true;
  if (!InsideImage("ISPC_TiledRayTraceDepth_DownSample", tile)) return false;
  try {
    const BlockScratch scratch = ScratchFor(tile);
    const simd::KernelSet& kernels = simd::BestKernels();
    const simd::SceneView view = simd::ViewOf(*scene);
    kernels.traceBlockPixels(view, tile, P, C, out, maxDistance, scratch.blocks);
    const i32 listed = BlockReusePass(*scene, tile, P, C, out, scratch.blocks, NodeMarks{}, scratch.list);
    kernels.tracePixelList(view, scratch.list, listed, stride, P, C, out, maxDistance);
  } catch (...) {
    // Only the tables can fail, before any pixel is written.
    std::fprintf(stderr, "Tessaly: ISPC_TiledRayTraceDepth_DownSample has no memory for its block tables\n");
    return false;
  }
  return true;
}
