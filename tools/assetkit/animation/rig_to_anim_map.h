#pragma once
// Writer of the rig-to-animation map (asset type 7) from a readable list of channel pairs. The
// layout is the runtime's (offsets from the map's start): header {u32 entry count, u32 rig-channel
// count, u64 entries, u64 animation-to-rig table, u64 rig-channel bits}, then the entries
// {u16 rig, u16 animation}, the table {u16 count, u16 rig channel per animation channel} and the
// bit array {u32 bits, u32 words, words; channel i at bit 31 - i mod 32 of word i / 32}.
#include <vector>

#include "common/base/types.h"

namespace assetkit::animation {

struct ChannelPair {
  u16 rigChannel;
  u16 animChannel;
};

struct RigToAnimMapDesc {
  u32 numRigChannels = 0;
  std::vector<ChannelPair> pairs;  // written in the order given (the runtime wants them ascending)
  u32 numAnimChannels = 0;         // 0: one past the highest animation channel of the pairs
  // Animation channels without a pair map to this rig channel in the animation-to-rig table.
  u16 unmappedRigChannel = 0;
};

std::vector<u8> RigToAnimMap(const RigToAnimMapDesc& desc);

// Rig channel i driven by animation channel i - 1 for i = 1 .. n - 1 (channel 0, the trajectory,
// is not in the clip): the map of a clip that animates every joint of an n-joint rig.
RigToAnimMapDesc IdentityMapDesc(u32 numRigChannels);

}  // namespace assetkit::animation
