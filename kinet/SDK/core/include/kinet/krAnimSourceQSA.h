#pragma once
// The quantised format "qsa". Offsets are bytes from the start of the structure named; "aligned
// 4" rounds up to a multiple of 4.
//
// Block, behind the common header of krAnimSource.h (header 0x98 bytes):
//   0x30 u32 channel-set count   0x34 u32 frame-section count S (0: only unchanging channels)
//   0x38 u8 start from the rig   0x39 u8 hierarchy conversion   0x3A u8 with 0x38: 0 bind pose,
//        else identity
//   0x40 .. 0x68 channel lists: unchanging, sampled and spline positions and orientations (in
//        that order, positions first), one per kind for the whole clip (krAnimSourceNSA.h gives
//        the list form); a kind's count in a frame section is how many of its channels it holds
//   0x70 S records {u32 start frame, u32 unread}   0x78 unchanging-channel block
//   0x80 S frame-section pointers                   0x88 trajectory source   0x90 channel-name table
// Every pointer is stored as an offset from the block start, those in the 0x80 array too.
//
// Unchanging block: 0x18 u16 P, 0x1A u16 Q, 0x1C position minimum, 0x28 maximum, 0x34
// orientation minimum, 0x40 maximum (3 f32 each), 0x50 and 0x58 value pointers (0 stored, set by
// locate); values from 0x60: P x 3 u16 positions, then aligned 4 Q x 3 u16 orientations. A value
// decodes to v * ((max - min) / 65535) + min per axis (orientations: a tan-quarter-angle vector).
//
// Frame section (16-byte aligned, 0xE0-byte header): 0x04 u16 start frame, 0x06 u16 frame count
// F, 0x08 A sampled positions, 0x0A B sampled orientations, 0x0C K knots, 0x0E C spline
// positions, 0x10 D spline orientations, 0x12 bytes per frame of the sampled positions, 0x14 of
// the sampled orientations, 0x16 bytes per control point of the spline positions, 0x18 and 0x1A
// bytes per knot of the two spline-orientation arrays, 0x1E .. 0x26 record counts GA .. GE (u16
// each), 0x28 section position minimum, 0x34 maximum; 0x58 .. 0xD8 the 17 array pointers, set by
// locate from the counts and 0 when stored. The arrays follow from 0xE0, each aligned 4: sampled
// positions {GA records, 9 x A4 infos, F rows}; sampled orientations {GB, infos, F rows}; K u16
// knots (absolute frames, ascending); spline positions {GC, infos, 3K - 2 rows}; spline
// orientations {GD, infos, K key rows, K tangent rows, GE, tangent infos}; 0xD8 is the end.
// A record is six f32 (minimum x, y, z, maximum x, y, z). A channel info is 9 bytes: bit widths
// (1 to 17), 8-bit base, record index, for x, y and z. Bit-packed rows hold each channel's x, y
// and z in list order, no gaps; a component at bit c is the 24-bit little-endian value at byte
// c / 8, shifted right by c mod 8, masked to its width n, and decodes to
// q * ((max - min) / (2^n - 1)) + min. Rows are at least 3 bytes longer than the start byte of
// their last component.
//
// The forms this runtime and its writer agree on:
// - Position base: b * (section max - section min) / 255 + section min; orientation base: the
//   quaternion of b * 2/255 - 1 (as in nsa).
// - Spline positions over interval j (knots j, j + 1, parameter u): rows j, K + j, 2K - 1 + j and
//   j + 1 are a cubic Bezier curve's control points, weighted (1-u)^3, 3u(1-u)^2, 3u^2(1-u), u^3,
//   then the channel base is added.
// - Spline orientations: a cubic Bezier curve in tan-quarter-angle space, relative to the key
//   infos' base. Over interval j with the cumulative weights c1, c2, c3: a and b are key rows j
//   and j + 1 (first array, key infos and records), ta and tb tangent rows j and j + 1 (second
//   array, tangent infos and records; their bases unused), all tan-quarter-angle vectors. With
//   V0 = a, V1 = a + ta, V2 = b - tb, V3 = b, per axis and in this order,
//   v = V0 + (V1 - V0) * c1 + (V2 - V1) * c2 + (V3 - V2) * c3, and the orientation is
//   base * quaternion(v), quaternion(t) = (2t / (1 + s), (1 - s) / (1 + s)), s = t.t. The writer
//   stores at each knot the key of conj(base) * q (taken with w >= 0) and as tangent the key
//   curve's slope per frame there times a third of the frames to the next knot (the last knot:
//   from the previous one); a channel that turns more than half a turn from a section's base it
//   writes sampled.
// - Hierarchy conversion (0x39 set): every channel that a sampled or spline orientation wrote
//   holds its orientation relative to the trajectory channel's frame; it becomes relative to its
//   rig parent: local = conj(model(parent)) * model(channel), where model of a written channel
//   is its decoded orientation, model of another channel is model(its parent) * its orientation,
//   and channel 0 and channels without a parent have the identity as model parent.
// - The uint16 at 0x1C and the section-level orientation fields are not used.
#include "kinet/krAnimSource.h"

namespace KR {

struct AnimSourceQSA {
  static constexpr u64 kHeaderSize = 0x98;
  static constexpr u64 kSectionHeaderSize = 0xE0;
  static bool validate(const void* block, u64 size);
  static bool locate(void* block);
  static bool dislocate(void* block);
  static bool fits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out,
                   const AttribDataRig* rig);
  static const AnimFunctionTable kFunctionTable;
};

}  // namespace KR
