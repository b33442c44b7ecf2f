#pragma once
// The four-wide kernels, built once per instruction set (SSE4.1 baseline, AVX2 with FMA) and
// once over the scalar twin of the vector type. The tile tracers trace wider packets, whose
// node visits cost about what a quad's do: eight rays on SSE4.1 (two registers a value),
// sixteen on AVX2 (two eight-lane registers); the quad and eight-ray AVX2 ones stay as sets of
// their own for comparison.
// Every set gives results bit-identical to its twin (TwinOf). The SSE4.1 tracers round each
// multiply and add apart (as the scalar tracer does), the AVX2 ones fuse them.
#include "common/base/types.h"
#include "kernels/misc/imposter.h"
#include "kernels/scene/scene_bvh.h"
#include "kernels/trace/depth_ray.h"

namespace tessaly::simd {

// Raw view of the active scene (the vector units see no C++ library types).
struct SceneView {
  const BVHNode* nodes;
  const BVHTriangle* triangles;
  u32 nodeCount;
  u32 triangleCount;
  // The scene's BoxesOrdered: packets whose lanes agree on each axis's direction may then take
  // each slab's near and far bound by that direction. False takes the general slab test.
  bool boxesOrdered;
};

// The view of a built scene.
SceneView ViewOf(const SceneBVH& scene);

struct KernelSet {
  const char* name;
  // Pixels [x0, x1) x [y0, y1) in packets of tileLanes rays, written at out[y * stride + x].
  void (*traceTile)(const SceneView& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                    f32 maxDistance);
  // Pass 1 of the down-sampling tracer: the even-even pixel of each block of the tile.
  void (*traceBlockPixels)(const SceneView& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                           f32 maxDistance, DepthBlock* blocks);
  // Pass 3: the listed pixels four at a time.
  void (*tracePixelList)(const SceneView& scene, const PixelXY* list, i32 count, i32 stride, const f32* P,
                         const f32* C, f32* out, f32 maxDistance);
  void (*entityLod)(const f32* camera, const f32* entities, f32 factor, f32* out, i32 count);
  // Vectorised imposter selection (candidates read from the current view as it changes).
  void (*imposterSelect)(const ImposterQuery& q);
  // Distances of the mixed selection: object i's candidate k at distances[3 * (i - first) + k].
  void (*imposterDistances)(const ImposterQuery& q, i32 first, i32 count, f32* distances);
  void (*matrixMultiply)(const f32* M, f32* v, f32* out, i32 count);
  void (*matrixMultiply2)(const f32* M, f32* v, f32* out, i32 count);
  void (*obbExtent)(const f32* M, f32* out, i32 count);
  // Rays per packet of traceTile: 4 (2x2 quads), 8 (4x2 blocks) or 16 (8x2 blocks).
  i32 tileLanes;
};

// The SSE4.1 set: its tile tracer traces eight-ray packets (4x2 blocks) on pairs of four-lane
// registers, its block and list passes four rays at a time.
const KernelSet& Sse41Kernels();
// The SSE4.1 set with the four-ray (2x2 quad) tile tracer.
const KernelSet& Sse41FourRayKernels();
// The AVX2 set: sixteen-ray tiles (8x2 blocks) on pairs of eight-lane registers.
const KernelSet& Avx2Kernels();
// The AVX2 set with the eight-ray (4x2 block) tile tracer.
const KernelSet& Avx2EightRayKernels();
// The twins of the SSE4.1 sets (tracers with multiplies and adds rounded apart).
const KernelSet& TwinKernels();
const KernelSet& TwinFourRayKernels();
// The twins of the AVX2 sets: tracers with fused multiply-adds.
const KernelSet& Twin8Kernels();
const KernelSet& Twin8EightRayKernels();
// The twin whose results a vector set matches bit for bit.
const KernelSet& TwinOf(const KernelSet& set);
bool CpuHasAvx2Fma();
// The set the exports run: the widest the CPU runs, or the one forced with ForceKernels.
const KernelSet& BestKernels();
// Makes the exports run the given set (one the CPU runs: the SSE4.1 sets always, the AVX2 ones
// where CpuHasAvx2Fma), or the widest again for null, so that benchmarks and tests reach each set
// through the same dispatch. Not for use while another thread traces.
void ForceKernels(const KernelSet* set);

}  // namespace tessaly::simd
