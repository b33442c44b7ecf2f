#pragma once
// A bone set inside a skeleton: the bones it uses (base bones and the extra bones it took
// for its virtual bones) and the members it was built from.
#include <utility>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"
#include "render/dyn_vbo.h"

namespace corvane {

inline constexpr i32 kBoneSetWithDynamicBones = 1;

struct BoneSet {
  BoneSet()
      : bones(TrackedAllocator<i32>("Skeleton")),
        members(TrackedAllocator<i32>("Skeleton")),
        savedParents(TrackedAllocator<std::pair<i32, i32>>("Skeleton")) {}
  TrackedVector<i32> bones;    // skeleton bones; entry 0 the virtual root
  TrackedVector<i32> members;  // input indices, -1 the virtual root
  // (bone, parent before the set) of the shared base bones the set re-parented; the set's
  // removal puts them back.
  TrackedVector<std::pair<i32, i32>> savedParents;
  i32 kind = 0;
  i32 rootIndex = -1;
  // The debug view of a set with dynamic bones, filled by its dynamic bone set; the export
  // EnqueueUploadBoneSetVb queues it for upload.
  DynVboHandle debugVertexBuffer;
};

}  // namespace corvane
