#pragma once
// A bone set inside a skeleton: the bones it uses (base bones and the extra bones it took
// for its virtual bones) and the members it was built from.
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

inline constexpr i32 kBoneSetWithDynamicBones = 1;

struct BoneSet {
  BoneSet() : bones(TrackedAllocator<i32>("Skeleton")), members(TrackedAllocator<i32>("Skeleton")) {}
  TrackedVector<i32> bones;    // skeleton bones
  TrackedVector<i32> members;  // input indices, -1 the virtual root
  i32 kind = 0;
  i32 rootIndex = -1;
};

}  // namespace corvane
