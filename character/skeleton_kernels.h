#pragma once
// The skeleton update's per-bone pass, four lanes wide: model transforms composed down the
// parent-first order, bone matrices, engine-space transforms and the bounds' extremes.
#include "character/skeleton.h"

namespace corvane {

struct BonePassArrays {
  const i32* order;  // bones after the root
  u32 count;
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

// Widens lo and hi by the model positions of the base bones of the order.
void ComposeBonePass(const BonePassArrays& a, Vector4& lo, Vector4& hi);

}  // namespace corvane
