#pragma once
#include <cstring>
// Typed reads and copies shared by the core transform tasks: rigs, transform buffers, channel
// lists and whole-buffer copies. Channel indices taken from data are checked by the callers
// against the buffer they index.
#include "kinet/krAttribData.h"
#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"
#include "krTaskInputs.h"

namespace KR {
namespace taskio {

inline const AnimRigDef* rigOf(const TaskParameters* p, u32 index) {
  auto* a = inputAs<AttribDataRig>(p, index, ATTRIB_TYPE_RIG);
  return a ? a->m_rig : nullptr;
}
inline const TransformBuffer* bufferOf(const TaskParameters* p, u32 index) {
  auto* a = inputAs<AttribDataTransformBuffer>(p, index, ATTRIB_TYPE_TRANSFORM_BUFFER);
  return a && a->m_transformBuffer && a->m_transformBuffer->isPosQuat() ? a->m_transformBuffer : nullptr;
}
inline TransformBuffer* createBuffer(TaskParameters* p, u32 index, u32 numChannels) {
  auto* a = static_cast<AttribDataTransformBuffer*>(Task::createTransformBufferOutputAttrib(p, index, numChannels));
  return a ? a->m_transformBuffer : nullptr;
}
inline const TransformBuffer* bindPoseOf(const AnimRigDef* rig) {
  const AttribDataTransformBuffer* b = rig ? rig->getBindPose() : nullptr;
  return b && b->m_transformBuffer && b->m_transformBuffer->isPosQuat() ? b->m_transformBuffer : nullptr;
}

// Positions, orientations and used flags of `from` into `to` (the channels both have), full flag
// recomputed.
inline void copyChannels(TransformBuffer& to, const TransformBuffer& from) {
  const u32 n = to.getNumChannels() < from.getNumChannels() ? to.getNumChannels() : from.getNumChannels();
  if (n && to.isPosQuat() && from.isPosQuat()) {
    std::memcpy(to.getPosQuatChannelPos(0), from.getPosQuatChannelPos(0), sizeof(Vector4f) * n);
    std::memcpy(to.getPosQuatChannelQuat(0), from.getPosQuatChannelQuat(0), sizeof(Vector4f) * n);
  }
  BitArray* used = to.getUsedFlags();
  const BitArray* source = from.getUsedFlags();
  used->clearAll();
  // Whole words of channels at once (the first channel of a word is its highest bit), then the
  // channels of a last partial word one by one.
  const u32 words = n / 32;
  for (u32 w = 0; w < words && w < used->m_numWords && w < source->m_numWords; ++w) used->m_data[w] = source->m_data[w];
  for (u32 i = 32 * words; i < n; ++i)
    if (source->isBitSet(i)) used->setBit(i);
  to.calculateFullFlag();
}

inline void setIdentity(TransformBuffer& b, u32 channel) {
  *b.getPosQuatChannelPos(channel) = {0, 0, 0, 0};
  *b.getPosQuatChannelQuat(channel) = {0, 0, 0, 1};
}

inline const AttribDataUIntArray* channelList(const TaskParameters* p, u32 index) {
  return inputAs<AttribDataUIntArray>(p, index, ATTRIB_TYPE_UINT_ARRAY);
}
inline bool listed(const AttribDataUIntArray* list, u32 channel) {
  for (u32 i = 0; list && i < list->m_numValues; ++i)
    if (list->m_values[i] == channel) return true;
  return false;
}

}  // namespace taskio
}  // namespace KR
