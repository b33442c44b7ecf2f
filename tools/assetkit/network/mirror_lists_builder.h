#pragma once
// Readable mirror descriptions for the mirrored-mapping writer: the mirror axis (the mapping's
// leading word), left/right channel pairs (list A), channels that mirror onto themselves with
// their orientation offsets (lists B and C) and the event and track id pairs.
//
// List A record (48 bytes): u32 left, u32 right, 8 zero bytes, the left channel's orientation
// offset, the right channel's (x, y, z, w each). The writer derives the right offset from the
// left one as reflect(conjugate(left)), so that mirroring twice gives the pose back.
// List B record (16 bytes): an orientation offset; list C: its channel.
#include <vector>

#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/transit_builder.h"

namespace assetkit::network {

struct MirrorChannelPairDesc {
  u32 left = 0;
  u32 right = 0;
  Vec4 leftOffset = kIdentityQuat;
};
struct MirrorChannelOffsetDesc {
  u32 channel = 0;
  Vec4 offset = kIdentityQuat;  // should be a rotation about an axis in the mirror plane
};
struct MirrorDesc {
  u32 axis = 0;  // 0 X, 1 Y, 2 Z
  std::vector<MirrorChannelPairDesc> pairs;
  std::vector<MirrorChannelOffsetDesc> selfOffsets;
  std::vector<std::pair<u32, u32>> eventPairs;
  std::vector<std::pair<u32, u32>> trackPairs;
};

// The orientation reflected about `axis`: the two components other than the axis negated.
Vec4 ReflectOrientation(Vec4 q, u32 axis);
// The mapping description with lists A to C filled from `desc`.
MirroredMappingDesc MirrorMappingDesc(const MirrorDesc& desc);
inline AttribDesc MirrorMapping(const MirrorDesc& desc, u16 refCount = kPermanent) {
  return MirroredMapping(MirrorMappingDesc(desc), refCount);
}

}  // namespace assetkit::network
