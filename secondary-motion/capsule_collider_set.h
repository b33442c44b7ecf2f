#pragma once
// Capsule colliders from rigid-body data, each a pair of spheres on one skeleton bone: the
// dynamic bones of a bone set keep one, and the skeleton keeps one for its own rigid bodies.
#include "common/base/types.h"
#include "core/math/matrix44.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

struct CapsuleColliderSet {
  // The lists count against the memory category named.
  explicit CapsuleColliderSet(const char* category = "Misc");
  void Clear();
  size_t Count() const { return colliderBones.size(); }
  TrackedVector<u32> colliderBones;
  TrackedVector<Matrix44> localPoses;  // relative to the bone, row-vector form
  TrackedVector<f32> radii;
  TrackedVector<f32> lengths;  // the end spheres at plus and minus half of it along local y
  f32 radiusOffset = 0.0f;
  f32 radiusScale = 1.0f;
  TrackedVector<u32> spherePairs;  // two per collider
  TrackedVector<Vector4> spheres;  // two per collider: centre and radius
};

}  // namespace corvane
