#include "secondary-motion/bone_set_registry.h"

namespace corvane {

const BoneSetData* BoneSetDataRegistry::Find(const BoneSet*) { return nullptr; }

void UpdateDynamicBoneSet(const DynamicBoneSetUpdateArgs&, i32) {}

}  // namespace corvane
