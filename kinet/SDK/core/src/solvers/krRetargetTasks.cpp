// Tasks 73 to 75: the retarget node's pose and trajectory delta mapped from the child's rig onto
// the node's, and tasks 79 to 81: the scale-character node's per-joint position scales.
#include <atomic>
#include <cmath>

#include "../krPoseTaskInputs.h"
#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krDispatcher.h"
#include "kinet/solvers/krRetarget.h"
#include "kinet/solvers/krRetargetTasks.h"

namespace KR {

namespace {

using namespace taskio;
using KNP::Quat;
using KNP::Vector3;

Quat quatOf(const f32 v[4]) { return {v[0], v[1], v[2], v[3]}; }
// The fourth float of a stored position is dropped and replaced by zero, so whatever it holds
// never reaches the vector arithmetic.
Vector3 vecOf(const f32 v[4]) { return {v[0], v[1], v[2], 0}; }
Vector3 vecOf(const Vector4f& v) { return {v.x, v.y, v.z, 0}; }
Vector3 rotate(const Quat& q, const Vector3& v) {
  Vector3 o;
  Quat::rotateVector(q, o, v);
  return o;
}

const AttribDataRigRetargetMapping* mappingOf(const TaskParameters* p, u32 index) {
  return inputAs<AttribDataRigRetargetMapping>(p, index, ATTRIB_TYPE_RIG_RETARGET_MAPPING);
}

// The trajectory delta through the two rigs' retarget frames of their trajectory joints; false
// when a mapping lacks the joint or the source scale cannot divide.
bool retargetDelta(const AnimRigDef* sourceRig, const AnimRigDef* targetRig, const AttribDataRigRetargetMapping* sm,
                   const AttribDataRigRetargetMapping* tm, const AttribDataFloat* scaleOverride, Vector4f& pos,
                   Vector4f& att) {
  // pos and att are both input and result. They are written only after the last step, so each
  // false return leaves the caller's values as they were.
  if (!sourceRig || !targetRig || !sm || !tm) return false;
  const u32 sj = sourceRig->getTrajectoryBoneIndex(), tj = targetRig->getTrajectoryBoneIndex();
  const f32 sourceScale = sm->m_body->rigScale;
  // The joint indices come from the rigs but index the mappings' records, so each is checked
  // against its own mapping's joint count. The scale must be finite and above zero because its
  // reciprocal is taken below.
  if (sj >= sm->m_numJoints || tj >= tm->m_numJoints || !std::isfinite(sourceScale) || !(sourceScale > 0.0f))
    return false;
  const RetargetJointRecord& S = sm->m_body->jointRecords[sj];
  const RetargetJointRecord& T = tm->m_body->jointRecords[tj];
  // An override replaces the target mapping's scale; the two are not multiplied together.
  const f32 scale = scaleOverride ? scaleOverride->m_value : tm->m_body->rigScale;
  // Frame positions are applied at unit scale, so the source scale is divided out first and the
  // target scale multiplied in last. With identity frames, source scale 2 and target scale 3, a
  // delta of 4 along x becomes 2 and then 6.
  Vector3 p = vecOf(pos) * (1.0f / sourceScale);
  Quat q{att.x, att.y, att.z, att.w};
  const Quat sq = quatOf(S.frameRotation), tq = quatOf(T.frameRotation);
  const Vector3 sp = vecOf(S.framePosition), tp = vecOf(T.framePosition);
  // With S and T as the two frame transforms and X as the delta, the steps below build T *
  // inverse(S) * X * S * inverse(T). An identity delta therefore stays identity whatever the
  // frames are.
  q = Quat::product(sq.conjugate(), q);
  p = rotate(sq.conjugate(), p - sp);
  // This needs q after the inverse source frame has been applied on its left but before sq is
  // multiplied in on its right. Moving it past the next line would rotate sp by the wrong
  // rotation.
  p = p + rotate(q, sp);
  q = Quat::product(q, sq);
  q = Quat::product(q, tq.conjugate());
  // Multiplying by the inverse target frame moves the position by -tp turned by the updated q, so
  // the rotation has to be updated first.
  p = p - rotate(q, tp);
  q = Quat::product(tq, q);
  p = rotate(tq, p) + tp;
  p = p * scale;
  q.normaliseOrIdentity();
  pos = {p.x, p.y, p.z, 0};
  att = {q.x, q.y, q.z, q.w};
  return true;
}

// Tasks of several networks run at once: the first to report wins, the others stay quiet.
void reportOnce(std::atomic<bool>& reported, const char* what) {
  // The atomic exchange lets exactly one caller see the old false value. Relaxed order is enough
  // because the flag guards no other data.
  if (reported.exchange(true, std::memory_order_relaxed)) return;
  KNP::debugMessagef(__FILE__, __LINE__, "Retarget: %s; the input pose passes through", what);
}

// The shared body of 73 and 75: the completed source pose (the source rig's channel count,
// unused channels from its bind pose) solved onto `output`, which holds the target bind pose.
void retargetPose(const TaskParameters* p, const TransformBuffer& input, const AnimRigDef& sourceRig,
                  const AttribDataRetargetState* state, TransformBuffer& output) {
  static std::atomic<bool> s_reported{false};  // one line per process is enough to point at the data
  const TransformBuffer* sourceBind = bindPoseOf(&sourceRig);
  const auto* d = static_cast<const DispatcherBasic*>(p->m_dispatcher);
  // Without a dispatcher there is no temporary memory, and the function takes the pass-through
  // path below.
  KNP::MemoryAllocator* temp = d ? d->getTempAllocator() : nullptr;
  const u32 n = sourceRig.getNumBones();
  bool solved = false;
  if (state && state->m_solver && state->m_solver->prepared && sourceBind && temp) {
    TransformBuffer* complete = TransformBuffer::create(temp, TransformBuffer::getMemoryRequirements(n), n);
    if (complete) {
      BitArray* used = complete->getUsedFlags();
      // Channels filled from the bind pose keep a clear flag. The solver needs a value for each
      // source joint, but it also reads these flags, and target joints fed by an unused source
      // channel keep their own bind values.
      used->clearAll();
      for (u32 i = 0; i < n; ++i) {
        const bool have = i < input.getNumChannels() && input.getUsedFlags()->isBitSet(i);
        const TransformBuffer& from = have ? input : *sourceBind;
        // A joint beyond the bind pose's channels reads channel 0 instead of running off the end.
        // With 4 bind channels, an unused joint 4 takes channel 0.
        const u32 c = have || i < from.getNumChannels() ? i : 0;
        *complete->getPosQuatChannelPos(i) = *from.getPosQuatChannelPos(c);
        *complete->getPosQuatChannelQuat(i) = *from.getPosQuatChannelQuat(c);
        if (have) used->setBit(i);
      }
      // The solver asks isFull() before looking at single flags, so the full flag has to match
      // them before the call.
      complete->calculateFullFlag();
      // The solver returns false only before it first writes to output, so a failed solve still
      // leaves the bind pose there for the fallback to overwrite.
      solved = Retarget::retarget(*state->m_solver, *complete, output, temp);
      temp->memFree(complete);
    }
  }
  if (!solved) {
    // Only a solver that exists but is not prepared gets the first text; every other failure,
    // including a solve that returns false, gets the second.
    reportOnce(s_reported, state && state->m_solver && !state->m_solver->prepared
                               ? "the rigs' retarget data could not be prepared"
                               : "no retarget state or temporary memory");
    copyChannels(output, input);
  }
  // Channel 0 is marked unused on both the solved and the pass-through path. A caller that wants a
  // trajectory delta there must write it and set the flag after this function returns.
  output.getUsedFlags()->clearBit(0);
  output.calculateFullFlag();
}

// Output created with the target rig's channels as a copy of its bind pose.
TransformBuffer* bindPoseOutput(TaskParameters* p, u32 index, const AnimRigDef& rig) {
  const TransformBuffer* bind = bindPoseOf(&rig);
  TransformBuffer* out = createBuffer(p, index, rig.getNumBones());
  // The solver blends against the bind pose it finds in the output and skips joints whose source
  // is unused, so the output has to be filled before the solve.
  if (out && bind) copyChannels(*out, *bind);
  return out;
}

}  // namespace

void TaskRetargetTransforms(TaskParameters* p) {
  using S = RetargetSlots::Transforms;
  const TransformBuffer* in = bufferOf(p, S::Input);
  const AnimRigDef* sourceRig = rigOf(p, S::SourceRig);
  const AnimRigDef* targetRig = rigOf(p, S::TargetRig);
  if (!in || !sourceRig || !targetRig) return;
  TransformBuffer* out = bindPoseOutput(p, S::Output, *targetRig);
  if (!out) return;
  retargetPose(p, *in, *sourceRig, inputAs<AttribDataRetargetState>(p, S::State, ATTRIB_TYPE_RETARGET_STATE), *out);
}

void TaskRetargetTrajectoryDeltaTransform(TaskParameters* p) {
  using S = RetargetSlots::Delta;
  auto* in = inputAs<AttribDataTrajectoryDeltaTransform>(p, S::Input, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, S::Output));
  if (!out) return;
  // The output starts as an identity delta marked filtered out, so an absent or filtered input can
  // return early with the output in a defined state.
  out->m_deltaPos = {0, 0, 0, 0};
  out->m_deltaAtt = {0, 0, 0, 1};
  out->m_filteredOut = 1;
  if (!in || in->m_filteredOut) return;
  Vector4f pos = in->m_deltaPos, att = in->m_deltaAtt;
  if (!retargetDelta(rigOf(p, S::SourceRig), rigOf(p, S::TargetRig), mappingOf(p, S::SourceMapping),
                     mappingOf(p, S::TargetMapping), inputAs<AttribDataFloat>(p, S::Scale, ATTRIB_TYPE_FLOAT), pos,
                     att)) {
    pos = in->m_deltaPos, att = in->m_deltaAtt;  // passes through
  }
  out->m_deltaPos = pos;
  out->m_deltaAtt = att;
  // The mark is cleared for a delta that passes through unchanged as well as for a retargeted one.
  out->m_filteredOut = 0;
}

