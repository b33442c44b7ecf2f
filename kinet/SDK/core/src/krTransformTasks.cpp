// Core transform tasks that copy, filter and fill whole transform buffers: buffering of last
// frames, channel filtering and the rig's bind pose. Channel indices taken from data at or above
// the buffer's channel count are ignored.
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krRig.h"
#include "krTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

const AnimRigDef* rigOf(const TaskParameters* p, u32 index) {
  auto* a = inputAs<AttribDataRig>(p, index, ATTRIB_TYPE_RIG);
  return a ? a->m_rig : nullptr;
}
const TransformBuffer* bufferOf(const TaskParameters* p, u32 index) {
  auto* a = inputAs<AttribDataTransformBuffer>(p, index, ATTRIB_TYPE_TRANSFORM_BUFFER);
  return a ? a->m_transformBuffer : nullptr;
}
TransformBuffer* createBuffer(TaskParameters* p, u32 index, u32 numChannels) {
  auto* a = static_cast<AttribDataTransformBuffer*>(Task::createTransformBufferOutputAttrib(p, index, numChannels));
  return a ? a->m_transformBuffer : nullptr;
}

// Positions, orientations and used flags of `from` into `to` (channels both have).
void copyChannels(TransformBuffer& to, const TransformBuffer& from) {
  const u32 n = to.getNumChannels() < from.getNumChannels() ? to.getNumChannels() : from.getNumChannels();
  const bool poses = to.isPosQuat() && from.isPosQuat();
  BitArray* used = to.getUsedFlags();
  used->clearAll();
  for (u32 i = 0; i < n; ++i) {
    if (poses) {
      *to.getPosQuatChannelPos(i) = *from.getPosQuatChannelPos(i);
      *to.getPosQuatChannelQuat(i) = *from.getPosQuatChannelQuat(i);
    }
    if (from.getUsedFlags()->isBitSet(i)) used->setBit(i);
  }
  to.calculateFullFlag();
}

void identity(TransformBuffer& b, u32 channel) {
  *b.getPosQuatChannelPos(channel) = {0, 0, 0, 0};
  *b.getPosQuatChannelQuat(channel) = {0, 0, 0, 1};
}

// The rig's bind pose in every channel, all used.
TransformBuffer* bindPoseOutput(TaskParameters* p, u32 out, const AnimRigDef& rig) {
  const AttribDataTransformBuffer* bind = rig.getBindPose();
  if (!bind || !bind->m_transformBuffer) return nullptr;
  TransformBuffer* b = createBuffer(p, out, bind->m_transformBuffer->getNumChannels());
  if (!b) return nullptr;
  copyChannels(*b, *bind->m_transformBuffer);
  for (u32 i = 0; i < b->getNumChannels(); ++i) b->getUsedFlags()->setBit(i);
  b->calculateFullFlag();
  return b;
}

TransformBuffer* bufferLastFrames(TaskParameters* p) {
  if (const TransformBuffer* in = bufferOf(p, 0)) {
    TransformBuffer* b = createBuffer(p, 2, in->getNumChannels());
    if (b) copyChannels(*b, *in);
    return b;
  }
  const AnimRigDef* rig = rigOf(p, 1);
  return rig ? bindPoseOutput(p, 2, *rig) : nullptr;
}

const AttribDataUIntArray* channelList(const TaskParameters* p, u32 index) {
  return inputAs<AttribDataUIntArray>(p, index, ATTRIB_TYPE_UINT_ARRAY);
}
bool listed(const AttribDataUIntArray* list, u32 channel) {
  for (u32 i = 0; list && i < list->m_numValues; ++i)
    if (list->m_values[i] == channel) return true;
  return false;
}

// Copy with the listed channels unused; the full flag is cleared when the list is not empty.
TransformBuffer* filter(TaskParameters* p, u32 in, u32 list, u32 out) {
  const TransformBuffer* from = bufferOf(p, in);
  if (!from) return nullptr;
  TransformBuffer* b = createBuffer(p, out, from->getNumChannels());
  if (!b) return nullptr;
  copyChannels(*b, *from);
  const AttribDataUIntArray* l = channelList(p, list);
  for (u32 i = 0; l && i < l->m_numValues; ++i)
    if (l->m_values[i] < b->getNumChannels()) b->getUsedFlags()->clearBit(l->m_values[i]);
  if (l && l->m_numValues) b->setFullFlag(false);
  return b;
}

}  // namespace

void TaskBufferLastFramesTransformBuffer(TaskParameters* p) { bufferLastFrames(p); }
void TaskBufferLastFramesTrajectoryDeltaAndTransformBuffer(TaskParameters* p) { bufferLastFrames(p); }
void TaskBufferLastFramesTransformsZeroTrajectory(TaskParameters* p) {
  TransformBuffer* b = bufferLastFrames(p);
  if (b && b->getNumChannels() && b->isPosQuat()) identity(*b, 0);
}

void TaskGetBindPoseTransforms(TaskParameters* p) {
  if (const AnimRigDef* rig = rigOf(p, 0)) bindPoseOutput(p, 1, *rig);
}

void TaskFilterTransforms(TaskParameters* p) { filter(p, 0, 1, 2); }

void TaskFilterTrajectoryDeltaAndTransforms(TaskParameters* p) {
  const TransformBuffer* from = bufferOf(p, 1);
  TransformBuffer* b = filter(p, 1, 2, 0);
  const AnimRigDef* rig = rigOf(p, 3);
  if (!b || !b->getNumChannels() || !b->isPosQuat()) return;
  const bool trajectoryListed = rig && listed(channelList(p, 2), rig->getTrajectoryBoneIndex());
  if (!trajectoryListed && from->getUsedFlags()->isBitSet(0)) {
    b->getUsedFlags()->setBit(0);
    b->calculateFullFlag();
    return;
  }
  identity(*b, 0);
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
  if (trajectoryListed || in->m_filteredOut) {
    out->m_deltaAtt = {0, 0, 0, 1};
    out->m_deltaPos = {0, 0, 0, 0};
    out->m_filteredOut = 1;
  } else {
    out->m_deltaAtt = in->m_deltaAtt;
    out->m_deltaPos = in->m_deltaPos;
    out->m_filteredOut = 0;
  }
}

}  // namespace KR
