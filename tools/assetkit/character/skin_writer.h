#pragma once
// Skin parts of a described skeleton: the bind matrices (row-vector form, 16 floats each) that
// make every composite matrix the identity in the bind pose, and attach parameter arrays.
#include <vector>

#include "common/base/types.h"
#include "tools/assetkit/character/skeleton_writer.h"

namespace assetkit::character {

// The bone's model matrix in the bind pose in column-vector form (translation in column 3),
// composed down the description's parents (out-of-range parents hang under bone 0).
void BindModelMatrix(const std::vector<BoneDesc>& bones, u32 bone, f32 out[16]);
// For each listed bone, the transpose of the inverse of its bind model matrix.
std::vector<f32> BindMatricesFor(const std::vector<BoneDesc>& bones, const std::vector<u32>& skinBones);

// Attach parameters: an offset (position, rotation, scale: 12 floats), and the ints.
std::vector<f32> AttachOffset(const f32 position[3], const f32 rotation[4], const f32 scale[3]);

}  // namespace assetkit::character
