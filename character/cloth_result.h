#pragma once
// Cloth results on a skin mesh's render vertices: the simulated physics vertices mapped onto
// the render vertices through the cloth asset's mapping records (68 bytes each: words 0-2 the
// weights b0, b1 and offset d of the vertex, words 4-6 the weights c0, c1 and offset e of a
// reference point, word 8 the target render vertex, word 9 the position of the physics triangle's first index
// in the physics indices (read for asset kind 2), words 14-16
// three physics vertices), then the direct copies (physics vertex in bits 0-27, kind in bits
// 28-31, bit 30 flips the normal).
#include "common/base/types.h"

namespace corvane {

inline constexpr size_t kClothMappingRecordBytes = 68;

struct ClothMappingInput {
  const f32* physicsPositions = nullptr;  // 4 floats per physics vertex
  const f32* physicsNormals = nullptr;
  u32 physicsVertexLimit = 0;
  const u8* records = nullptr;
  u32 recordCount = 0;
  const u32* triangles = nullptr;  // three physics vertices per triangle
  u32 indexLimit = 0;              // entries of triangles in use
  f32 thicknessScale = 1.0f;  // s1
  f32 offsetScale = 1.0f;     // s2
  f32 normalDivisor = 1.0f;   // s3
  const u32* directCopies = nullptr;
  u32 directCopyCount = 0;
  u32 renderVertexCount = 0;
};

// Writes positions and normals (x, y, z, 0) of the render vertices the records and direct
// copies name; a record naming a triangle, physics vertex or render vertex out of range is
// skipped, and a direct-copy list shorter than the render vertices disables the direct copies.
// byTriangle takes a record's physics vertices from its triangle, else from the record.
void WriteClothResult(const ClothMappingInput& in, bool byTriangle, f32* outPositions, f32* outNormals);

}  // namespace corvane