// Channel 0 of the merged buffer carries the trajectory delta. It is written after the pose is
// solved, so the delta is kept rather than overwritten by the trajectory joint's local
// transform and then marked unused.
void TaskRetargetTrajectoryDeltaAndTransforms(TaskParameters* p) {
  using S = RetargetSlots::DeltaAndTransforms;
  const TransformBuffer* in = bufferOf(p, S::Input);
  const AnimRigDef* sourceRig = rigOf(p, S::SourceRig);
  const AnimRigDef* targetRig = rigOf(p, S::TargetRig);
  if (!in || !sourceRig || !targetRig) return;
  TransformBuffer* out = bindPoseOutput(p, S::Output, *targetRig);
  if (!out || !out->getNumChannels()) return;
  retargetPose(p, *in, *sourceRig, inputAs<AttribDataRetargetState>(p, S::State, ATTRIB_TYPE_RETARGET_STATE), *out);
  // If the input's channel 0 is unused, the output gets an identity delta and its flag stays
  // clear.
  Vector4f pos = {0, 0, 0, 0}, att = {0, 0, 0, 1};
  const bool have = in->getNumChannels() && in->getUsedFlags()->isBitSet(0);
  if (have) {
    pos = *in->getPosQuatChannelPos(0), att = *in->getPosQuatChannelQuat(0);
    if (!retargetDelta(sourceRig, targetRig, mappingOf(p, S::SourceMapping), mappingOf(p, S::TargetMapping),
                       inputAs<AttribDataFloat>(p, S::Scale, ATTRIB_TYPE_FLOAT), pos, att))
      pos = *in->getPosQuatChannelPos(0), att = *in->getPosQuatChannelQuat(0);
  }
  *out->getPosQuatChannelPos(0) = pos;
  *out->getPosQuatChannelQuat(0) = att;
  if (have) out->getUsedFlags()->setBit(0);
  else out->getUsedFlags()->clearBit(0);
  // retargetPose computed the full flag with channel 0 clear, so it is out of date once that bit
  // is set.
  out->calculateFullFlag();
}

