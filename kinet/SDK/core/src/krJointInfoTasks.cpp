// Joint-information tasks: the input buffer passes through, and one joint's rotation angle, Euler
// angles and position (in local or object space) go to the task's output control parameters.
// A joint outside the buffer gives the pass-through copy alone, the outputs left as they were.
#include <cmath>

#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krJointInfo.h"
#include "krPoseTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

constexpr f32 kHalfPi = 1.5707963f;
constexpr f32 kPi = 3.1415927f;

// Writes a float output control parameter: built when its memory waits for a builder, else
// overwritten in place.
void writeFloat(TaskParameters* p, u32 index, f32 v) {
  if (needsCreate(p, index)) {
    Task::createFloatOutputAttrib(p, index, v);
  } else if (AttribData* a = p->getAttrib(index); a && a->m_type == ATTRIB_TYPE_FLOAT && attribIsCreated(a)) {
    // An attribute that is absent, of another type or not yet created is left alone without an
    // error.
    static_cast<AttribDataFloat*>(a)->m_value = v;
  }
}
void writeVector3(TaskParameters* p, u32 index, f32 x, f32 y, f32 z) {
  if (needsCreate(p, index)) {
    Task::createVector3OutputAttrib(p, index, x, y, z);
  } else if (AttribData* a = p->getAttrib(index); a && a->m_type == ATTRIB_TYPE_VECTOR3 && attribIsCreated(a)) {
    static_cast<AttribDataVector3*>(a)->m_value = {x, y, z, 0};
  }
}

// Applies a single turn, which is enough for the doubled atan2 result in quatToEuler(), at most 2
// pi in size. 3 pi / 2 becomes -pi / 2.
f32 wrapAngle(f32 a) {
  if (a > kPi) return a - 2 * kPi;
  if (a <= -kPi) return a + 2 * kPi;
  return a;
}

void extractJointInfo(TaskParameters* p, bool objectSpace, bool jointSelect) {
  using S = TaskSlots::ExtractJointInfo;
  const TransformBuffer* in = bufferOf(p, S::In);
  if (!in) return;
  TransformBuffer* out = createBuffer(p, S::Out, in->getNumChannels());
  if (!out) return;
  i64 joint = integerValue(p, S::JointIndex, 0);
  // The first index serves as the fallback, so it stays in force when the select input supplies no
  // value.
  if (jointSelect) joint = integerValue(p, S::JointSelect, joint);
  const AnimRigDef* rig = rigOf(p, S::Rig);
  const bool inside = joint >= 0 && joint < i64(in->getNumChannels());
  Vector4f pos{0, 0, 0, 0}, att{0, 0, 0, 1};
  if (inside) {
    const u32 j = u32(joint);
    // Object space needs a rig that contains the joint. Without one, the joint's local transform
    // is reported instead.
    if (objectSpace && rig && j < rig->getNumBones()) {
      // The output's memory holds the object-space pose until the pass-through copy.
      TransformBuffer::accumulateToObjectSpace(out, in, rig);
      pos = *out->getPosQuatChannelPos(j);
      att = *out->getPosQuatChannelQuat(j);
    } else if (in->getUsedFlags()->isBitSet(j) || !bindPoseOf(rig) || j >= bindPoseOf(rig)->getNumChannels()) {
      pos = *in->getPosQuatChannelPos(j);
      att = *in->getPosQuatChannelQuat(j);
    } else {
      pos = *bindPoseOf(rig)->getPosQuatChannelPos(j);
      att = *bindPoseOf(rig)->getPosQuatChannelQuat(j);
    }
  }
  // This must follow the reads above, since in object space the output buffer served as scratch
  // memory and is only now given the input pose. It also runs for a joint outside the buffer.
  copyChannels(*out, *in);
  if (!inside) return;
  const f32 w = att.w < -1.0f ? -1.0f : (att.w > 1.0f ? 1.0f : att.w);
  // The rotation angle is twice the arccosine of w: w = 0.7071 gives about 90 degrees, and w = -1
  // gives 360.
  const f32 angle = 2.0f * approxAcos(w) * kDegreesPerRadian;
  const Vector4f e = quatToEuler(att);
  const f32 euler[3] = {e.x * kDegreesPerRadian, e.y * kDegreesPerRadian, e.z * kDegreesPerRadian};
  const i64 select = integerValue(p, S::AngleSelect, 0);
  // Selections 1 to 3 choose the Euler angle about x, y or z; any other value gives the whole
  // rotation angle.
  writeFloat(p, S::OutAngle, select >= 1 && select <= 3 ? euler[select - 1] : angle);
  if (boolValue(p, S::VectorIsEuler, false))
    writeVector3(p, S::OutVector, euler[0], euler[1], euler[2]);
  else
    writeVector3(p, S::OutVector, pos.x, pos.y, pos.z);
}

}  // namespace

