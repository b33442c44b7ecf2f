/*
 * Routes the checks and relocation of an animation block to the code of its format and holds the
 * buffer steps that the samplers share. A stored block is validated first, then located in place,
 * and dislocated to return it to its stored form. Before sampling, animSourceFits compares source,
 * map and output; when that fails, callers write the missing-source pose. Each path through the
 * buffer helpers leaves channel 0 at identity, the padding filled and the used and full flags in
 * agreement.
 */
#include "kinet/krAnimSource.h"

#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krAnimSourceASA.h"
#include "kinet/krAnimSourceNSA.h"
#include "kinet/krAnimSourceQSA.h"
#include "kinet/krRigToAnimMap.h"

namespace KR {

// The format comes from the caller, and an unknown one is refused with a message; the locate and
// dislocate switches refuse it silently.
bool validateAnimSource(u8 formatType, const void* block, u64 size) {
  switch (formatType) {
    case ANIM_FORMAT_ASA: return AnimSourceASA::validate(block, size);
    case ANIM_FORMAT_MBA: return AnimSourceMBA::validate(block, size);
    case ANIM_FORMAT_NSA: return AnimSourceNSA::validate(block, size);
    case ANIM_FORMAT_QSA: return AnimSourceQSA::validate(block, size);
    default: KNP_DEBUG_MSG("animation format %u is not registered", formatType); return false;
  }
}

bool locateAnimSource(u8 formatType, void* block) {
  switch (formatType) {
    case ANIM_FORMAT_ASA: return AnimSourceASA::locate(block);
    case ANIM_FORMAT_MBA: return AnimSourceMBA::locate(block);
    case ANIM_FORMAT_NSA: return AnimSourceNSA::locate(block);
    case ANIM_FORMAT_QSA: return AnimSourceQSA::locate(block);
    default: return false;
  }
}

bool dislocateAnimSource(u8 formatType, void* block) {
  switch (formatType) {
    case ANIM_FORMAT_ASA: return AnimSourceASA::dislocate(block);
    case ANIM_FORMAT_MBA: return AnimSourceMBA::dislocate(block);
    case ANIM_FORMAT_NSA: return AnimSourceNSA::dislocate(block);
    case ANIM_FORMAT_QSA: return AnimSourceQSA::dislocate(block);
    default: return false;
  }
}

bool animSourceFits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out,
                    const AttribDataRig* rig) {
  if (!source || !map || !out) return false;
  // Channel 0 is written on each path, as a position and an orientation, so an output without
  // either cannot be used.
  if (out->getNumChannels() == 0 || !out->isPosQuat()) {
    KNP_DEBUG_MSG("the output of a sampled animation needs channel 0 and a position and orientation");
    return false;
  }
  switch (source->m_formatType) {
    case ANIM_FORMAT_ASA: return AnimSourceASA::fits(source, map, out);
    case ANIM_FORMAT_MBA: return AnimSourceMBA::fits(source, map, out);
    case ANIM_FORMAT_NSA: return AnimSourceNSA::fits(source, map, out);
    case ANIM_FORMAT_QSA: return AnimSourceQSA::fits(source, map, out, rig);
    default: return false;
  }
}

void padTransformBufferToFour(TransformBuffer* buffer) {
  const u32 n = buffer->getNumChannels();
  // Rounds up to a multiple of four: 5 channels give 8, so 5, 6 and 7 become identity, while 8
  // stays 8 and nothing is written.
  const u32 m = (n + 3) & ~3u;
  for (u32 i = n; i < m; ++i) {
    *buffer->getPosQuatChannelPos(i) = {0, 0, 0, 0};
    *buffer->getPosQuatChannelQuat(i) = {0, 0, 0, 1};
  }
}

bool finishSampledBuffer(TransformBuffer* out) {
  *out->getPosQuatChannelPos(0) = {0, 0, 0, 0};
  *out->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
  padTransformBufferToFour(out);
  out->getUsedFlags()->setBit(0);
  out->calculateFullFlag();
  return out->isFull();
}

void copyMapBitsToUsedFlags(TransformBuffer* out, const RigToAnimMap* map) {
  BitArray* used = out->getUsedFlags();
  const BitArray* bits = map->getRigChannelBits();
  // Only the words both arrays have are copied; the clear below leaves any further output words at
  // zero.
  const u32 words = used->m_numWords < bits->m_numWords ? used->m_numWords : bits->m_numWords;
  used->clearAll();
  std::memcpy(used->m_data, bits->m_data, 4 * size_t(words));
  // Set even if the map has no channel 0, and before the full flag is computed from the bits.
  used->setBit(0);
  out->calculateFullFlag();
}

void setMissingSourcePose(TransformBuffer* out, const RigToAnimMap* map) {
  if (!out || out->getNumChannels() == 0) return;
  *out->getPosQuatChannelPos(0) = {0, 0, 0, 0};
  *out->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
  padTransformBufferToFour(out);
  if (map) {
    copyMapBitsToUsedFlags(out, map);
  } else {
    out->getUsedFlags()->clearAll();
    out->getUsedFlags()->setBit(0);
    out->calculateFullFlag();
  }
}

}  // namespace KR