// --- scale character ---

namespace {

const AttribDataScaleCharacterState* scaleStateOf(const TaskParameters* p, u32 index) {
  return inputAs<AttribDataScaleCharacterState>(p, index, ATTRIB_TYPE_SCALECHARACTER_STATE);
}
f32 trajectoryScale(const AttribDataScaleCharacterState* s, const AnimRigDef* rig) {
  if (!s || !rig) return 1.0f;
  const u32 j = rig->getTrajectoryBoneIndex();
  // A trajectory joint outside the scale array counts as unscaled, as does an absent state or rig.
  return j < s->m_numJoints ? s->m_jointScale[j] : 1.0f;
}

TransformBuffer* scaledCopy(TaskParameters* p, u32 inIndex, u32 outIndex, const AttribDataScaleCharacterState* s) {
  const TransformBuffer* in = bufferOf(p, inIndex);
  if (!in) return nullptr;
  TransformBuffer* out = createBuffer(p, outIndex, in->getNumChannels());
  if (!out) return nullptr;
  copyChannels(*out, *in);
  // Only channels that have a scale are touched. With 20 scales and 25 channels, channels 20 to 24
  // stay as copied, and without a state the result is a plain copy.
  const u32 n = s ? (s->m_numJoints < out->getNumChannels() ? s->m_numJoints : out->getNumChannels()) : 0;
  for (u32 i = 0; i < n; ++i) {
    Vector4f& v = *out->getPosQuatChannelPos(i);
    // Only the position is multiplied; the rotation stays as copied.
    const f32 k = s->m_jointScale[i];
    v = {v.x * k, v.y * k, v.z * k, 0.0f};
  }
  return out;
}

}  // namespace

