#pragma once
// The skinning arithmetic, four lanes wide: composite matrices into a bone texture, CPU
// skinning of positions and normals, and tangents. Matrices are 16 floats in four rows.
#include "common/base/types.h"

namespace corvane {

// Composite of skin bone i: row r (0..2) of M x Bt, M the bone's matrix (column-vector form,
// rows[4] of 4 floats), B its bind matrix (row-vector form). Row r of matrix i goes to
// out + 4i + r x rowStride floats; row 3 is not written.
void WriteCompositeMatrices(const f32* const* boneMatrices, const f32* bindMatrices, u32 count, f32* out,
                            size_t rowStride);
// Identity rows 0..2 for every matrix.
void WriteIdentityMatrices(u32 count, f32* out, size_t rowStride);

// Per-vertex CPU skinning input: position and normal (4 floats each), four weights and four
// 16-bit bone indices into the skinning matrices (row-vector form).
struct SkinVertexInput {
  const f32* positions = nullptr;  // 4 floats per vertex
  const f32* normals = nullptr;    // 4 floats per vertex
  const f32* weights = nullptr;    // 4 floats per vertex
  const u16* bones = nullptr;      // 4 per vertex
  u32 vertexCount = 0;
  const f32* matrices = nullptr;   // 16 floats per skinning matrix
  u32 matrixCount = 0;
};

// Skins vertices [begin, end): position = sum of wk (x R0 + y R1 + z R2 + R3) over the four
// influences, normal = sum of wk (nx R0 + ny R1 + nz R2) scaled by the reciprocal square-root
// estimate of its length squared. With keepPositionW the fourth lane of each output position
// keeps its old value. Bone indices at or above the matrix count are refused (false, nothing
// written past the range); so is a range outside the vertices.
bool SkinVertexRange(const SkinVertexInput& in, i32 begin, i32 end, f32* outPositions, f32* outNormals,
                     bool keepPositionW);
// The same over an explicit vertex list.
bool SkinVertexList(const SkinVertexInput& in, const u32* vertices, u32 count, f32* outPositions, f32* outNormals);

// Tangents of the triangles starting at the given indices of the index array: accumulators of
// the referenced vertices zeroed, each triangle's tangent (reciprocal estimate of the
// texture-coordinate determinant, 0 for a determinant of 0) added to its three vertices, and
// lane 3 set to the vertex's handedness. texCoords have a stride of 4 floats.
bool ComputeTangents(const f32* positions, const f32* texCoords, const f32* handedness, u32 vertexCount,
                     const u32* indices, u32 indexCount, const u32* triangleStarts, u32 triangleCount, f32* tangents);

}  // namespace corvane
