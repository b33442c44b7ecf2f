// Core transform tasks that copy, filter and fill whole transform buffers: buffering of last
// frames, channel filtering, the rig's bind pose, the network's marker tasks, the merge of the
// physics rig's buffers and the dead-blend cache. Channel indices taken from data at or above the
// buffer's channel count are ignored, and so are mask bytes past the end of a short mask.
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krCoreTaskSlots.h"
#include "krPoseTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

// The rig's bind pose in every channel, all used.
TransformBuffer* bindPoseOutput(TaskParameters* p, u32 out, const AnimRigDef& rig) {
  const TransformBuffer* bind = bindPoseOf(&rig);
  if (!bind) return nullptr;
  TransformBuffer* b = createBuffer(p, out, bind->getNumChannels());
  if (!b) return nullptr;
  copyChannels(*b, *bind);
  // Sets the bits whatever the bind pose's own used flags say; the full flag has to be recomputed
  // after this.
  for (u32 i = 0; i < b->getNumChannels(); ++i) b->getUsedFlags()->setBit(i);
  b->calculateFullFlag();
  return b;
}

// Copies the buffer in slot 0, or falls back to the bind pose of the rig in slot 1 when there is
// none. The result goes to slot 2, and null is returned when neither source exists or the output
// cannot be created.
TransformBuffer* bufferLastFrames(TaskParameters* p) {
  if (const TransformBuffer* in = bufferOf(p, 0)) {
    TransformBuffer* b = createBuffer(p, 2, in->getNumChannels());
    if (b) copyChannels(*b, *in);
    return b;
  }
  const AnimRigDef* rig = rigOf(p, 1);
  return rig ? bindPoseOutput(p, 2, *rig) : nullptr;
}

// Copy with the listed channels unused; the full flag is cleared when the list is not empty.
TransformBuffer* filter(TaskParameters* p, u32 in, u32 list, u32 out) {
  const TransformBuffer* from = bufferOf(p, in);
  if (!from) return nullptr;
  TransformBuffer* b = createBuffer(p, out, from->getNumChannels());
  if (!b) return nullptr;
  copyChannels(*b, *from);
  const AttribDataUIntArray* l = channelList(p, list);
  // A missing list makes this a plain copy.
  for (u32 i = 0; l && i < l->m_numValues; ++i)
    if (l->m_values[i] < b->getNumChannels()) b->getUsedFlags()->clearBit(l->m_values[i]);
  // Cleared for a list with entries even if all of them were out of range, so the flag may be
  // false while the used bits are unchanged.
  if (l && l->m_numValues) b->setFullFlag(false);
  return b;
}

// Copy of the input in which every unused channel takes the rig's bind pose; all become used.
void applyBindPose(TaskParameters* p) {
  using S = TaskSlots::ApplyBindPose;
  const TransformBuffer* in = bufferOf(p, S::In);
  const TransformBuffer* bind = bindPoseOf(rigOf(p, S::Rig));
  // Without both the input and the bind pose no output is created at all.
  if (!in || !bind) return;
  TransformBuffer* b = createBuffer(p, S::Out, in->getNumChannels());
  if (!b) return;
  copyChannels(*b, *in);
  // Must follow the copy, since the used flags it brings over decide which channels are filled.
  fillUnusedChannelsFromBindPose(bind, b);
}

// Whole-buffer copy with the output's channel count taken from `count`.
void cacheBuffer(TaskParameters* p, u32 out, const TransformBuffer& from, u32 count) {
  if (TransformBuffer* b = createBuffer(p, out, count)) copyChannels(*b, from);
}

}  // namespace

void TaskBufferLastFramesTransformBuffer(TaskParameters* p) { bufferLastFrames(p); }
void TaskBufferLastFramesTrajectoryDeltaAndTransformBuffer(TaskParameters* p) { bufferLastFrames(p); }
void TaskBufferLastFramesTransformsZeroTrajectory(TaskParameters* p) {
  TransformBuffer* b = bufferLastFrames(p);
  // Channel 0 holds the trajectory in this task, so resetting it leaves the other channels as
  // buffered. An empty buffer has no channel to reset.
  if (b && b->getNumChannels()) setIdentity(*b, 0);
}

void TaskGetBindPoseTransforms(TaskParameters* p) {
  if (const AnimRigDef* rig = rigOf(p, 0)) bindPoseOutput(p, 1, *rig);
}

void TaskApplyBindPoseTransforms(TaskParameters* p) { applyBindPose(p); }
void TaskApplyBindPoseTrajectoryDeltaAndTransforms(TaskParameters* p) { applyBindPose(p); }

void TaskFilterTransforms(TaskParameters* p) { filter(p, 0, 1, 2); }

void TaskFilterTrajectoryDeltaAndTransforms(TaskParameters* p) {
  const TransformBuffer* from = bufferOf(p, 1);
  TransformBuffer* b = filter(p, 1, 2, 0);
  const AnimRigDef* rig = rigOf(p, 3);
  // A non-null b also proves that from is non-null, because filter returns null without its input.
  if (!b || !b->getNumChannels()) return;
  const bool trajectoryListed = rig && listed(channelList(p, 2), rig->getTrajectoryBoneIndex());
  // Channel 0 follows the rig's trajectory bone, not index 0 in the list. With trajectory bone 3
  // and list {0, 5}, filter clears bits 0 and 5, and bit 0 is set again here while 5 stays clear.
  // Without a rig the trajectory counts as not listed.
  if (!trajectoryListed && from->getUsedFlags()->isBitSet(0)) {
    b->getUsedFlags()->setBit(0);
    // filter cleared the full flag for a list with entries, so it is worked out again from the
    // restored bits.
    b->calculateFullFlag();
    return;
  }
  // A trajectory that was filtered out, or unused on input, reads as no movement and is marked
  // unused.
  setIdentity(*b, 0);
  b->getUsedFlags()->clearBit(0);
  b->setFullFlag(false);
}

