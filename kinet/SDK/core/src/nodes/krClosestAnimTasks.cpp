// The closest-animation node's tasks (155-157): the active child's output with the node's
// offset rotation about the up axis blended on. The offset lines the chosen candidate up with
// the pose the character had when it was matched; the node's blend weight (its first input
// control parameter) takes it from none (0) to all of it (1).
#include "kinet/nodes/krClosestAnimNode.h"

#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPMath.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRig.h"
#include "kinet/krTask.h"
#include "kinet/krTransformBuffer.h"

namespace KR {

namespace {

f32 clamp01(f32 w) { return w > 0 ? (w < 1 ? w : 1) : 0; }

const TransformBuffer* bufferIn(const TaskParameters* p, u32 i) {
  const AttribData* a = p->getInput(i);
  return a && a->getType() == ATTRIB_TYPE_TRANSFORM_BUFFER
             ? static_cast<const AttribDataTransformBuffer*>(a)->m_transformBuffer
             : nullptr;
}

const ClosestAnimState* stateIn(const TaskParameters* p, u32 i) {
  const AttribData* a = p->getInput(i);
  return a && a->getType() == ATTRIB_TYPE_CLOSEST_ANIM_STATE ? static_cast<const ClosestAnimState*>(a) : nullptr;
}

// The control parameter's weight in [0, 1]; 1 (the whole offset) when none is connected.
f32 weightIn(const TaskParameters* p, u32 i) {
  const AttribData* a = p->getInput(i);
  if (!a || a->getType() != ATTRIB_TYPE_FLOAT) return 1.0f;
  const f32 w = static_cast<const AttribDataFloat*>(a)->m_value;
  return std::isfinite(w) ? clamp01(w) : 1.0f;
}

// The state's offset taken to `weight` of the way from the identity, unit length; the
// identity without a state.
KNP::Quat offsetAt(const ClosestAnimState* state, f32 weight) {
  if (!state) return KNP::Quat::identity();
  const KNP::Quat offset{state->m_offset[0], state->m_offset[1], state->m_offset[2], state->m_offset[3]};
  KNP::Quat q;
  blendQuatInterpAtt(q, KNP::Quat::identity(), offset, weight);
  const f32 length = std::sqrt(q.dot(q));
  if (!(length > 1e-6f)) return KNP::Quat::identity();
  return {q.x / length, q.y / length, q.z / length, q.w / length};
}

Vector4f rotated(const KNP::Quat& q, const Vector4f& v) {
  KNP::Vector3 out;
  KNP::Quat::rotateVector(q, out, {v.x, v.y, v.z, 0});
  return {out.x, out.y, out.z, v.w};
}
Vector4f turned(const KNP::Quat& q, const Vector4f& att) {
  const KNP::Quat r = KNP::Quat::product(q, {att.x, att.y, att.z, att.w});
  return {r.x, r.y, r.z, r.w};
}
// A trajectory delta seen from the rotated frame: q d q*.
Vector4f conjugated(const KNP::Quat& q, const Vector4f& att) {
  KNP::Quat r = KNP::Quat::product(q, {att.x, att.y, att.z, att.w});
  r.multiply(q.conjugate());
  return {r.x, r.y, r.z, r.w};
}

void copyBuffer(TransformBuffer* dst, const TransformBuffer* src) {
  const u32 n = (src->getNumChannels() + 3) & ~3u;
  std::memcpy(dst->getPosQuatChannelPos(0), src->getPosQuatChannelPos(0), n * sizeof(Vector4f));
  std::memcpy(dst->getPosQuatChannelQuat(0), src->getPosQuatChannelQuat(0), n * sizeof(Vector4f));
  const BitArray* from = src->getUsedFlags();
  BitArray* to = dst->getUsedFlags();
  std::memcpy(to->m_data, from->m_data,
              4 * size_t(from->m_numWords < to->m_numWords ? from->m_numWords : to->m_numWords));
  dst->setFullFlag(src->isFull());
}

// The channels the offset turns: every used channel from 1 whose rig parent is the trajectory
// channel 0 or lies outside the rig (the roots of the character's hierarchy). Their children
// follow through the hierarchy.
bool turnsWithTheOffset(const AnimRigDef* rig, u32 channel) {
  if (channel == 0 || !rig || channel >= rig->getNumBones()) return false;
  const u32 parent = rig->getParentBoneIndex(channel);
  return parent == 0 || parent >= rig->getNumBones();
}

// Tasks 155 and 157: parameter 0 the output, 1 the child's buffer, 2 the rig, 5 the weight,
// and the state at 7 (155) or 6 (157). With `delta` channel 0 is the trajectory delta and
// turns too.
void closestAnimBuffers(TaskParameters* p, u32 stateIndex, bool delta) {
  const TransformBuffer* child = bufferIn(p, 1);
  if (!child) return;
  auto* outAttrib =
      static_cast<AttribDataTransformBuffer*>(Task::createTransformBufferOutputAttrib(p, 0, child->getNumChannels()));
  if (!outAttrib || !outAttrib->m_transformBuffer) return;
  TransformBuffer* out = outAttrib->m_transformBuffer;
  copyBuffer(out, child);
  const KNP::Quat q = offsetAt(stateIn(p, stateIndex), weightIn(p, 5));
  const AttribData* rigAttrib = p->getInput(2);
  const AnimRigDef* rig = rigAttrib && rigAttrib->getType() == ATTRIB_TYPE_RIG
                              ? static_cast<const AttribDataRig*>(rigAttrib)->m_rig
                              : nullptr;
  const BitArray* used = out->getUsedFlags();
  const u32 n = out->getNumChannels();
  for (u32 c = 1; c < n; ++c) {
    if (!used->isBitSet(c) || !turnsWithTheOffset(rig, c)) continue;
    *out->getPosQuatChannelPos(c) = rotated(q, *out->getPosQuatChannelPos(c));
    *out->getPosQuatChannelQuat(c) = turned(q, *out->getPosQuatChannelQuat(c));
  }
  if (delta && n > 0 && used->isBitSet(0)) {
    *out->getPosQuatChannelPos(0) = rotated(q, *out->getPosQuatChannelPos(0));
    *out->getPosQuatChannelQuat(0) = conjugated(q, *out->getPosQuatChannelQuat(0));
  }
}

}  // namespace

void TaskClosestAnimTransforms(TaskParameters* p) { closestAnimBuffers(p, 7, false); }

void TaskClosestAnimTrajectoryDeltaAndTransforms(TaskParameters* p) { closestAnimBuffers(p, 6, true); }

void TaskClosestAnimTrajectoryDelta(TaskParameters* p) {
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, 0));
  if (!out) return;
  const AttribData* a = p->getInput(1);
  if (!a || a->getType() != ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM) {
    out->m_deltaAtt = {0, 0, 0, 1};
    out->m_deltaPos = {0, 0, 0, 0};
    out->m_filteredOut = 1;
    return;
  }
  const auto* child = static_cast<const AttribDataTrajectoryDeltaTransform*>(a);
  out->m_filteredOut = child->m_filteredOut;
  if (child->m_filteredOut) {
    out->m_deltaAtt = child->m_deltaAtt;
    out->m_deltaPos = child->m_deltaPos;
    return;
  }
  // No weight reaches this task: the whole offset.
  const KNP::Quat q = offsetAt(stateIn(p, 4), 1.0f);
  out->m_deltaPos = rotated(q, child->m_deltaPos);
  out->m_deltaAtt = conjugated(q, child->m_deltaAtt);
}

}  // namespace KR
