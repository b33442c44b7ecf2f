// Exports of the level-of-detail, imposter and benchmark kernels, and the profiler stubs.
// Nothing here keeps state except the imposter record array pointer.
#include <cmath>

#include "kernels/misc/imposter.h"
#include "kernels/simd/simd_kernels.h"
#include "kernels/tessaly_export.h"

using namespace tessaly;

namespace {

ImposterizeObjectUVInfo* g_imposterObjects = nullptr;

ImposterQuery QueryOf(const f32* camera, const i32* indices, i32* best, i32* second, f32* weight, i32 count) {
  return {camera, indices, best, second, weight, count, g_imposterObjects};
}

bool Usable(const f32* camera, const i32* indices, i32* best, i32* second, f32* weight, i32 count) {
  return count > 0 && camera && indices && best && second && weight && g_imposterObjects;
}

}  // namespace

// entities: count records of 4 floats (centre x, y, z, size); out: count floats.
TESSALY_EXPORT void ISPCCalculateEntityLOD(const f32* camera, const f32* entities, f32 factor, f32* out, i32 count) {
  if (count <= 0 || !camera || !entities || !out) return;
  simd::BestKernels().entityLod(camera, entities, factor, out, count);
}

// Imposter selection: array holds the caller's 84-byte records, whose world-to-object matrix
// is column-major (element (r, c) at 4c + r). camera: 3 floats; bestView, secondView and
// weight: count entries each; the records named by indices get their current and second view.
TESSALY_EXPORT void SetImposterizeObjectUVInfoArrayRef(ImposterizeObjectUVInfo* array) { g_imposterObjects = array; }

TESSALY_EXPORT void CCalculateImposterUVIndex(const f32* camera, const i32* indices, i32* bestView, i32* secondView,
                                              f32* weight, i32 count) {
  if (!Usable(camera, indices, bestView, secondView, weight, count)) return;
  SelectImposterViewsScalar(QueryOf(camera, indices, bestView, secondView, weight, count));
}

TESSALY_EXPORT void ISPCCalculateImposterUVIndex(const f32* camera, const i32* indices, i32* bestView,
                                                 i32* secondView, f32* weight, i32 count) {
  if (!Usable(camera, indices, bestView, secondView, weight, count)) return;
  simd::BestKernels().imposterSelect(QueryOf(camera, indices, bestView, secondView, weight, count));
}

// Vectorised distances, scalar choice. The distances go through a fixed buffer of 64 objects
// at a time instead of an array of 3 * count floats from the heap. Each choice names the
// candidates its distances were measured for, so an object listed twice within 64 entries
// gets the same answer twice; listed further apart, the second starts from the first's view.
TESSALY_EXPORT void ISPCCalculateImposterUVIndex2(const f32* camera, const i32* indices, i32* bestView,
                                                  i32* secondView, f32* weight, i32 count) {
  if (!Usable(camera, indices, bestView, secondView, weight, count)) return;
  const ImposterQuery q = QueryOf(camera, indices, bestView, secondView, weight, count);
  const simd::KernelSet& kernels = simd::BestKernels();
  constexpr i32 kChunk = 64;
  f32 distances[3 * kChunk];
  i32 rows[kChunk];
  for (i32 first = 0; first < count; first += kChunk) {
    const i32 n = count - first < kChunk ? count - first : kChunk;
    for (i32 i = 0; i < n; ++i) rows[i] = g_imposterObjects[indices[first + i]].currentView;
    kernels.imposterDistances(q, first, n, distances);
    for (i32 i = 0; i < n; ++i) ChooseImposterView(q, first + i, distances + 3 * i, rows[i]);
  }
}

// Matrices of the multiply kernels: 16 floats, element (r, c) at 4c + r. v and out: 3 floats.
TESSALY_EXPORT void CMatrixMultiply_vector(const f32* M, f32* v, f32* out, i32 count) {
  if (count <= 0 || !M || !v || !out) return;
  const auto product = [&] {
    out[0] = (M[4] * v[1] + M[0] * v[0]) + M[8] * v[2];
    out[1] = (v[0] * M[1] + v[1] * M[5]) + v[2] * M[9];
    out[2] = (v[0] * M[2] + v[1] * M[6]) + v[2] * M[10];
  };
  i32 i = 0;
  for (; i + 4 <= count; i += 4) {
    v[i % 3] += 1.0f;
    product();
    v[(i + 1) % 3] += 1.0f;
    product();
    v[(i + 2) % 3] += 1.0f;
    product();
    v[(i + 3) % 3] += 1.0f;
    product();
  }
  for (; i < count; ++i) {
    v[i % 3] += 1.0f;
    product();
  }
}

TESSALY_EXPORT void ISPCMatrixMultiply_vector(const f32* M, f32* v, f32* out, i32 count) {
  if (count <= 0 || !M || !v || !out) return;
  simd::BestKernels().matrixMultiply(M, v, out, count);
}

TESSALY_EXPORT void ISPCMatrixMultiply_vector2(const f32* M, f32* v, f32* out, i32 count) {
  if (count <= 0 || !M || !v || !out) return;
  simd::BestKernels().matrixMultiply2(M, v, out, count);
}

// Matrices of the extent kernels: three rows of four floats. out: 4 floats.
TESSALY_EXPORT void MathTestGetOBBExtentISPCCPP(const f32* M, f32* out, unsigned int count) {
  if (!M || !out) return;
  f32 e[3];
  for (int j = 0; j < 3; ++j) e[j] = std::sqrt((M[j] * M[j] + M[4 + j] * M[4 + j]) + M[8 + j] * M[8 + j]);
  f32 sum[3] = {0, 0, 0};
  for (unsigned int i = 0; i < count; ++i)
    for (int j = 0; j < 3; ++j) sum[j] += e[j];
  out[0] = sum[0];
  out[1] = sum[1];
  out[2] = sum[2];
  out[3] = 1.0f;
}

TESSALY_EXPORT void MathTestGetOBBExtentISPC(const f32* M, f32* out, i32 count) {
  if (!M || !out) return;
  simd::BestKernels().obbExtent(M, out, count);
}

TESSALY_EXPORT i32 StartPluginsRemotery() { return -1; }

TESSALY_EXPORT void DestroyPuginsRemotery() {}