void TaskFilterTrajectoryDelta(TaskParameters* p) {
  auto* in = inputAs<AttribDataTrajectoryDeltaTransform>(p, 1, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  if (!in) return;
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, 0));
  if (!out) return;
  const AnimRigDef* rig = rigOf(p, 3);
  const bool trajectoryListed = rig && listed(channelList(p, 2), rig->getTrajectoryBoneIndex());
  // A delta already filtered upstream stays filtered, whatever the list says.
  if (trajectoryListed || in->m_filteredOut) {
    // Identity rotation, with w last.
    out->m_deltaAtt = {0, 0, 0, 1};
    out->m_deltaPos = {0, 0, 0, 0};
    out->m_filteredOut = 1;
  } else {
    out->m_deltaAtt = in->m_deltaAtt;
    out->m_deltaPos = in->m_deltaPos;
    out->m_filteredOut = 0;
  }
}

// The network node's markers: each says its stage has run this frame.
void TaskNetworkUpdateCharacterController(TaskParameters* p) { Task::createBoolOutputAttrib(p, 0, true); }
void TaskNetworkUpdatePhysics(TaskParameters* p) { Task::createBoolOutputAttrib(p, 0, true); }
void TaskNetworkUpdateRoot(TaskParameters* p) { Task::createBoolOutputAttrib(p, 0, true); }

void TaskNetworkMergePhysicsRigTransformBuffers(TaskParameters* p) {
  using S = TaskSlots::MergePhysicsRig;
  const TransformBuffer* bind = bindPoseOf(rigOf(p, S::Rig));
  if (!bind) return;
  const u32 n = bind->getNumChannels();
  TransformBuffer* out = createBuffer(p, S::Out, n);
  if (!out) return;
  copyChannels(*out, *bind);
  BitArray* used = out->getUsedFlags();
  // The copied values stay but their bits do not: a channel that no pair supplies holds the bind
  // pose and is reported unused.
  used->clearAll();
  const u32 pairs = S::numPairs(p->m_numParameters);
  // Pairs are applied in slot order, so where two supply the same channel the later one wins.
  for (u32 k = 0; k < pairs; ++k) {
    const TransformBuffer* in = bufferOf(p, S::FirstPair + 2 * k);
    auto* mask = inputAs<AttribDataBoolArray>(p, S::FirstPair + 2 * k + 1, ATTRIB_TYPE_BOOL_ARRAY);
    if (!in || !mask) continue;
    // The loop is bounded by the shortest of output, input and mask: 60 output channels, 50 in the
    // input and 40 mask bytes give 40.
    u32 m = in->getNumChannels() < n ? in->getNumChannels() : n;
    if (mask->m_numValues < m) m = mask->m_numValues;
    for (u32 c = 0; c < m; ++c) {
      // A mask byte selects its channel only when it is exactly 1; other non-zero values do not.
      if (!in->getUsedFlags()->isBitSet(c) || mask->m_values[c] != 1) continue;
      *out->getPosQuatChannelPos(c) = *in->getPosQuatChannelPos(c);
      *out->getPosQuatChannelQuat(c) = *in->getPosQuatChannelQuat(c);
      used->setBit(c);
    }
  }
  out->calculateFullFlag();
}

// Stores this frame's state for use as history. The three parts are independent, and a part whose
// input is missing creates no output.
void TaskDeadBlendCacheState(TaskParameters* p) {
  using S = TaskSlots::DeadBlendCacheState;
  if (const TransformBuffer* now = bufferOf(p, S::Transforms)) {
    const TransformBuffer* older = bufferOf(p, S::TransformsB);
    // The older frame comes from the second history slot, then the first, then the current frame.
    // In the last case both cached frames are equal, so their difference shows no motion.
    if (!older) older = bufferOf(p, S::TransformsA);
    // The count comes from the current buffer, so both cached frames have the same number of
    // channels even if the older one differed.
    cacheBuffer(p, S::OutTransformsTMinusTwo, older ? *older : *now, now->getNumChannels());
    cacheBuffer(p, S::OutTransformsTMinusOne, *now, now->getNumChannels());
  }
  if (auto* in = inputAs<AttribDataTrajectoryDeltaTransform>(p, S::TrajectoryDelta,
                                                            ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM)) {
    if (auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(
            Task::createTrajectoryDeltaOutputAttrib(p, S::OutTrajectoryDeltaTMinusOne))) {
      out->m_deltaAtt = in->m_deltaAtt;
      out->m_deltaPos = in->m_deltaPos;
      // The filtered state travels with the delta, so an identity left by filtering can still be
      // told from a real one.
      out->m_filteredOut = in->m_filteredOut;
    }
  }
  if (auto* in = inputAs<AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS)) {
    if (auto* out = static_cast<AttribDataUpdatePlaybackPos*>(
            Task::createUpdatePlaybackPosOutputAttrib(p, S::OutUpdateTimeTMinusOne))) {
      out->m_isFraction = in->m_isFraction;
      out->m_isAbsolute = in->m_isAbsolute;
      out->m_value = in->m_value;
    }
  }
}

}  // namespace KR
