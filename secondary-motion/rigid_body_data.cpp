#include "secondary-motion/rigid_body_data.h"

#include <cstring>

#include "secondary-motion/config_io.h"

namespace corvane {

RigidBodyData::RigidBodyData()
    : bones(TrackedAllocator<ClothBoneRecord>("Misc")), rigidBodies(TrackedAllocator<RigidBodyRecord>("Misc")) {}

bool RigidBodyData::Read(ByteReader& r) {
  TrackedVector<ClothBoneRecord> readBones{TrackedAllocator<ClothBoneRecord>("Misc")};
  TrackedVector<RigidBodyRecord> readBodies{TrackedAllocator<RigidBodyRecord>("Misc")};
  f32 offset = 0.0f, scale = 0.0f;
  if (!ReadClothBoneRecords(r, readBones, "Misc") || !ReadRecordList(r, readBodies) || !r.ReadF32(offset) ||
      !r.ReadF32(scale))
    return false;
  bones.swap(readBones);
  rigidBodies.swap(readBodies);
  radiusOffset = offset;
  radiusScale = scale;
  return true;
}

void RigidBodyData::Write(ByteWriter& w) const {
  WriteClothBoneRecords(bones, w);
  WriteRecordList(w, rigidBodies);
  w.WriteF32(radiusOffset);
  w.WriteF32(radiusScale);
}

bool RigidBodyData::operator==(const RigidBodyData& o) const {
  return bones == o.bones && rigidBodies.size() == o.rigidBodies.size() &&
         (rigidBodies.empty() ||
          std::memcmp(rigidBodies.data(), o.rigidBodies.data(), rigidBodies.size() * sizeof(RigidBodyRecord)) == 0) &&
         std::memcmp(&radiusOffset, &o.radiusOffset, 4) == 0 && std::memcmp(&radiusScale, &o.radiusScale, 4) == 0;
}

}  // namespace corvane
