#pragma once
// Cloth asset records from readable descriptions: mapping records (68 bytes), rigid-body
// records (80 bytes) and packed direct copies.
#include <vector>

#include "common/base/types.h"

namespace assetkit::cloth {

struct MappingDesc {
  f32 b0 = 0, b1 = 0, d = 0;  // the vertex: barycentric weights and offset along the normal
  f32 c0 = 0, c1 = 0, e = 0;  // the reference point
  u32 vertex = 0;             // target render vertex
  u32 triangle = 0;           // physics triangle
  u32 physics[3] = {0, 0, 0};  // physics vertices (for the record-vertex mode)
};
std::vector<u8> MappingRecords(const std::vector<MappingDesc>& records);

struct RigidBodyDesc {
  i32 slot = 0;  // skin-bone slot
  f32 radius = 0, length = 0;
  i32 flag = 0;
  f32 matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
std::vector<u8> RigidBodyRecords(const std::vector<RigidBodyDesc>& records);

// Physics vertex in bits 0-27, kind in bits 28-31 (bit 30 flips the normal).
inline u32 DirectCopy(u32 physicsVertex, u32 kind) { return (physicsVertex & 0x0FFFFFFFu) | (kind << 28); }

}  // namespace assetkit::cloth
