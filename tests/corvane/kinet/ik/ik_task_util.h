#pragma once
// A character rig for the IK task tests (a leg on each side, a spine to the head, an arm with a
// gun) and the harness pieces the tests share: kit-written records located in harness memory,
// control parameters, and character-space transforms of a task's output.
#include <optional>

#include "ik_test_util.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"
#include "kinet/krRuntimeMath.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krIKAttribs.h"
#include "kinet/solvers/krIKTasks.h"
#include "tests/corvane/kinet/task_harness.h"
#include "tools/assetkit/network/ik_builder.h"

namespace ik_test {

namespace ak = assetkit::network;
using KR::AttribData;
using KR::TransformBuffer;

// 0 trajectory, 1 hips, 2 left hip, 3 knee, 4 ankle, 5 toe, 6 spine, 7 neck, 8 head, 9 right hip,
// 10 knee, 11 ankle, 12 toe, 13 shoulder, 14 elbow, 15 hand, 16 gun (under the hand).
enum Joint : u32 { kRoot, kHips, kHipL, kKneeL, kAnkleL, kToeL, kSpine, kNeck, kHead, kHipR, kKneeR, kAnkleR, kToeR,
                   kShoulder, kElbow, kHand, kGun, kNumJoints };

inline ak::RigDesc characterRig(u32 gunParent = kHand) {
  ak::RigDesc r;
  r.parents = {0xFFFFFFFFu, 0, 1, 2, 3, 4, 1, 6, 7, 1, 9, 10, 11, 6, 13, 14, gunParent};
  r.bindPose.numChannels = kNumJoints;
  const f32 knee = 0.3f;
  r.bindPose.positions = {{0, 0, 0, 0},        {0, 1, 0, 0},     {0.1f, 0, 0, 0},  {0, -0.45f, 0, 0},
                          {0, -0.45f, 0, 0},   {0, -0.05f, 0.15f, 0}, {0, 0.2f, 0, 0}, {0, 0.3f, 0, 0},
                          {0, 0.15f, 0, 0},    {-0.1f, 0, 0, 0}, {0, -0.45f, 0, 0}, {0, -0.45f, 0, 0},
                          {0, -0.05f, 0.15f, 0}, {0.2f, 0.25f, 0, 0}, {0.3f, 0, 0, 0}, {0.28f, 0, 0, 0},
                          {0.05f, 0, 0.05f, 0}};
  const f32 s = std::sin(0.5f * knee), c = std::cos(0.5f * knee);
  r.bindPose.attitudes.assign(kNumJoints, ak::kIdentityQuat);
  r.bindPose.attitudes[kKneeL] = r.bindPose.attitudes[kKneeR] = {-s, 0, 0, c};
  r.bindPose.attitudes[kHipL] = r.bindPose.attitudes[kHipR] = {std::sin(0.25f * knee), 0, 0, std::cos(0.25f * knee)};
  // The elbow bent about the vertical axis, so that the arm's hinge is defined.
  const f32 e = 0.4f;
  r.bindPose.attitudes[kElbow] = {0, std::sin(0.5f * e), 0, std::cos(0.5f * e)};
  for (u32 i = 0; i < kNumJoints; ++i) r.bindPose.usedChannels.push_back(i);
  r.bindPose.full = true;
  return r;
}

// A task harness with the character rig.
struct IKHarness : kinettest::PoseHarness {
  explicit IKHarness(u32 numParams, u32 gunParent = kHand) : kinettest::PoseHarness(numParams) {
    useRig(characterRig(gunParent));
  }
  // A kit-written record checked and located in harness memory.
  const AttribData* record(u32 index, const ak::AttribDesc& d) {
    u8* mem = h.block(d.bytes.size());
    std::memcpy(mem, d.bytes.data(), d.bytes.size());
    KR::BlobCheck check(mem, d.bytes.size(), "record");
    EXPECT_TRUE(KR::getAttribValidateFn(d.type)(check, 0, d.bytes.size())) << "type " << d.type;
    KR::Manager::getInstance().getAttribLocateFn(d.type)(reinterpret_cast<AttribData*>(mem));
    h.input(index, reinterpret_cast<AttribData*>(mem), d.bytes.size());
    return reinterpret_cast<AttribData*>(mem);
  }
  void vector3(u32 index, Vector3 v) {
    auto* a = reinterpret_cast<KR::AttribDataVector3*>(h.block(32));
    a->setRefCountAndType(0, KR::ATTRIB_TYPE_VECTOR3);
    a->m_value = {v.x, v.y, v.z, 0};
    h.input(index, a, 32);
  }
  void vector4(u32 index, Quat q) {
    auto* a = reinterpret_cast<KR::AttribDataVector4*>(h.block(32));
    a->setRefCountAndType(0, KR::ATTRIB_TYPE_VECTOR4);
    a->m_value = {q.x, q.y, q.z, q.w};
    h.input(index, a, 32);
  }
  // The bind pose as the child's pose, `unused` channels not set.
  TransformBuffer* bindInput(u32 index, std::vector<u32> unused = {}) {
    TransformBuffer* b = pose(index, kNumJoints);
    const TransformBuffer* bind = rig()->getBindPose()->m_transformBuffer;
    for (u32 i = 0; i < kNumJoints; ++i) {
      *b->getPosQuatChannelPos(i) = *bind->getPosQuatChannelPos(i);
      *b->getPosQuatChannelQuat(i) = *bind->getPosQuatChannelQuat(i);
    }
    for (u32 u : unused) b->getUsedFlags()->clearBit(u);
    b->calculateFullFlag();
    return b;
  }
  KR::AttribDataCharacterProperties* characterProperties(u32 index, Vector3 worldPos) {
    auto* a = reinterpret_cast<KR::AttribDataCharacterProperties*>(h.block(160));
    a->setRefCountAndType(0, KR::ATTRIB_TYPE_CHARACTER_PROPERTIES);
    const f32 m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, worldPos.x, worldPos.y, worldPos.z, 1};
    std::memcpy(a->m_worldRootTransform, m, sizeof(m));
    std::memcpy(a->m_prevWorldRootTransform, m, sizeof(m));
    h.input(index, a, 160);
    return a;
  }
  void transform(u32 index, IKTransform t) {
    auto* a = reinterpret_cast<KR::AttribDataTransform*>(h.block(48));
    a->setRefCountAndType(0, KR::ATTRIB_TYPE_TRANSFORM);
    a->m_pos = {t.pos.x, t.pos.y, t.pos.z, 0};
    a->m_att = {t.rot.x, t.rot.y, t.rot.z, t.rot.w};
    h.input(index, a, 48);
  }
  void delta(u32 index, IKTransform t) {
    auto* a = reinterpret_cast<KR::AttribDataTrajectoryDeltaTransform*>(h.block(64));
    a->setRefCountAndType(0, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    a->m_deltaPos = {t.pos.x, t.pos.y, t.pos.z, 0};
    a->m_deltaAtt = {t.rot.x, t.rot.y, t.rot.z, t.rot.w};
    h.input(index, a, 64);
  }
  // Character-space transform of a joint of a buffer (bind pose where unset).
  IKTransform world(const TransformBuffer* b, u32 joint) const {
    IKTransform t;
    KR::calcJointWorldTransform(joint, Vector3::zero(), Quat::identity(), b, rig(), t.pos, t.rot);
    return t;
  }
};

inline Quat rotOf(const TransformBuffer* b, u32 j) {
  const KR::Vector4f& q = *b->getPosQuatChannelQuat(j);
  return {q.x, q.y, q.z, q.w};
}
inline Vector3 posOf(const TransformBuffer* b, u32 j) {
  const KR::Vector4f& p = *b->getPosQuatChannelPos(j);
  return {p.x, p.y, p.z, 0};
}

// Every rotation finite and unit, and every position as the input had it.
inline void expectSoundPose(const TransformBuffer* out, const TransformBuffer* in, bool positionsKept = true) {
  for (u32 j = 0; j < out->getNumChannels() && j < in->getNumChannels(); ++j) {
    EXPECT_TRUE(isUnit(rotOf(out, j))) << "joint " << j;
    if (positionsKept) {
      EXPECT_LT(length(posOf(out, j) - posOf(in, j)), 1e-6f) << "joint " << j;
    }
  }
}

}  // namespace ik_test
