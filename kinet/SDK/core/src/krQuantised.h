#pragma once
// Pieces shared by the quantised formats: channel lists, record checks, the list walk that maps
// animation channels to rig channels, and the sampler's tail.
#include <cmath>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krAnimSource.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRigToAnimMap.h"
#include "krVec4.h"

namespace KR::quantised {

struct Triple {
  f32 x, y, z;
};

// A channel list for `count` channels: entry 0 unread, ceil(count / 4) groups of indices below
// `numSets`, then an index at or above it.
inline bool checkChannelList(BlobCheck& c, u64 list, u32 count, u32 numSets, const char* what) {
  if (count == 0) return true;
  const u64 groups = (u64(count) + 3) / 4;
  const u64 entries = 1 + 4 * groups + 1;
  if (!c.array(list, entries, 2, 2, what) || !c.readOnly(list, 2 * entries, what)) return false;
  for (u64 i = 1; i <= 4 * groups; ++i)
    if (c.read<u16>(list + 2 * i) >= numSets) return c.fail("%s names channel %u of %u", what, c.read<u16>(list + 2 * i), numSets);
  if (c.read<u16>(list + 2 * (4 * groups + 1)) < numSets) return c.fail("%s does not end after its channels", what);
  return true;
}

// Record indices at bytes first .. first + 2 of `count` infos of `stride` bytes.
inline bool checkRecordIndices(BlobCheck& c, u64 infos, u32 count, u32 stride, u32 first, u32 numRecords,
                               const char* what) {
  for (u32 j = 0; j < count; ++j)
    for (u32 a = 0; a < 3; ++a) {
      const u8 r = c.read<u8>(infos + u64(stride) * j + first + a);
      if (r >= numRecords) return c.fail("%s %u names record %u of %u", what, j, r, numRecords);
    }
  return true;
}

// Of three six-float axis records (x, y, z, then three more: nsa's addends and multipliers,
// qsa's minima and maxima), the first triple's x of rx, y of ry and z of rz in lanes 0 to 2 of
// `first` and the second triple's in `second`; lane 3 holds some other float of the records.
inline void recordTriples(const f32* rx, const f32* ry, const f32* rz, __m128& first, __m128& second) {
  first = _mm_blend_ps(_mm_blend_ps(_mm_loadu_ps(rx), _mm_loadu_ps(ry), 2), _mm_loadu_ps(rz), 4);
  const __m128 m = _mm_blend_ps(_mm_blend_ps(_mm_loadu_ps(rx + 2), _mm_loadu_ps(ry + 2), 4), _mm_loadu_ps(rz + 2), 8);
  second = _mm_shuffle_ps(m, m, _MM_SHUFFLE(0, 3, 2, 1));
}

struct ListTarget {
  const u16* animToRig;
  u32 numAnim;
  Vector4f* pos;
  Vector4f* att;
};

// Calls fn(j, rig channel) for the j-th listed channel, group by group while a group's first
// index is below the map's animation-channel count, for the valid lanes j < count only.
template <typename Fn>
inline void forEachListed(const u16* list, u32 count, const ListTarget& t, Fn&& fn) {
  if (!list) return;
  const u32 n = t.numAnim;
  for (u32 j = 0; j < count; j += 4) {
    const u16* a = list + 1 + j;
    if (a[0] >= n) return;
    if (count - j >= 4 && a[1] < n && a[2] < n && a[3] < n) {
      fn(j, u32(t.animToRig[a[0]]));
      fn(j + 1, u32(t.animToRig[a[1]]));
      fn(j + 2, u32(t.animToRig[a[2]]));
      fn(j + 3, u32(t.animToRig[a[3]]));
      continue;
    }
    for (u32 l = 0; l < 4 && j + l < count; ++l)
      if (a[l] < n) fn(j + l, u32(t.animToRig[a[l]]));
  }
}

// Four quaternions (2t / (1 + s), (1 - s) / (1 + s)), s = t.t, from their tan-quarter-angle
// vectors t, with the reciprocal refined from the processor's estimate.
template <typename F>
inline v4::QuatLanes<F> quatsFromTanQuarter(F tx, F ty, F tz) {
  using v4::F4;
  const F s = tx * tx + ty * ty + tz * tz;
  const F4 one = F4::Set1(1.0f);
  const F r = v4::reciprocal(one + s);
  const F two = F4::Set1(2.0f) * r;
  return {two * tx, two * ty, two * tz, (one - s) * r};
}

// Sampled orientations gathered four at a time: out = base * slerp(q0, q1, f), every quaternion
// given by its tan-quarter-angle vector, decoded four lanes at once with reciprocals refined from
// the processor's estimate; q1 is negated where the two keys' dot product is below 0.
struct OrientationBatch {
  // Per channel one 16-byte row per tan-quarter-angle vector (base, key 0, key 1) in lanes 0 to
  // 2, written with one store each so that the flush's loads take them straight from the store
  // buffer. The fourth float of a row is not read.
  alignas(16) f32 rows[3][4][4];
  Vector4f* out[4];
  u32 count = 0;
  v4::SlerpParameter fraction;
  explicit OrientationBatch(f32 f) : fraction(v4::F4::Set1(f)) {}
  void add(__m128 base, __m128 k0, __m128 k1, Vector4f* o) {
    const u32 c = count;  // read once: the vector stores may alias it
    _mm_store_ps(rows[0][c], base);
    _mm_store_ps(rows[1][c], k0);
    _mm_store_ps(rows[2][c], k1);
    out[c] = o;
    if (c == 3)
      run();
    else
      count = c + 1;
  }
  v4::Q4 quats(u32 kind) const {
    using v4::F4;
    F4 tx = F4::LoadU(rows[kind][0]), ty = F4::LoadU(rows[kind][1]), tz = F4::LoadU(rows[kind][2]),
       tw = F4::LoadU(rows[kind][3]);
    F4::Transpose(tx, ty, tz, tw);
    return quatsFromTanQuarter(tx, ty, tz);
  }
  [[gnu::always_inline]] v4::Q4 result() const {
    const v4::Q4 base = quats(0);
    const v4::Q4 q0 = quats(1);
    v4::Q4 q1 = quats(2);
    const v4::F4 d = v4::dot4(q0, q1);
    const v4::M4 m = d < v4::F4::Set1(0.0f);
    q1 = v4::flip(m, q1);
    return v4::mul(base, v4::fastSlerp(q0, q1, fraction, FlipSign(m, d)));
  }
  // Four gathered: straight to their outputs.
  __attribute__((noinline)) void run() {
    v4::store4(result(), out[0], out[1], out[2], out[3]);
    count = 0;
  }
  void flush() {
    if (!count) return;
    for (u32 k = count; k < 4; ++k)
      for (u32 kind = 0; kind < 3; ++kind) _mm_store_ps(rows[kind][k], _mm_setzero_ps());
    alignas(16) Vector4f res[4];
    v4::store4(result(), &res[0], &res[1], &res[2], &res[3]);
    for (u32 k = 0; k < count; ++k) *out[k] = res[k];
    count = 0;
  }
};

inline bool finishQuantised(TransformBuffer* out, const RigToAnimMap* map) {
  *out->getPosQuatChannelPos(0) = {0, 0, 0, 0};
  *out->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
  padTransformBufferToFour(out);
  copyMapBitsToUsedFlags(out, map);
  return out->isFull();
}

inline bool fits(u32 numSets, const RigToAnimMap* map, const TransformBuffer* out) {
  if (map->getNumAnimChannels() > numSets || map->getNumRigChannels() != out->getNumChannels()) {
    KNP_DEBUG_MSG("animation of %u channels and map of %u animation and %u rig channels do not fit an output of %u",
                  numSets, map->getNumAnimChannels(), map->getNumRigChannels(), out->getNumChannels());
    return false;
  }
  return true;
}

}  // namespace KR::quantised
