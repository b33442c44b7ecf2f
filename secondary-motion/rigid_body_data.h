#pragma once
// Capsule rigid bodies attached to named bones, and their binary form: the bone records
// (name, parent, bone-to-model matrix), the rigid-body records (80 bytes: bone index, radius,
// height, shape kind, local pose), the radius offset and scale; little-endian, lists as a u32
// count then the records, no header. A record is used only when its shape kind is 0 or less;
// the effective sphere radius of a capsule is (radiusOffset + radius) x radiusScale.
#include "common/base/types.h"
#include "core/io/byte_stream.h"
#include "core/memory/tracked_allocator.h"
#include "secondary-motion/cloth_asset_data.h"

namespace corvane {

struct RigidBodyRecord {
  u32 boneIndex = 0;
  f32 radius = 0.0f;
  f32 height = 0.0f;  // the end spheres at plus and minus half of it along local Y
  i32 shapeKind = 0;  // used only when 0 or less
  f32 localPose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // relative to the bone, row-vector form
  bool Used() const { return shapeKind <= 0; }
};
static_assert(sizeof(RigidBodyRecord) == kClothRigidBodyRecordBytes);

class RigidBodyData {
 public:
  RigidBodyData();
  // Replaces the contents with the blob's; false (contents unchanged) when it ends early or a
  // count does not fit.
  bool Read(ByteReader& reader);
  void Write(ByteWriter& writer) const;
  bool operator==(const RigidBodyData& o) const;

  TrackedVector<ClothBoneRecord> bones;
  TrackedVector<RigidBodyRecord> rigidBodies;
  f32 radiusOffset = 0.0f;
  f32 radiusScale = 1.0f;
};

}  // namespace corvane
