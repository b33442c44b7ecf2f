/*
 * Carries simulated cloth over to the render mesh, writing a position and a normal per render
 * vertex, four floats apart. The first pass places vertices from mapping records, each blending
 * three physics vertices and moving off the surface along the blended normal. The second copies
 * physics vertices directly and, running later, wins where both write the same vertex. Entries
 * with indices out of range are skipped, leaving the output there as it was.
 */
#include "character/cloth_result.h"

#include <cmath>
#include <cstring>

namespace corvane {

namespace {

struct MappingRecord {
  f32 b0, b1, d, unused3, c0, c1, e, unused7;
  u32 vertex, triangle;
  u32 unused10[4];
  u32 physics[3];
};
static_assert(sizeof(MappingRecord) == kClothMappingRecordBytes);

void Blend(const f32* p0, const f32* p1, const f32* p2, f32 w0, f32 w1, f32 w2, f32 out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = w0 * p0[c] + w1 * p1[c] + w2 * p2[c];
}

}  // namespace

void WriteClothResult(const ClothMappingInput& in, bool byTriangle, f32* outPositions, f32* outNormals) {
  const f32 offsetScale = in.thicknessScale * in.offsetScale;
  for (u32 k = 0; k < in.recordCount; ++k) {
    MappingRecord r;
    // Copied out because the record bytes need not be aligned for floats.
    std::memcpy(&r, in.records + static_cast<size_t>(k) * kClothMappingRecordBytes, sizeof r);
    // The record's triangle is the position of its first index among the indices in use.
    if (static_cast<u64>(r.triangle) + 2 >= in.indexLimit || r.vertex >= in.renderVertexCount) continue;
    // The corners come from the record itself, or from the triangle list when byTriangle is set;
    // both are checked against the same limit.
    u32 v[3] = {r.physics[0], r.physics[1], r.physics[2]};
    if (byTriangle)
      for (int i = 0; i < 3; ++i) v[i] = in.triangles[static_cast<size_t>(r.triangle) + i];
    if (v[0] >= in.physicsVertexLimit || v[1] >= in.physicsVertexLimit || v[2] >= in.physicsVertexLimit) continue;
    const f32* P[3] = {in.physicsPositions + 4 * static_cast<size_t>(v[0]), in.physicsPositions + 4 * static_cast<size_t>(v[1]),
                       in.physicsPositions + 4 * static_cast<size_t>(v[2])};
    const f32* N[3] = {in.physicsNormals + 4 * static_cast<size_t>(v[0]), in.physicsNormals + 4 * static_cast<size_t>(v[1]),
                       in.physicsNormals + 4 * static_cast<size_t>(v[2])};
    f32 base[3], normal[3], refBase[3], refNormal[3];
    // The third weight makes the sum 1: 0.2 and 0.3 leave 0.5.
    Blend(P[0], P[1], P[2], r.b0, r.b1, 1.0f - r.b0 - r.b1, base);
    Blend(N[0], N[1], N[2], r.b0, r.b1, 1.0f - r.b0 - r.b1, normal);
    Blend(P[0], P[1], P[2], r.c0, r.c1, 1.0f - r.c0 - r.c1, refBase);
    Blend(N[0], N[1], N[2], r.c0, r.c1, 1.0f - r.c0 - r.c1, refNormal);
    f32 position[3], toReference[3];
    for (int c = 0; c < 3; ++c) {
      position[c] = base[c] + normal[c] * r.d * offsetScale;
      const f32 q = refBase[c] + refNormal[c] * r.e * offsetScale;
      // The normal points from the vertex to a second blended point. It is normalised below, so
      // the size of the divisor drops out and its sign remains.
      toReference[c] = (q - position[c]) / in.normalDivisor;
    }
    const f32 squared = toReference[0] * toReference[0] + toReference[1] * toReference[1] + toReference[2] * toReference[2];
    // A reference point on the vertex has no direction: the normal is written as zero.
    const f32 scale = squared > 0.0f ? 1.0f / std::sqrt(squared) : 0.0f;
    f32* op = outPositions + 4 * static_cast<size_t>(r.vertex);
    f32* on = outNormals + 4 * static_cast<size_t>(r.vertex);
    for (int c = 0; c < 3; ++c) {
      op[c] = position[c];
      on[c] = toReference[c] * scale;
    }
    op[3] = on[3] = 0.0f;
  }
  // The table is used only if it has an entry for every render vertex.
  if (in.renderVertexCount == 0 || in.directCopyCount < in.renderVertexCount || !in.directCopies) return;
  for (u32 v = 0; v < in.renderVertexCount; ++v) {
    const u32 entry = in.directCopies[v];
    const u32 index = entry & 0x0FFFFFFFu;
    // The low 28 bits are the physics index. A value above 7 here means bit 31 is set, which marks
    // a vertex without a copy. Bit 30 flips the normal: 0x40000005 copies vertex 5 with its normal
    // negated.
    if (index >= in.physicsVertexLimit || (entry >> 28) > 7) continue;
    const f32 sign = (entry & (1u << 30)) ? -1.0f : 1.0f;
    const f32* p = in.physicsPositions + 4 * static_cast<size_t>(index);
    const f32* n = in.physicsNormals + 4 * static_cast<size_t>(index);
    f32* op = outPositions + 4 * static_cast<size_t>(v);
    f32* on = outNormals + 4 * static_cast<size_t>(v);
    // Only three components are written; the fourth keeps its earlier value.
    for (int c = 0; c < 3; ++c) {
      op[c] = p[c];
      on[c] = sign * n[c];
    }
  }
}

}  // namespace corvane
