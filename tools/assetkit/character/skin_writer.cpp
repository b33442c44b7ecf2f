/*
 * Turns a skeleton of parent-relative poses into model-space matrices and their inverses.
 * ModelPose walks a bone's parents and composes position and quaternion, BindModelMatrix expands
 * that pose to a 4x4, and BindMatricesFor inverts and transposes it for each listed bone.
 * AttachOffset is separate and only packs its arguments.
 */
#include "tools/assetkit/character/skin_writer.h"

namespace assetkit::character {

namespace {

struct Pose {
  f32 p[3];
  f32 q[4];
};

// Quaternions are x, y, z, w; the product applies b first, then a. The result is built in r so
// that out may be the same array as a or b.
void QuatMul(const f32 a[4], const f32 b[4], f32 out[4]) {
  const f32 r[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                    a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                    a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                    a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
  for (int i = 0; i < 4; ++i) out[i] = r[i];
}

void Rotate(const f32 q[4], const f32 v[3], f32 out[3]) {
  const f32 t[3] = {2 * (q[1] * v[2] - q[2] * v[1]), 2 * (q[2] * v[0] - q[0] * v[2]), 2 * (q[0] * v[1] - q[1] * v[0])};
  out[0] = v[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
  out[1] = v[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
  out[2] = v[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

// Bone 0 ends the recursion with the identity, so its own stored position and rotation are not
// used. The depth limit makes a parent cycle end too.
Pose ModelPose(const std::vector<BoneDesc>& bones, u32 bone, int depth = 0) {
  if (bone == 0 || bone >= bones.size() || depth > static_cast<int>(bones.size())) return {{0, 0, 0}, {0, 0, 0, 1}};
  const BoneDesc& b = bones[bone];
  const u32 parent = b.parent >= 0 && static_cast<size_t>(b.parent) < bones.size() ? static_cast<u32>(b.parent) : 0;
  const Pose p = ModelPose(bones, parent, depth + 1);
  Pose out;
  QuatMul(p.q, b.rotation, out.q);
  f32 r[3];
  Rotate(p.q, b.position, r);
  for (int i = 0; i < 3; ++i) out.p[i] = p.p[i] + r[i];
  return out;
}

}  // namespace

void BindModelMatrix(const std::vector<BoneDesc>& bones, u32 bone, f32 m[16]) {
  const Pose pose = ModelPose(bones, bone);
  const f32 x = pose.q[0], y = pose.q[1], z = pose.q[2], w = pose.q[3];
  // This expansion gives a pure rotation only for a unit quaternion, which the transpose in
  // BindMatricesFor relies on.
  const f32 r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                       {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                       {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[4 * i + j] = r[i][j];
    m[4 * i + 3] = pose.p[i];
  }
  m[12] = m[13] = m[14] = 0;
  m[15] = 1;
}

std::vector<f32> BindMatricesFor(const std::vector<BoneDesc>& bones, const std::vector<u32>& skinBones) {
  std::vector<f32> out;
  for (u32 bone : skinBones) {
    f32 m[16];
    BindModelMatrix(bones, bone, m);
    // Inverse of a rigid matrix: rotation transposed, translation -Rt t; then transposed.
    f32 inv[16] = {};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) inv[4 * i + j] = m[4 * j + i];
      inv[4 * i + 3] = -(m[i] * m[3] + m[4 + i] * m[7] + m[8 + i] * m[11]);
    }
    inv[15] = 1;
    // Swapping the indices moves the translation to the last row: a bone at (0, 10, 0) with no
    // rotation has inv[7] = -10, which lands at float 13 of its block.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) out.push_back(inv[4 * j + i]);
  }
  return out;
}

std::vector<f32> AttachOffset(const f32 position[3], const f32 rotation[4], const f32 scale[3]) {
  return {position[0], position[1], position[2], 0, rotation[0], rotation[1], rotation[2], rotation[3],
          scale[0],    scale[1],    scale[2],    1};
}

}  // namespace assetkit::character
