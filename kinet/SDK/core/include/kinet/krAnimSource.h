#pragma once
// Animation sources: one compiled clip in one of the formats "asa", "mba", "nsa" and "qsa",
// located in place in the memory that holds it. After locate, the first word points to the
// format's function table, through which the runtime samples the clip without knowing its
// format.
//
// Common header (offsets from the block start; the block is 16-byte aligned):
//   0x00 function-table pointer: 0 stored, set by locate, cleared by dislocate
//   0x08 a 64-bit value that binding copies into the source-animation attribute
//   0x18 u8 format type byte (asa 1, mba 0, nsa 2, qsa 3)
//   0x19 u8 located flag: set by the animation manager, cleared by dislocate
//   0x28 f32 duration in seconds; 0x2C f32 sample frequency in frames per second
// Everything behind 0x2C belongs to the format (see each format's header).
#include "kinet/krTransformBuffer.h"
#include "kinet/krTypes.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

class IdStringTable;
class RigToAnimMap;
struct AttribDataRig;
struct AnimSourceBase;
struct TrajectorySourceBase;

// Slot 0: fills `out` for `time`; returns the output's full flag. numChannels 0 samples every
// channel of the map; otherwise `channels` lists rig channels in the map's order.
using AnimSampleTransformsFn = bool (*)(const AnimSourceBase* source, f32 time, const AttribDataRig* rig,
                                        const RigToAnimMap* map, u32 numChannels, const u16* channels,
                                        TransformBuffer* out, KNP::MemoryAllocator* tempAllocator);
// Slot 1: one rig channel's position and orientation; no used flag is touched.
using AnimSampleChannelFn = void (*)(const AnimSourceBase* source, f32 time, u32 rigChannel, u64 unused,
                                     const RigToAnimMap* map, Vector4f* pos, Vector4f* att);
using AnimDurationFn = f32 (*)(const AnimSourceBase* source);
using AnimChannelSetCountFn = u32 (*)(const AnimSourceBase* source);
using AnimTrajectorySourceFn = const TrajectorySourceBase* (*)(const AnimSourceBase* source);
using AnimChannelNameTableFn = const IdStringTable* (*)(const AnimSourceBase* source);

struct AnimFunctionTable {
  AnimSampleTransformsFn sampleTransforms;
  AnimSampleChannelFn sampleChannel;
  AnimDurationFn getDuration;
  AnimChannelSetCountFn getNumChannelSets;
  AnimTrajectorySourceFn getTrajectorySource;
  AnimChannelNameTableFn getChannelNameTable;
};

struct AnimSourceBase {
  const AnimFunctionTable* m_functionTable;
  u64 m_attribValue;
  u8 m_pad0[8];
  u8 m_formatType;
  u8 m_located;
  u8 m_pad1[14];
  f32 m_duration;
  f32 m_sampleFrequency;
};
static_assert(sizeof(AnimSourceBase) == 0x30);

// Trajectory sample: orientation and position of the trajectory channel at `time`.
using TrajectorySampleFn = void (*)(const TrajectorySourceBase* source, f32 time, Vector4f* att, Vector4f* pos);
struct TrajectorySourceBase {
  u64 m_unread;
  TrajectorySampleFn m_sample;  // 0x08: set by locate, cleared by dislocate
};

enum AnimFormatType : u8 { ANIM_FORMAT_MBA = 0, ANIM_FORMAT_ASA = 1, ANIM_FORMAT_NSA = 2, ANIM_FORMAT_QSA = 3 };

// Sized check of a stored block before it is located: 16-byte alignment, every offset, count,
// key, list and bit-packed row inside `size` bytes, finite duration and frequencies. Refusals
// print one diagnostic line; nothing is written. Unknown format: false.
bool validateAnimSource(u8 formatType, const void* block, u64 size);
// Locate and dislocate by format type byte (the format entries hold the same functions).
bool locateAnimSource(u8 formatType, void* block);
bool dislocateAnimSource(u8 formatType, void* block);

// Whether a located source, its map, the output buffer and (QSA) the rig fit each other's
// channel counts, so that sampling stays inside all of them. Logs one line when they do not.
bool animSourceFits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out,
                    const AttribDataRig* rig);

// Channels n .. round4(n) - 1 get position (0, 0, 0, 0) and orientation (0, 0, 0, 1); the used
// flags are untouched.
void padTransformBufferToFour(TransformBuffer* buffer);

// The end of every sampler: channel 0 at position zero and identity orientation, padding, channel
// 0 marked used, the full flag recomputed and returned.
bool finishSampledBuffer(TransformBuffer* out);

// Sampling times are clamped to [0, duration]; a NaN samples as 0.
inline f32 clampSampleTime(f32 t, f32 duration) {
  if (!(t > 0)) return 0;
  return t < duration ? t : duration;
}

// The "missing source" pose: channel 0 identity, padding, the map's rig-channel bits as used
// flags with channel 0 set, full flag recomputed.
void setMissingSourcePose(TransformBuffer* out, const RigToAnimMap* map);

// Copies the map's rig-channel bits into the output's used flags, sets channel 0 and recomputes
// the full flag (the tail of the quantised formats).
void copyMapBitsToUsedFlags(TransformBuffer* out, const RigToAnimMap* map);

}  // namespace KR
