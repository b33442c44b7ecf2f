#include "tools/assetkit/character/skeleton_writer.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace assetkit::character {

SkeletonMemory MakeSkeletonMemory(const std::vector<BoneDesc>& bones, u32 avatarType,
                                  const std::function<i32(const std::string&)>& nameToId) {
  SkeletonMemory m;
  m.boneCount = static_cast<u32>(bones.size());
  m.avatarType = avatarType;
  const u32 cap = m.capacity();
  m.nameIds.resize(bones.size());
  m.parents.resize(bones.size());
  m.bindTransforms.resize(8 * bones.size());
  for (size_t i = 0; i < bones.size(); ++i) {
    m.nameIds[i] = nameToId(bones[i].name);
    m.parents[i] = bones[i].parent;
    f32* t = m.bindTransforms.data() + 8 * i;
    t[0] = bones[i].position[0];
    t[1] = bones[i].position[1];
    t[2] = bones[i].position[2];
    t[3] = 0;
    for (int k = 0; k < 4; ++k) t[4 + k] = bones[i].rotation[k];
  }
  // Garbage in the outputs, so that tests see what the skeleton writes.
  m.localTransforms.assign(8 * cap, -7.0f);
  m.localScales.assign(4 * cap, -7.0f);
  m.engineTransforms.assign(8 * cap, -7.0f);
  m.modelTransforms.assign(8 * cap, -7.0f);
  m.bindPose.assign(8 * cap, -7.0f);
  m.standardBoneIndices.assign(68, -7);
  m.parentIndices.assign(cap, -7);
  m.topOrder.assign(cap, -7);
  return m;
}

namespace {
void Twist(BoneDesc& b, f32 angle) {
  b.rotation[0] = std::sin(0.5f * angle) * 0.6f;
  b.rotation[1] = 0;
  b.rotation[2] = std::sin(0.5f * angle) * 0.8f;
  b.rotation[3] = std::cos(0.5f * angle);
}
}  // namespace

std::vector<BoneDesc> TreeRig(u32 n, const std::string& prefix) {
  std::vector<BoneDesc> bones(n);
  if (n) bones[0].name = "CharacterWorldRoot", bones[0].parent = -1;
  for (u32 i = 1; i < n; ++i) {
    BoneDesc& b = bones[i];
    b.name = prefix + std::to_string(i);
    // Chains of three that branch: 1, 2, 3 under one another, then 4 under 1, ...
    b.parent = i <= 1 ? 0 : (i % 3 == 1 ? static_cast<i32>((i - 1) / 3) : static_cast<i32>(i - 1));
    b.position[1] = 10.0f;
    b.position[0] = 0.5f * static_cast<f32>(i % 5);
    Twist(b, 0.05f * static_cast<f32>(i % 7));
  }
  return bones;
}

std::vector<BoneDesc> BodyRig(u32 n, const std::vector<std::string>& bodyNames) {
  // Parents of the standard body bones by index (-1 under the root).
  static const i32 kParents[68] = {-1, 3, 1, 0, 2, 4, 5, 4, 7, 8, 9, 9, 11, 8, 13, 4, 15, 16, 17, 17, 19, 16, 21,
                                   10, 23, 10, 25, 10, 27, 10, 29, 10, 31, 24, 26, 28, 30, 32, 10, 18, 39, 18, 41, 18,
                                   43, 18, 45, 18, 47, 40, 42, 44, 46, 48, 18, 3, 55, 56, 57, 58, 3, 60, 61, 62, 63,
                                   -1, 0, -1};
  std::vector<BoneDesc> bones(n);
  if (!n) return bones;
  bones[0].name = "CharacterWorldRoot";
  bones[0].parent = -1;
  for (u32 i = 1; i < n; ++i) {
    BoneDesc& b = bones[i];
    const u32 k = i - 1;
    if (k < bodyNames.size() && k < 68) {
      b.name = bodyNames[k];
      b.parent = kParents[k] < 0 ? 0 : kParents[k] + 1;
      if (static_cast<u32>(b.parent) >= n) b.parent = 0;
    } else {
      b.name = "extra_" + std::to_string(i);
      b.parent = static_cast<i32>(1 + (i * 7) % std::min<u32>(i - 1, 68));
    }
    b.position[0] = 2.0f;
    b.position[1] = 8.0f;
    Twist(b, 0.03f * static_cast<f32>(i % 11));
  }
  return bones;
}

std::vector<BoneDesc> RandomHierarchy(u32 n, u32 seed, bool allowCycles) {
  std::mt19937 rng(seed);
  std::vector<BoneDesc> bones(n);
  if (n) bones[0].name = "CharacterWorldRoot", bones[0].parent = -1;
  // A random permutation gives a hierarchy whose parents may come after their children.
  std::vector<u32> rank(n);
  for (u32 i = 0; i < n; ++i) rank[i] = i;
  if (n > 1) std::shuffle(rank.begin() + 1, rank.end(), rng);
  std::vector<u32> byRank(n);
  for (u32 i = 0; i < n; ++i) byRank[rank[i]] = i;
  for (u32 i = 1; i < n; ++i) {
    BoneDesc& b = bones[i];
    char name[32];
    std::snprintf(name, sizeof name, "r%u_%u", seed, i);
    b.name = name;
    // Parent: a bone of lower rank, so the hierarchy is a tree unless a cycle is asked for.
    const u32 parentRank = std::uniform_int_distribution<u32>(0, rank[i] - 1)(rng);
    b.parent = static_cast<i32>(byRank[parentRank]);
    if (allowCycles && std::uniform_int_distribution<u32>(0, 9)(rng) == 0)
      b.parent = static_cast<i32>(std::uniform_int_distribution<u32>(1, n - 1)(rng));
    const u32 r = std::uniform_int_distribution<u32>(0, 99)(rng);
    if (r == 0) b.parent = -1;
    if (r == 1) b.parent = static_cast<i32>(n);
    b.position[0] = static_cast<f32>(i % 3);
    b.position[1] = 5.0f;
    Twist(b, 0.1f * static_cast<f32>(i % 13));
  }
  return bones;
}

}  // namespace assetkit::character
