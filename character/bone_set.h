#pragma once
// A bone set inside a skeleton: the bones it uses (base bones and the extra bones it took
// for its virtual bones), where each came from in the input lists, and for a dynamic set the
// simulation object of its dynamic bones.
#include <memory>
#include <utility>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class DynamicBoneSet;
class RigidBodyData;
class Skeleton;

inline constexpr i32 kBoneSetWithDynamicBones = 1;
inline constexpr u32 kVirtualRootSource = 0xFFFFFFFFu;

struct BoneSet {
  BoneSet()
      : boneIds(TrackedAllocator<u32>("Misc")),
        sourceIndices(TrackedAllocator<u32>("Misc")),
        savedParents(TrackedAllocator<std::pair<i32, i32>>("Skeleton")) {}
  // Leaves the bone-set data registry, so that no later record at this address finds the
  // data; drops the reference to the dynamic bones.
  ~BoneSet();
  BoneSet(const BoneSet&) = delete;
  BoneSet& operator=(const BoneSet&) = delete;
  // Hands the rigid bodies to the dynamic bones as their colliders; nothing for a set without
  // dynamic bones.
  void AddRigidBodyData(const Skeleton& skeleton, const RigidBodyData& data);

  TrackedVector<u32> boneIds;        // skeleton bones; entry 0 the virtual root
  TrackedVector<u32> sourceIndices;  // input indices, kVirtualRootSource for the virtual root
  // (bone, parent before the set) of the shared base bones the set re-parented; the set's
  // removal puts them back.
  TrackedVector<std::pair<i32, i32>> savedParents;
  i32 kind = 0;
  u32 rootIndex = 0;  // input index of the set's root bone
  std::shared_ptr<DynamicBoneSet> dynamicBones;
};

}  // namespace corvane
