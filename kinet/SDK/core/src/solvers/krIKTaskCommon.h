#pragma once
// What the IK tasks share: typed reads of their control parameters (a value with a non-finite
// component counts as absent), the pose they edit (output channels, bind-pose fill, parent
// walks checked against the rig), the character's world transform and the once-per-node report
// of a task that had to pass its input through.
#include <atomic>
#include <cmath>

#include "../krPoseTaskInputs.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/krRuntimeMath.h"
#include "kinet/solvers/krIKMath.h"

namespace KR {
namespace iktask {

using KNP::Quat;
using KNP::Vector3;
using namespace taskio;

inline Vector3 vec(const Vector4f& v) { return {v.x, v.y, v.z, 0}; }
inline Quat quat(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
inline Vector4f v4(const Vector3& v) { return {v.x, v.y, v.z, 0}; }
inline Vector4f v4(const Quat& q) { return {q.x, q.y, q.z, q.w}; }

// Each leaves `out` as it was when the value is absent.
inline bool vector3CP(const TaskParameters* p, u32 index, Vector3& out) {
  auto* a = inputAs<AttribDataVector3>(p, index, ATTRIB_TYPE_VECTOR3);
  if (!a || !isFinite(vec(a->m_value))) return false;
  out = vec(a->m_value);
  return true;
}
inline bool vector4CP(const TaskParameters* p, u32 index, Quat& out) {
  auto* a = inputAs<AttribDataVector4>(p, index, ATTRIB_TYPE_VECTOR4);
  if (!a || !isFinite(quat(a->m_value))) return false;
  out = quat(a->m_value);
  return true;
}
inline bool floatCP(const TaskParameters* p, u32 index, f32& out) {
  auto* a = inputAs<AttribDataFloat>(p, index, ATTRIB_TYPE_FLOAT);
  if (!a || !isFinite(a->m_value)) return false;
  out = a->m_value;
  return true;
}
// A weight: the parameter clamped to [0, 1] when present, else the default, clamped as well.
inline f32 weightCP(const TaskParameters* p, u32 index, f32 fallback) {
  f32 w;
  if (!floatCP(p, index, w)) w = fallback;
  return isFinite(w) ? clamp01(w) : 0.0f;
}

template <typename T>
const T* defOf(const TaskParameters* p, u32 index, u16 type) {
  return inputAs<const T>(p, index, type);
}

// The node whose task runs: the owner of its output.
inline NodeID ownerOf(const TaskParameters* p, u32 outIndex) {
  return outIndex < p->m_numParameters ? p->m_parameters[outIndex].m_attribAddress.m_owningNodeID : INVALID_NODE_ID;
}
// Reports once per node ID that a task passed its input through, and why.
void reportPassThrough(const TaskParameters* p, u32 outIndex, const char* task, const char* why);

// World transform of the character: translation row and rotation rows of its matrix.
inline IKTransform worldOf(const AttribDataCharacterProperties* cp) {
  if (!cp) return IKTransform::identity();
  const f32* m = cp->m_worldRootTransform;
  f32 q[4];
  QuatFromRotationMatrix(m, q);
  Quat r{q[0], q[1], q[2], q[3]};
  r.normaliseOrIdentity();
  return {{m[12], m[13], m[14], 0}, r};
}
inline const AttribDataCharacterProperties* characterPropertiesOf(const TaskParameters* p, u32 index) {
  return inputAs<const AttribDataCharacterProperties>(p, index, ATTRIB_TYPE_CHARACTER_PROPERTIES);
}

// The trajectory delta: of a delta attribute, or channel 0 of a merged buffer.
inline IKTransform deltaOf(const TaskParameters* p, u32 index) {
  if (auto* d = inputAs<const AttribDataTrajectoryDeltaTransform>(p, index, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM))
    return {vec(d->m_deltaPos), quat(d->m_deltaAtt).normalisedOrIdentity()};
  return IKTransform::identity();
}
inline IKTransform channel0Of(const TransformBuffer* b) {
  if (!b || b->getNumChannels() == 0) return IKTransform::identity();
  return {vec(*b->getPosQuatChannelPos(0)), quat(*b->getPosQuatChannelQuat(0)).normalisedOrIdentity()};
}

// The output pose of a task and its rig: local transforms where the output's channel is used,
// else the bind pose; parents checked against the rig.
struct Pose {
  TransformBuffer* out;
  const AnimRigDef* rig;
  const TransformBuffer* bind;
  u32 numJoints;  // channels both the rig and the output have

  // The channel arrays, found once: positions and orientations of the output and the bind pose.
  Vector4f *outPos = nullptr, *outQuat = nullptr;
  const Vector4f *bindPos = nullptr, *bindQuat = nullptr;

  Pose(TransformBuffer* o, const AnimRigDef* r) : out(o), rig(r), bind(bindPoseOf(r)) {
    numJoints = r ? r->getNumBones() : 0;
    if (o && o->getNumChannels() < numJoints) numJoints = o->getNumChannels();
    if (bind && bind->getNumChannels() < numJoints) numJoints = bind->getNumChannels();
    if (o && numJoints) outPos = o->getPosQuatChannelPos(0), outQuat = o->getPosQuatChannelQuat(0);
    if (bind && numJoints) bindPos = bind->getPosQuatChannelPos(0), bindQuat = bind->getPosQuatChannelQuat(0);
    if (!outPos || !outQuat || !bindPos || !bindQuat) numJoints = 0;
  }
  bool inside(i64 j) const { return j >= 0 && j < i64(numJoints); }
  // -1 for no parent (an index at or beyond the rig's joint count).
  i64 parent(i64 j) const {
    if (!inside(j)) return -1;
    const u32 p = rig->getParentBoneIndex(u32(j));
    return p < numJoints ? i64(p) : -1;
  }
  bool used(u32 j) const { return out->getUsedFlags()->isBitSet(j); }
  IKTransform local(u32 j) const {
    return used(j) ? IKTransform{vec(outPos[j]), quat(outQuat[j])} : IKTransform{vec(bindPos[j]), quat(bindQuat[j])};
  }
  // The local transform, taken into the output from the bind pose when it was not set there.
  IKTransform fill(u32 j) {
    if (!used(j)) {
      outPos[j] = bindPos[j];
      outQuat[j] = bindQuat[j];
      out->getUsedFlags()->setBit(j);
    }
    return local(j);
  }
  void setRotation(u32 j, const Quat& q) { outQuat[j] = v4(q.normalisedOrIdentity()); }
  void setPosition(u32 j, const Vector3& v) { outPos[j] = v4(v); }
  // The transform of `from` relative to joint 0: from, its parent, ... while the index is at
  // least `stopBelow` (joint 0 only when `stopBelow` is 0). False when a needed parent is missing.
  IKTransform accumulate(i64 from, i64 stopBelow) const {
    IKTransform t = IKTransform::identity();
    for (i64 j = from; j >= stopBelow && inside(j); j = parent(j)) t = local(u32(j)).compose(t);
    return t;
  }
};

// The output: the rig's channel count, a copy of the input.
inline TransformBuffer* copyInputToOutput(TaskParameters* p, u32 outIndex, const TransformBuffer* in,
                                          const AnimRigDef* rig) {
  const u32 channels = rig ? rig->getNumBones() : in->getNumChannels();
  TransformBuffer* out = createBuffer(p, outIndex, channels);
  if (out) copyChannels(*out, *in);
  return out;
}

// A temporary array of the running network, freed when the scope ends.
template <typename T>
struct TempArray {
  KNP::MemoryAllocator* allocator;
  T* data;
  TempArray(const TaskParameters* p, u64 count, u32 alignment) : allocator(tempAllocator(p)), data(nullptr) {
    if (allocator && count) data = static_cast<T*>(allocator->memAlloc(count * sizeof(T), alignment));
  }
  ~TempArray() {
    if (data) allocator->memFree(data);
  }
  TempArray(const TempArray&) = delete;
  TempArray& operator=(const TempArray&) = delete;
};

}  // namespace iktask
}  // namespace KR
