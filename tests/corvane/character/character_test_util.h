/*
 * Builds corvane::Skeleton objects directly, without going through the exports. Bone descriptions
 * become caller memory, with names interned on the way, and Init then receives pointers into that
 * memory. Tests can look at the skeleton or at the arrays it writes.
 */
#pragma once
// Skeletons over the asset kit's caller memory, for the character suites.
#include <memory>
#include <string>
#include <vector>

#include "character/bone_name_database.h"
#include "character/skeleton.h"
#include "tools/assetkit/character/skeleton_writer.h"

namespace chartest {

namespace ak = assetkit::character;

inline i32 Intern(const std::string& name) { return corvane::GetBoneNameDataBase().GetOrAddId(name.c_str()); }

// Copies no arrays: m must outlive the skeleton and its vectors must not be resized. The casts
// rely on the float arrays having the layout of BoneTransform and Vector4.
inline corvane::SkeletonInit InitOf(ak::SkeletonMemory& m) {
  using corvane::BoneTransform;
  using corvane::Vector4;
  corvane::SkeletonInit in;
  in.boneCount = m.boneCount;
  in.nameIds = m.nameIds.data();
  in.bindTransforms = reinterpret_cast<const BoneTransform*>(m.bindTransforms.data());
  in.parents = m.parents.data();
  in.avatarType = m.avatarType;
  in.localTransforms = reinterpret_cast<BoneTransform*>(m.localTransforms.data());
  in.localScales = reinterpret_cast<Vector4*>(m.localScales.data());
  in.engineTransforms = reinterpret_cast<BoneTransform*>(m.engineTransforms.data());
  in.modelTransforms = reinterpret_cast<BoneTransform*>(m.modelTransforms.data());
  in.standardBoneIndices = m.standardBoneIndices.data();
  in.parentIndices = m.parentIndices.data();
  in.topOrder = m.topOrder.data();
  in.bindPose = reinterpret_cast<BoneTransform*>(m.bindPose.data());
  return in;
}

// A built skeleton and the memory it writes into.
struct TestSkeleton {
  explicit TestSkeleton(const std::vector<ak::BoneDesc>& bones, u32 avatarType = 2)
      : memory(ak::MakeSkeletonMemory(bones, avatarType, Intern)), skeleton(std::make_unique<corvane::Skeleton>()) {
    skeleton->Init(InitOf(memory));
  }
  corvane::Skeleton* operator->() { return skeleton.get(); }
  // Only the first topOrderCount entries belong to the order.
  std::vector<i32> Order() const { return {memory.topOrder.begin(), memory.topOrder.begin() + skeleton->topOrderCount}; }
  // Declared before skeleton, so it is built first and destroyed last.
  ak::SkeletonMemory memory;
  std::unique_ptr<corvane::Skeleton> skeleton;
};

}  // namespace chartest
