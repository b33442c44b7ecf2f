#pragma once
// The walk bundle the Corvane demos load: a three-bone rig (root, hips, spine) with its
// rig-to-animation map and a foot-event track, and a definition whose root is libCorvane's
// playback node "Walk" on the walk clip, beside a control parameter "Speed" and two named
// requests; the bundle's id/string table names the node that takes the walk. Also the bundle of
// a definition of the network node alone.
#include <vector>

#include "common/base/types.h"

namespace host {

inline constexpr u32 kWalkBones = 3;
inline constexpr u32 kWalkClipAnimId = 0x600;
inline constexpr u32 kWalkFootTrackId = 0x500;
inline constexpr u32 kWalkSetId = 0x7A00;

// A one-second loop of the two joints below the root, with a foot event at 0.25 and 0.75.
std::vector<u8> WalkClip();
std::vector<u8> WalkBundle();
std::vector<u8> NetworkNodeOnlyBundle();

}  // namespace host