// Approximates acos without a library call for it, computing on |x| and using acos(-x) = pi -
// acos(x) for negative input. 0.5 gives about 1.046, where the exact value is 1.0472. Input beyond
// either end gives pi or 0, and the negated comparison catches NaN, which is returned as it came.
f32 approxAcos(f32 x) {
  if (!(x > -1.0f)) return x == x ? kPi : x;
  if (x >= 1.0f) return 0.0f;
  const f32 a = std::fabs(x);
  const f32 d =
      1.0f + a * (1.5070951f + a * (0.153578f + a * (-0.28361824f + a * (0.93152f + a * (-1.1030071f + a * 0.4089766f)))));
  const f32 r = std::sqrt(1.0f - a) * (kHalfPi + 2.144008f * a) / d;
  return x < 0.0f ? kPi - r : r;
}

// Returns radians about x, y and z. The quaternion need not have unit length, because the sine is
// divided by the squared length and the atan2 ratios are unaffected by scale. A zero quaternion
// gives zero angles.
Vector4f quatToEuler(const Vector4f& q) {
  const f32 norm = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(norm > 0.0f)) return {0, 0, 0, 0};
  const f32 sine = 2.0f * (q.w * q.y - q.x * q.z);
  const f32 test = sine / (0.99f * norm);
  // Once the sine of the middle angle reaches 0.99, about 82 degrees, the outer two axes nearly
  // coincide. The middle angle then snaps to 90 degrees, the first is set to 0 and the last
  // carries the remaining turn. A quaternion (0, 0.7071, 0, 0.7071) gives 0, 90 and 0 degrees.
  if (test >= 1.0f || test <= -1.0f) {
    const f32 middle = test >= 1.0f ? kHalfPi : -kHalfPi;
    return {0.0f, middle, wrapAngle(2.0f * std::atan2(q.z, q.w)), 0};
  }
  const f32 s = sine / norm;
  const f32 first = std::atan2(2.0f * (q.w * q.x + q.y * q.z), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z);
  const f32 middle = std::asin(s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s));
  const f32 last = std::atan2(2.0f * (q.w * q.z + q.x * q.y), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z);
  return {first, middle, last, 0};
}

void TaskPassThroughTransformsExtractJointInfoObjectSpace(TaskParameters* p) { extractJointInfo(p, true, false); }
void TaskPassThroughTransformsExtractJointInfoLocalSpace(TaskParameters* p) { extractJointInfo(p, false, false); }
void TaskPassThroughTransformsExtractJointInfoObjectSpaceJointSelect(TaskParameters* p) {
  extractJointInfo(p, true, true);
}
void TaskPassThroughTransformsExtractJointInfoLocalSpaceJointSelect(TaskParameters* p) {
  extractJointInfo(p, false, true);
}
// The trajectory-delta variants pass the same flags as the four tasks above, so a change to
// extractJointInfo() affects both groups.
void TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoObjectSpace(TaskParameters* p) {
  extractJointInfo(p, true, false);
}
void TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoLocalSpace(TaskParameters* p) {
  extractJointInfo(p, false, false);
}
void TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoObjectSpaceJointSelect(TaskParameters* p) {
  extractJointInfo(p, true, true);
}
void TaskPassThroughTrajectoryDeltaAndTransformsExtractJointInfoLocalSpaceJointSelect(TaskParameters* p) {
  extractJointInfo(p, false, true);
}

}  // namespace KR
