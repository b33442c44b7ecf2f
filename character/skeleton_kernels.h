#pragma once
// The skeleton update's per-bone pass: model transforms composed down the parent-first order,
// bone matrices, engine-space transforms and the bounds' extremes. The bones after the root
// are grouped into blocks of up to eight that depend on no bone of their own block, and each
// block goes through the pass with one register per component (four bones per register, or
// eight with AVX), every lane doing the arithmetic of one bone at a time, so the results are
// bit-identical to a walk of the order.
#include "character/skeleton.h"

namespace corvane {

// Bones per block of the pass; a block of four or fewer repeats its last bone from lane 3 on.
inline constexpr u32 kBonePassWidth = 8;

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
// kBonePassWidth, longest chains first: each bone's block comes after the block of a parent
// that precedes it in order, and before the block of a parent that follows it (the bone reads
// that parent's earlier transform, as a walk of order does). The bones of a block depend on
// no other bone of it, so they go through in any grouping. Returns the number of blocks;
// blocks holds them.
u32 BuildBonePassBlocks(const i32* order, u32 count, const i32* parents, u32 capacity, TrackedVector<i32>& blocks);

// Which build of the block kernels runs: the best the processor has, or SSE4.1 only (both
// give the same bits; tests run each).
enum class BonePassIsa { kBest, kSse41 };

// Composes the bones of the blocks and widens lo and hi by the model positions of the base
// bones of the order.
void ComposeBonePass(const BonePassArrays& a, Vector4& lo, Vector4& hi, BonePassIsa isa = BonePassIsa::kBest);

}  // namespace corvane