void TaskScaleCharacterTransforms(TaskParameters* p) {
  using S = ScaleCharacterSlots::Transforms;
  scaledCopy(p, S::Input, S::Output, scaleStateOf(p, S::State));
}

void TaskScaleCharacterDeltaTransform(TaskParameters* p) {
  using S = ScaleCharacterSlots::Delta;
  auto* in = inputAs<AttribDataTrajectoryDeltaTransform>(p, S::Input, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, S::Output));
  if (!in || !out) return;
  const f32 k = trajectoryScale(scaleStateOf(p, S::State), rigOf(p, S::Rig));
  out->m_deltaAtt = in->m_deltaAtt;
  out->m_deltaPos = {in->m_deltaPos.x * k, in->m_deltaPos.y * k, in->m_deltaPos.z * k, 0.0f};
}

void TaskScaleCharacterDeltaAndTransforms(TaskParameters* p) {
  using S = ScaleCharacterSlots::Delta;
  const AttribDataScaleCharacterState* state = scaleStateOf(p, S::State);
  TransformBuffer* out = scaledCopy(p, S::Input, S::Output, state);
  // The input is fetched again because channel 0 of the copy has already been multiplied by joint
  // 0's scale.
  const TransformBuffer* in = bufferOf(p, S::Input);
  if (!out || !in || !out->getNumChannels()) return;
  const f32 k = trajectoryScale(state, rigOf(p, S::Rig));
  // Channel 0 is rebuilt from the unscaled input with the trajectory joint's scale, which replaces
  // joint 0's scale instead of adding to it. With joint 0 at 2, the trajectory joint at 3 and x at
  // 5, the result is 15, not 30.
  const Vector4f& v = *in->getPosQuatChannelPos(0);
  *out->getPosQuatChannelPos(0) = {v.x * k, v.y * k, v.z * k, 0.0f};
  *out->getPosQuatChannelQuat(0) = *in->getPosQuatChannelQuat(0);
}

}  // namespace KR
