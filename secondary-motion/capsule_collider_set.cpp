/*
 * Sets up the collider lists under one memory category and empties them together.
 */
#include "secondary-motion/capsule_collider_set.h"

namespace corvane {

CapsuleColliderSet::CapsuleColliderSet(const char* category)
    : colliderBones(TrackedAllocator<u32>(category)),
      localPoses(TrackedAllocator<Matrix44>(category)),
      radii(TrackedAllocator<f32>(category)),
      lengths(TrackedAllocator<f32>(category)),
      spherePairs(TrackedAllocator<u32>(category)),
      spheres(TrackedAllocator<Vector4>(category)) {}

// Only the lists are emptied; radiusOffset and radiusScale keep their values.
void CapsuleColliderSet::Clear() {
  colliderBones.clear();
  localPoses.clear();
  radii.clear();
  lengths.clear();
  spherePairs.clear();
  spheres.clear();
}

}  // namespace corvane
