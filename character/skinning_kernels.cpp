/*
 * Builds bone matrices for a texture, skins vertices on the CPU and sums triangle tangents, four
 * SSE lanes at a time. Both skinning entry points check the vertex and bone indices of the whole
 * request before SkinOne handles its first vertex, and ComputeTangents checks its triangles the
 * same way, so a refused call leaves the outputs untouched. Vertex outputs are indexed by the
 * vertex's own number, not by its place in the range or list. No state is kept between calls.
 */
#include "character/skinning_kernels.h"

#include <immintrin.h>

#include <cmath>

namespace corvane {
namespace skinning_sse {
#include "common/simd/vec4_sse.h"
}  // namespace skinning_sse

using skinning_sse::F4;

namespace {

// The shuffle needs its mask as a compile-time constant, hence a case for each lane; a lane
// outside 0 to 2 gives lane 3.
inline F4 Splat(const F4& v, int lane) {
  switch (lane) {
    case 0: return {_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(0, 0, 0, 0))};
    case 1: return {_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(1, 1, 1, 1))};
    case 2: return {_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(2, 2, 2, 2))};
    default: return {_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 3, 3, 3))};
  }
}

// Reciprocal square-root estimate, no refinement (RcpEstimate, the reciprocal one, is the shared type's).
inline F4 RsqrtEstimate(F4 x) { return {_mm_rsqrt_ps(x.v)}; }

// In the mask, the high half 7 multiplies only x, y and z, and the low half F writes the sum to
// all four lanes.
inline F4 Dot3Splat(F4 a) {
  // a.x^2 + a.y^2 + a.z^2 in every lane.
  return {_mm_dp_ps(a.v, a.v, 0x7F)};
}

}  // namespace

void WriteCompositeMatrices(const f32* const* boneMatrices, const f32* bindMatrices, u32 count, f32* out,
                            size_t rowStride) {
  for (u32 i = 0; i < count; ++i) {
    const f32* m = boneMatrices[i];
    const f32* b = bindMatrices + 16 * static_cast<size_t>(i);
    // Columns of B as lanes, so that row r of M x Bt is M[r][0] c0 + M[r][1] c1 + ...
    F4 c0 = F4::LoadU(b), c1 = F4::LoadU(b + 4), c2 = F4::LoadU(b + 8), c3 = F4::LoadU(b + 12);
    F4::Transpose(c0, c1, c2, c3);
    // Each matrix takes four floats in each of three rows: with i = 2 and a rowStride of 256 its
    // rows land at floats 8, 264 and 520. A rowStride below 4 x count would make rows overlap.
    f32* dst = out + 4 * static_cast<size_t>(i);
    for (int r = 0; r < 3; ++r) {
      const F4 row = F4::LoadU(m + 4 * r);
      const F4 v = Splat(row, 0) * c0 + Splat(row, 1) * c1 + Splat(row, 2) * c2 + Splat(row, 3) * c3;
      v.StoreU(dst + static_cast<size_t>(r) * rowStride);
    }
  }
}

void WriteIdentityMatrices(u32 count, f32* out, size_t rowStride) {
  const F4 rows[3] = {F4::Set(1, 0, 0, 0), F4::Set(0, 1, 0, 0), F4::Set(0, 0, 1, 0)};
  for (u32 i = 0; i < count; ++i)
    for (int r = 0; r < 3; ++r) rows[r].StoreU(out + 4 * static_cast<size_t>(i) + static_cast<size_t>(r) * rowStride);
}

namespace {

// Reads the indices stored for v, so v must already be known to lie below vertexCount. An
// influence of weight zero needs a valid index too.
bool BonesInRange(const SkinVertexInput& in, u32 v) {
  const u16* j = in.bones + 4 * static_cast<size_t>(v);
  return j[0] < in.matrixCount && j[1] < in.matrixCount && j[2] < in.matrixCount && j[3] < in.matrixCount;
}

inline void SkinOne(const SkinVertexInput& in, u32 v, f32* outPosition, f32* outNormal, bool keepPositionW) {
  const size_t o = 4 * static_cast<size_t>(v);
  const F4 p = F4::LoadU(in.positions + o);
  const F4 n = F4::LoadU(in.normals + o);
  const F4 w = F4::LoadU(in.weights + o);
  const F4 px = Splat(p, 0), py = Splat(p, 1), pz = Splat(p, 2);
  const F4 nx = Splat(n, 0), ny = Splat(n, 1), nz = Splat(n, 2);
  F4 position = F4::Set1(0), normal = F4::Set1(0);
  for (int k = 0; k < 4; ++k) {
    const f32* m = in.matrices + 16 * static_cast<size_t>(in.bones[o + k]);
    const F4 r0 = F4::LoadU(m), r1 = F4::LoadU(m + 4), r2 = F4::LoadU(m + 8), r3 = F4::LoadU(m + 12);
    const F4 wk = Splat(w, k);
    // The translation r3 sits inside the weighted sum, so it arrives whole only when the weights
    // add up to 1. The normal leaves it out, as a direction does not move.
    position = position + wk * (px * r0 + py * r1 + pz * r2 + r3);
    normal = normal + wk * (nx * r0 + ny * r1 + nz * r2);
  }
  normal = normal * RsqrtEstimate(Dot3Splat(normal));
  if (keepPositionW) {
    const F4 old = F4::LoadU(outPosition);
    // Mask 0x8 takes lane 3 from the old output and the other lanes from the new sum.
    position = {_mm_blend_ps(position.v, old.v, 0x8)};
  }
  position.StoreU(outPosition);
  normal.StoreU(outNormal);
}

}  // namespace

