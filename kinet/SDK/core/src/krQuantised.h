#pragma once
// Pieces shared by the quantised formats: channel lists, record checks, the list walk that maps
// animation channels to rig channels, and the sampler's tail.
#include <cmath>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krAnimSource.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRigToAnimMap.h"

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
  for (u32 j = 0; j < count; ++j) {
    const u16 a = list[1 + j];
    if ((j & 3) == 0 && a >= t.numAnim) return;
    if (a >= t.numAnim) continue;
    fn(j, u32(t.animToRig[a]));
  }
}

// base * slerp(q0, q1, f), q1 flipped onto q0's hemisphere.
inline Vector4f baseTimesSlerp(const Vector4f& base, const Vector4f& a, const Vector4f& b, f32 fraction) {
  const KNP::Quat q0{a.x, a.y, a.z, a.w};
  KNP::Quat q1{b.x, b.y, b.z, b.w};
  const f32 d = q0.dot(q1);
  if (d < 0) q1 = q1.negated();
  KNP::Quat r;
  KNP::Quat::fastSlerp(r, q0, q1, fraction, std::fabs(d));
  const KNP::Quat out = KNP::Quat::product({base.x, base.y, base.z, base.w}, r);
  return {out.x, out.y, out.z, out.w};
}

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
