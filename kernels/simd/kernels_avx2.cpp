// The four-wide kernels built for AVX2 with FMA (chosen at run time), plus an eight-wide
// level-of-detail kernel and the sixteen- and eight-ray tile tracers.
#include <immintrin.h>

#include <cmath>

#include "kernels/simd/simd_kernels.h"

namespace tessaly::simd {
namespace avx2 {
#include "common/simd/vec4_sse.h"
#include "common/simd/vec8_avx2.h"
#include "kernels/simd/simd_kernels.inl"
// The four-lane tracers' types (block and list passes): the bounds less the origin from two
// loads and subtractions, one shuffle per bound, as in the SSE4.1 set.
struct TraceIsa4 : Isa {
  static void RelativeNodeBounds(const BVHNode& node, const f32* boxOrigin, F4 (&b)[6]) {
    const __m128 lo = _mm_sub_ps(_mm_loadu_ps(&node.min[0]), _mm_load_ps(boxOrigin));      // min xyz, max x
    const __m128 hi = _mm_sub_ps(_mm_loadu_ps(&node.min[2]), _mm_load_ps(boxOrigin + 4));  // min z, max xyz
    b[0] = {_mm_shuffle_ps(lo, lo, 0x00)};
    b[1] = {_mm_shuffle_ps(lo, lo, 0x55)};
    b[2] = {_mm_shuffle_ps(lo, lo, 0xAA)};
    b[3] = {_mm_shuffle_ps(lo, lo, 0xFF)};
    b[4] = {_mm_shuffle_ps(hi, hi, 0xAA)};
    b[5] = {_mm_shuffle_ps(hi, hi, 0xFF)};
  }
};

// The eight-lane tracers' types.
//
// The bounds less the origin: the node's first 16 bytes and the 16 from its min z, each loaded
// into both halves of a register, less the origin in one subtraction each, then each bound
// spread to all lanes with one in-half shuffle.
struct TraceIsa8 : Isa8 {
  static void RelativeNodeBounds(const BVHNode& node, const f32* boxOrigin, F8 (&b)[6]) {
    const __m256 lo = _mm256_sub_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(&node.min[0])),
                                    _mm256_broadcast_ps(reinterpret_cast<const __m128*>(boxOrigin)));  // min xyz, max x
    const __m256 hi = _mm256_sub_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(&node.min[2])),
                                    _mm256_broadcast_ps(reinterpret_cast<const __m128*>(boxOrigin + 4)));  // min z, max xyz
    b[0] = {_mm256_shuffle_ps(lo, lo, 0x00)};
    b[1] = {_mm256_shuffle_ps(lo, lo, 0x55)};
    b[2] = {_mm256_shuffle_ps(lo, lo, 0xAA)};
    b[3] = {_mm256_shuffle_ps(lo, lo, 0xFF)};
    b[4] = {_mm256_shuffle_ps(hi, hi, 0xAA)};
    b[5] = {_mm256_shuffle_ps(hi, hi, 0xFF)};
  }
  // Each half of eight triangles gathered as the four-lane types gather them (whole vertices
  // and a transpose in registers).
  static void GatherTriangles(const BVHTriangle* tris, const u32* ids, F8 (&v)[9]) {
    F4 lo[9], hi[9];
    GatherTriangleLanes<Isa>(tris, ids, lo);
    GatherTriangleLanes<Isa>(tris, ids + 4, hi);
    for (int k = 0; k < 9; ++k) v[k] = {_mm256_set_m128(hi[k].v, lo[k].v)};
  }
};
#include "kernels/simd/vec_pair.h"
// Sixteen-ray packets (8x2 blocks) on pairs of eight-lane registers.
using Isa16 = PairIsa<TraceIsa8>;

// Level of detail eight entities per step: two four-entity groups side by side, each lane with
// the operations of the four-wide kernel, so the results are the same bit for bit.
void EntityLodWide(const f32* camera, const f32* entities, f32 factor, f32* out, i32 count) {
  if (count <= 0) return;
  const __m256 cx = _mm256_set1_ps(camera[0]), cy = _mm256_set1_ps(camera[1]), cz = _mm256_set1_ps(camera[2]);
  const __m256 f = _mm256_set1_ps(factor), bias = _mm256_set1_ps(0.0001f);
  i32 i = 0;
  for (; i + 8 <= count; i += 8) {
    const f32* e = entities + size_t(i) * 4;
    // Records i..i+3 in the low halves, i+4..i+7 in the high halves, then a per-half transpose.
    __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(e)), _mm_loadu_ps(e + 16), 1);
    __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(e + 4)), _mm_loadu_ps(e + 20), 1);
    __m256 r2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(e + 8)), _mm_loadu_ps(e + 24), 1);
    __m256 r3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(e + 12)), _mm_loadu_ps(e + 28), 1);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 x = _mm256_shuffle_ps(t0, t2, 0x44), y = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 z = _mm256_shuffle_ps(t1, t3, 0x44), size = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 dx = _mm256_sub_ps(cx, x), dy = _mm256_sub_ps(cy, y), dz = _mm256_sub_ps(cz, z);
    const __m256 d2 = _mm256_fmadd_ps(dz, dz, _mm256_fmadd_ps(dx, dx, _mm256_mul_ps(dy, dy)));
    const __m256 denominator = _mm256_fmadd_ps(_mm256_sqrt_ps(d2), f, bias);
    _mm256_storeu_ps(out + i, _mm256_div_ps(size, denominator));
  }
  // The rest: a four-wide group and the masked tail, as in the baseline.
  if (i < count) EntityLod<Isa>(camera, entities + size_t(i) * 4, factor, out + i, count - i);
}

}  // namespace avx2

const KernelSet& Avx2Kernels() {
  static const KernelSet set = [] {
    KernelSet s = avx2::MakeKernelSet<avx2::Isa, avx2::TraceIsa4>("avx2");
    s.entityLod = &avx2::EntityLodWide;
    s.traceTile = &avx2::TraceTile<avx2::Isa16>;
    s.tileLanes = 16;
    return s;
  }();
  return set;
}

const KernelSet& Avx2EightRayKernels() {
  static const KernelSet set = [] {
    KernelSet s = Avx2Kernels();
    s.name = "avx2-8-ray";
    s.traceTile = &avx2::TraceTile<avx2::TraceIsa8>;
    s.tileLanes = 8;
    return s;
  }();
  return set;
}

}  // namespace tessaly::simd
