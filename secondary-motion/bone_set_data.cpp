/*
 * Holds one bone set's authored data and converts it to and from its binary form. Read parses into
 * local lists and swaps them in once the whole blob has been accepted, and Write puts out the same
 * fields in the same order. A change to the layout has to be made in both.
 */
#include "secondary-motion/bone_set_data.h"

#include <cstring>

#include "secondary-motion/config_io.h"

namespace corvane {

BoneSetData::BoneSetData()
    : boneNames(TrackedAllocator<LibString>("Misc")),
      boneParents(TrackedAllocator<u32>("Misc")),
      bonePoses(TrackedAllocator<u32>("Misc")),
      boneConfigs(TrackedAllocator<BonePhysicalRecord>("Misc")) {}

bool BoneSetData::Read(ByteReader& r) {
  u32 n = 0;
  // A name is at least its 4-byte length.
  if (!ReadFittingCount(r, n, 4)) return false;
  TrackedVector<LibString> names{TrackedAllocator<LibString>("Misc")};
  names.reserve(n);
  for (u32 k = 0; k < n; ++k) {
    names.emplace_back(TrackedAllocator<char>("Misc"));
    if (!r.ReadBytes(names.back())) return false;
  }
  TrackedVector<u32> parents{TrackedAllocator<u32>("Misc")}, poses{TrackedAllocator<u32>("Misc")};
  u32 flag = 0;
  if (!ReadValueList(r, parents) || !ReadValueList(r, poses) || !r.ReadU32(flag)) return false;
  BoneSetGlobalConfig global = globalConfig;
  TrackedVector<BonePhysicalRecord> configs{TrackedAllocator<BonePhysicalRecord>("Misc")};
  // The test is for exactly 1, as in Write: a flag of 2 is stored, but no configuration or records
  // follow it in the blob.
  if (flag == 1 && (!r.ReadRaw(&global, sizeof global) || !ReadRecordList(r, configs))) return false;
  // Nothing past this point can fail, which is what keeps the contents unchanged on a false
  // return.
  boneNames.swap(names);
  boneParents.swap(parents);
  bonePoses.swap(poses);
  isDynamic = flag;
  if (flag == 1) {
    globalConfig = global;
    boneConfigs.swap(configs);
  }
  return true;
}

void BoneSetData::Write(ByteWriter& w) const {
  w.WriteU32(static_cast<u32>(boneNames.size()));
  for (const LibString& name : boneNames) w.WriteBytes(name);
  WriteValueList(w, boneParents);
  WriteValueList(w, bonePoses);
  w.WriteU32(isDynamic);
  if (isDynamic == 1) {
    w.WriteRaw(&globalConfig, sizeof globalConfig);
    WriteRecordList(w, boneConfigs);
  }
}

// Configuration and records are compared by their bits, so 0.0 and -0.0 differ. They count even
// when the set is not dynamic, so two sets read from the same blob can differ by what they held
// before.
bool BoneSetData::operator==(const BoneSetData& o) const {
  return boneNames == o.boneNames && boneParents == o.boneParents && bonePoses == o.bonePoses &&
         isDynamic == o.isDynamic && std::memcmp(&globalConfig, &o.globalConfig, sizeof globalConfig) == 0 &&
         boneConfigs.size() == o.boneConfigs.size() &&
         (boneConfigs.empty() ||
          std::memcmp(boneConfigs.data(), o.boneConfigs.data(), boneConfigs.size() * sizeof(BonePhysicalRecord)) == 0);
}

}  // namespace corvane
