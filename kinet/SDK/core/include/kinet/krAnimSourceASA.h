#pragma once
// The keyframe formats "asa" and "mba": every channel stores nothing (it keeps its channel
// set's default) or one full-precision key per frame of a frame section. Offsets are bytes from
// the start of the structure named; "aligned" rounds up to a multiple of 16.
//
// Block, behind the common header of krAnimSource.h:
//   0x30 u32 frame-section count S (at least 1)    0x38 frame-section pointer array
//   0x40 frame-section info array                   0x48 u32 channel-set count C
//   0x50 channel-set array                          0x58 trajectory source (0: none)
//   0x60 channel-name table (0: none)
// Behind the 0x68-byte header, each part aligned: S info records (asa 12 bytes {start frame,
// byte size, unread}, mba 8 bytes {start frame, byte size}; start frames ascend from 0); the S
// frame-section pointers; C channel sets of 32 bytes {default position, default orientation};
// the S frame sections; the trajectory source.
//
// asa frame section: 0x00 u32 channel-section count K, 0x10 pointer array (K pointers, aligned
// at 0x18); the channel sections follow, the first aligned behind the pointers, each next one
// aligned behind the previous start plus its size. The next frame section starts aligned at
// this one's start plus its info size.
// asa channel section: 0x00 u32 byte size, 0x0C u32 channel count N, 0x10 u32 first map entry F
// (channel j is map entry F + j), 0x18 key-header pairs (aligned at 0x20).
// mba frame section: 0x00 u32 channel count N (= C), 0x08 key-header pairs (at 0x10); the next
// frame section starts aligned behind this one's last key array.
// Key-header pair: orientation header then position header, 16 bytes each {u32 key count, pad,
// key pointer}; the keys follow the pairs, per channel the orientation keys then the position
// keys (16 bytes per key), each array aligned. A channel's keys are indexed by the frame within
// its section.
// Trajectory source: 0x08 sample function, 0x20 f32 frequency, 0x30 default position, 0x40
// default orientation, 0x50 orientation key header, 0x60 position key header; keys from 0x70,
// indexed by the absolute frame.
//
// Stored form (what dislocate leaves): every pointer an offset from the structure that holds it
// (frame-section pointers from the block, channel-section pointers from their frame section,
// key-header pairs from their section, key pointers from their own header), 0 where absent; the
// function-table pointer, the located flag, the trajectory sample function and the fourth float
// of the trajectory's default position 0. The check refuses any other stored layout.
#include "kinet/krAnimSource.h"

namespace KR {

struct AnimSourceASA {
  static bool validate(const void* block, u64 size);
  static bool locate(void* block);
  static bool dislocate(void* block);
  static bool fits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out);
  static const AnimFunctionTable kFunctionTable;
};

struct AnimSourceMBA {
  static bool validate(const void* block, u64 size);
  static bool locate(void* block);
  static bool dislocate(void* block);
  static bool fits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out);
  static const AnimFunctionTable kFunctionTable;
};

// The trajectory sample function of both formats.
void sampleTrajectoryKeyframe(const TrajectorySourceBase* source, f32 time, Vector4f* att, Vector4f* pos);

}  // namespace KR