bool SkinVertexRange(const SkinVertexInput& in, i32 begin, i32 end, f32* outPositions, f32* outNormals,
                     bool keepPositionW) {
  // The cast of end is reached only when end is not negative. An empty range passes and returns
  // true without writing.
  if (begin < 0 || end < begin || static_cast<u32>(end) > in.vertexCount || !outPositions || !outNormals) return false;
  for (i32 v = begin; v < end; ++v)
    if (!BonesInRange(in, static_cast<u32>(v))) return false;
  for (i32 v = begin; v < end; ++v)
    SkinOne(in, static_cast<u32>(v), outPositions + 4 * static_cast<size_t>(v), outNormals + 4 * static_cast<size_t>(v),
            keepPositionW);
  return true;
}

bool SkinVertexList(const SkinVertexInput& in, const u32* vertices, u32 count, f32* outPositions, f32* outNormals) {
  if (!outPositions || !outNormals || (count && !vertices)) return false;
  for (u32 i = 0; i < count; ++i)
    if (vertices[i] >= in.vertexCount || !BonesInRange(in, vertices[i])) return false;
  // A vertex listed twice is computed again from the inputs, with the same result as long as the
  // outputs are separate arrays.
  for (u32 i = 0; i < count; ++i) {
    const u32 v = vertices[i];
    SkinOne(in, v, outPositions + 4 * static_cast<size_t>(v), outNormals + 4 * static_cast<size_t>(v), true);
  }
  return true;
}

bool ComputeTangents(const f32* positions, const f32* texCoords, const f32* handedness, u32 vertexCount,
                     const u32* indices, u32 indexCount, const u32* triangleStarts, u32 triangleCount, f32* tangents) {
  for (u32 t = 0; t < triangleCount; ++t) {
    const u32 s = triangleStarts[t];
    // Comparing s first keeps the unsigned subtraction from wrapping. With indexCount 6, s = 3
    // passes, while s = 4 leaves two indices and is refused.
    if (s > indexCount || indexCount - s < 3) return false;
    for (u32 k = 0; k < 3; ++k)
      if (indices[s + k] >= vertexCount) return false;
  }
  // Zeroing needs its own pass: triangles share vertices, and clearing during the sum would drop
  // what earlier triangles added. Vertices that no triangle uses keep their old tangents.
  for (u32 t = 0; t < triangleCount; ++t)
    for (u32 k = 0; k < 3; ++k) F4::Set1(0).StoreU(tangents + 4 * static_cast<size_t>(indices[triangleStarts[t] + k]));
  for (u32 t = 0; t < triangleCount; ++t) {
    const u32* tri = indices + triangleStarts[t];
    const F4 p0 = F4::LoadU(positions + 4 * static_cast<size_t>(tri[0]));
    const F4 p1 = F4::LoadU(positions + 4 * static_cast<size_t>(tri[1]));
    const F4 p2 = F4::LoadU(positions + 4 * static_cast<size_t>(tri[2]));
    const f32* u0 = texCoords + 4 * static_cast<size_t>(tri[0]);
    const f32* u1 = texCoords + 4 * static_cast<size_t>(tri[1]);
    const f32* u2 = texCoords + 4 * static_cast<size_t>(tri[2]);
    const f32 ds1 = u1[0] - u0[0], dt1 = u1[1] - u0[1], ds2 = u2[0] - u0[0], dt2 = u2[1] - u0[1];
    // With texture coordinates (0,0), (1,0) and (0,1), ds1 = dt2 = 1 and ds2 = dt1 = 0, so det is
    // 1 and the tangent is about p1 - p0.
    const f32 det = ds1 * dt2 - ds2 * dt1;
    const F4 r = det == 0.0f ? F4::Set1(0) : RcpEstimate(F4::Set1(det));
    const F4 tangent = ((p1 - p0) * F4::Set1(dt2) - (p2 - p0) * F4::Set1(dt1)) * r;
    for (u32 k = 0; k < 3; ++k) {
      f32* acc = tangents + 4 * static_cast<size_t>(tri[k]);
      (F4::LoadU(acc) + tangent).StoreU(acc);
    }
  }
  // Comes last because the additions above also write lane 3. The summed x, y and z are left
  // unnormalised.
  for (u32 t = 0; t < triangleCount; ++t)
    for (u32 k = 0; k < 3; ++k) {
      const u32 v = indices[triangleStarts[t] + k];
      tangents[4 * static_cast<size_t>(v) + 3] = handedness[v];
    }
  return true;
}

}  // namespace corvane
