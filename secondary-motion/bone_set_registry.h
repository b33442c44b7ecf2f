#pragma once
// Which bone-set data each bone set of a skeleton was made from, and the per-frame step of
// the dynamic bones of a bone set.
#include "common/base/types.h"

namespace corvane {

class BoneSetData;
class Skeleton;
struct BoneSet;

class BoneSetDataRegistry {
 public:
  // The bone-set data the set was made from; null when none is registered (no bone set is
  // made from data yet, so every set answers null).
  static const BoneSetData* Find(const BoneSet* set);
};

// Arguments of one bone set's dynamic-bone step.
struct DynamicBoneSetUpdateArgs {
  Skeleton* skeleton = nullptr;
  u32 slot = 0;
  const BoneSetData* data = nullptr;
  f32 dt = 0.0f;
};

// Steps the dynamic bones of one bone set for the frame (called with slot -1 from the
// skeleton's update). A set without dynamic-bone objects has nothing to step.
void UpdateDynamicBoneSet(const DynamicBoneSetUpdateArgs& args, i32 slot);

}  // namespace corvane
