#pragma once
// Skeleton descriptions and the caller memory a skeleton is built over: the inputs of its
// creation (bone-name ids, bind transforms, parents) and the output arrays of boneCount + 64
// entries that the managed side keeps. A transform is 8 floats (position x, y, z, a spare
// float, rotation x, y, z, w); a scale 4 floats.
#include <functional>
#include <string>
#include <vector>

#include "common/base/types.h"

namespace assetkit::character {

inline constexpr u32 kExtraBones = 64;

struct BoneDesc {
  std::string name;
  i32 parent = 0;  // index into the description, -1 none
  f32 position[3] = {0, 0, 0};
  f32 rotation[4] = {0, 0, 0, 1};
};

struct SkeletonMemory {
  u32 boneCount = 0;
  u32 avatarType = 2;
  std::vector<i32> nameIds, parents;
  std::vector<f32> bindTransforms;
  std::vector<f32> localTransforms, localScales, engineTransforms, modelTransforms, bindPose;
  std::vector<i32> standardBoneIndices, parentIndices, topOrder;
  u32 capacity() const { return boneCount + kExtraBones; }
  f32* Transform(std::vector<f32>& array, u32 bone) { return array.data() + 8 * bone; }
};

// The caller memory of a skeleton; nameToId interns each bone's name. Bone 0 of the
// description is the root (its name, parent and transform are not read by the skeleton).
SkeletonMemory MakeSkeletonMemory(const std::vector<BoneDesc>& bones, u32 avatarType,
                                  const std::function<i32(const std::string&)>& nameToId);

// A rig of n bones: bone 0 "CharacterWorldRoot", then a branching tree of named bones
// ("rig_<i>"), each offset 10 units along its parent's y with a small twist.
std::vector<BoneDesc> TreeRig(u32 n, const std::string& prefix = "rig_");
// The body rig: root, then the 68 standard body bones in their usual hierarchy, cut or
// extended with "extra_<i>" leaves to n bones (67 and 200 are the sizes benchmarks use).
std::vector<BoneDesc> BodyRig(u32 n, const std::vector<std::string>& bodyNames);
// A random hierarchy of n bones: parents drawn from any bone (before or after), with seeded
// chance of cycles when allowCycles.
std::vector<BoneDesc> RandomHierarchy(u32 n, u32 seed, bool allowCycles);

}  // namespace assetkit::character
