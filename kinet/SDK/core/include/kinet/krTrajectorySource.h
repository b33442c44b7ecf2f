#pragma once
// Trajectory sources of the quantised formats: the trajectory channel's motion as one quantised
// key per frame over the whole clip. Offsets from the source start (16-byte aligned inside its
// animation):
//
//   nsa: 0x08 sample function; 0x20 f32 frequency; 0x24 u32 key count N; 0x28 position addend
//        (an unchanging position: the position itself, with the word at 0x34 as its fourth
//        float); 0x34 position multiplier; 0x40 orientation addend (unchanging: x, y, z, w to
//        0x4C); 0x4C orientation multiplier; 0x58 position keys, 0x60 orientation keys (offsets
//        from the source start, 0 when that part is unchanging).
//   qsa: 0x08 sample function; 0x20 f32 frequency; 0x24 u16 key count N; 0x26 u8 position kind
//        and 0x27 u8 orientation kind (0 unchanging, 1 sampled); 0x28 position multiplier
//        (unchanging: the position, fourth float 0); 0x34 position addend; 0x40 orientation
//        multiplier (unchanging: x, y, z, w to 0x4C); 0x4C orientation addend; 0x58 and 0x60 key
//        offsets as in nsa.
// Keys: a position is a u32 with x in bits 21-31, y in 10-20, z in 0-9, decoded q * m + a per
// axis; an orientation is three u16 (6 bytes, packed), decoded the same way into a tan-quarter
// angle vector t, whose quaternion is (2t / (1 + t.t), (1 - t.t) / (1 + t.t)). The sample at
// time t interpolates keys k and k + 1 of frame t * frequency; times are clamped to the keys
// (a NaN samples as 0), and the last key is reached as the end of the last interval.
#include "kinet/krAnimSource.h"

namespace KR {

class BlobCheck;

struct TrajectorySourceNSA {
  static constexpr u64 kSize = 0x68;
  // Checks a stored source at `offset` of the animation block; claims what locate rewrites.
  static bool validate(BlobCheck& check, u64 offset);
  static void locate(TrajectorySourceBase* source);
  static void dislocate(TrajectorySourceBase* source);
  static void sample(const TrajectorySourceBase* source, f32 time, Vector4f* att, Vector4f* pos);
};

struct TrajectorySourceQSA {
  static constexpr u64 kSize = 0x68;
  static bool validate(BlobCheck& check, u64 offset);
  static void locate(TrajectorySourceBase* source);
  static void dislocate(TrajectorySourceBase* source);
  static void sample(const TrajectorySourceBase* source, f32 time, Vector4f* att, Vector4f* pos);
};

// The tan-quarter-angle mapping shared by the quantised formats.
inline void quatFromTanQuarterAngle(f32 tx, f32 ty, f32 tz, Vector4f& out) {
  const f32 s = tx * tx + ty * ty + tz * tz;
  const f32 r = 1.0f / (1.0f + s);
  out = {2 * tx * r, 2 * ty * r, 2 * tz * r, (1 - s) * r};
}

}  // namespace KR
