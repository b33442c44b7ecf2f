#pragma once
// Which bone-set data each bone set of a skeleton was built from: one process-wide map from a
// bone set record to its data. The skeleton's update reads it on worker threads while the main
// thread builds and removes sets, so every operation takes the map's lock.
#include "common/base/types.h"

namespace corvane {

class BoneSetData;
class Skeleton;
struct BoneSet;

class BoneSetDataRegistry {
 public:
  // The bone-set data the set was built from; null when none is registered.
  static BoneSetData* Find(const BoneSet* set);
  // Registers set -> data; an entry already held for the set is left as it is.
  static void Insert(const BoneSet* set, BoneSetData* data);
  // Erases the set's entry (nothing when it has none).
  static void Erase(const BoneSet* set);
  // Erases every entry whose data is data.
  static void RemoveData(const BoneSetData* data);
  static size_t Size();
};

// Steps the dynamic bones of one bone set (slot) of the skeleton for a frame of dt seconds,
// with the set's data. A set without a dynamic-bone object has nothing to step.
void UpdateDynamicBoneSet(Skeleton& skeleton, u32 slot, BoneSetData& data, f32 dt);

}  // namespace corvane
