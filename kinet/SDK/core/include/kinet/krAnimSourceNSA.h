#pragma once
// The fixed-width quantised format "nsa". Offsets are bytes from the start of the structure
// named; "aligned 4" rounds up to a multiple of 4.
//
// Block, behind the common header of krAnimSource.h (header 0xC8 bytes):
//   0x30 u32 channel-set count   0x34 u32 frame-section count S   0x38 u32 channel-section count C
//   0x40 channel list of the unchanging positions      0x48 ... of the unchanging orientations
//   0x50 C pointers to the sampled-position lists      0x58 C pointers to the sampled-orientation lists
//   0x60 3 f32 position base addend                    0x6C 3 f32 position base multiplier
//   0x78 u32 position record count                     0x7C u32 orientation record count
//   0x80 position records (24 bytes: addend x, y, z, multiplier x, y, z)   0x88 orientation records
//   0x90 unchanging-channel block                      0xA0 S + 1 u32 section boundaries (frames)
//   0xA8 S u32, not read by sampling                   0xB0 S x C pointers to channel-section data
//   0xB8 trajectory source (krTrajectorySource.h)      0xC0 channel-name table
// Every pointer is stored as an offset from the block start, those inside the 0x50, 0x58 and
// 0xB0 arrays too; 0 where absent. The 0x50, 0x58, 0x80, 0x88, 0xA0, 0xA8 and 0xB0 parts exist
// only when S x C > 0.
//
// Channel list: u16 entries; entry 0 is not read; from entry 1 animation channels in groups of
// four, processed while a group's first index is below the map's animation-channel count; the
// j-th listed channel owns value j of its kind. A list holds ceil(count / 4) groups of channel
// indices below the channel-set count, then an index at or above it.
//
// Unchanging block (0x48 bytes, then its values): 0x00 u32 P, 0x04 u32 Q, 0x08 position addend,
// 0x14 position multiplier, 0x20 orientation addend, 0x2C orientation multiplier (3 f32 each),
// 0x38 position values (P x 3 u16), 0x40 orientation values (Q x 3 u16), offsets from the block's
// own start (0 when the count is 0).
// Channel-section data (0x30 bytes, then its arrays): 0x00 u32 frame count F, 0x04 u32 n sampled
// positions, 0x08 u32 m sampled orientations, 0x10 position keys (F rows of n u32), 0x18 position
// infos (6 bytes per channel, n rounded up to 4), 0x20 orientation keys (F rows of m x 3 u16, each
// row aligned 4), 0x28 orientation infos (6 x m rounded up to 4); offsets from the data's start,
// 0 for a kind of count 0.
// Channel info: bytes 0-2 the 8-bit base (x, y, z), bytes 3-5 the record index of each axis. The
// position base is b * base multiplier + base addend; the orientation base is the quaternion of
// the tan-quarter-angle vector b * 2/255 - 1. A sampled position is (q0 + (q1 - q0) f) * multiplier
// + addend + base per axis on the integer keys of two frames; a sampled orientation is base *
// slerp(q0, q1, f) of the two frames' decoded keys.
#include "kinet/krAnimSource.h"

namespace KR {

struct AnimSourceNSA {
  static constexpr u64 kHeaderSize = 0xC8;
  static bool validate(const void* block, u64 size);
  static bool locate(void* block);
  static bool dislocate(void* block);
  static bool fits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out);
  static const AnimFunctionTable kFunctionTable;
};

}  // namespace KR
