#pragma once
// The skeleton update's per-bone pass: model transforms composed down the parent-first order,
// bone matrices, engine-space transforms and the bounds' extremes. The bones after the root
// are grouped into blocks of four whose parents lie outside the block, and each block goes
// through the pass four bones per register (one register per component), with the same
// per-lane arithmetic as one bone at a time, so the results are bit-identical to it.
#include "character/skeleton.h"

namespace corvane {

// Bones per block of the pass.
inline constexpr u32 kBonePassWidth = 4;

struct BonePassArrays {
  const i32* order;  // bones after the root, parents first
  u32 count;
  const i32* blocks;  // blockCount blocks of kBonePassWidth bones (BuildBonePassBlocks)
  u32 blockCount;
  const i32* parents;
  const u8* flags;
  const BoneTransform* local;
  const Vector4* localScales;
  BoneTransform* model;
  Vector4* modelScales;
  BoneMatrix* matrices;
  BoneTransform* engine;
  u32 boneCount;  // only base bones widen the bounds
};

// Groups the bones of order (count of them, parents of bones below capacity) into blocks of
// kBonePassWidth: each bone comes after every block holding a parent that precedes it in
// order, and no later than a parent that follows it (which it then reads before the parent is
// rewritten, as a walk of order does). A block short of bones repeats its last one. Returns
// the number of blocks; blocks holds them.
u32 BuildBonePassBlocks(const i32* order, u32 count, const i32* parents, u32 capacity, TrackedVector<i32>& blocks);

// Composes the bones of the blocks and widens lo and hi by the model positions of the base
// bones of the order.
void ComposeBonePass(const BonePassArrays& a, Vector4& lo, Vector4& hi);

}  // namespace corvane
