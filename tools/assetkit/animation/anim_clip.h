#pragma once
// Writers of the four animation-source formats ("asa", "mba", "nsa", "qsa") and their trajectory
// sources, from readable keyframes plus each format's tool choices. Each writer returns the stored
// block (pointer fields as dislocate leaves them, format byte at 0x18) and the values the format
// decodes to at every frame, so tests compare the runtime's samplers with the writer's own
// arithmetic. The layouts are computed here independently of the runtime's headers.
#include <functional>
#include <string>
#include <vector>

#include "common/base/types.h"

namespace assetkit::animation {

struct Vec4 {
  f32 x = 0, y = 0, z = 0, w = 0;
};

// One animation channel: one value per frame, or a single value for the whole clip.
struct ChannelKeys {
  std::vector<Vec4> positions;
  std::vector<Vec4> orientations;  // unit quaternions x, y, z, w
};

struct ClipDesc {
  f32 sampleFrequency = 30;
  u32 numFrames = 2;  // duration = (numFrames - 1) / sampleFrequency
  std::vector<ChannelKeys> channels;
  bool withTrajectory = false;
  ChannelKeys trajectory;  // per frame, or one value
  std::vector<std::string> channelNames;  // empty: no name table
  u64 attribValue = 0;                    // the word at 0x08
};

// What the format gives back, per animation channel and frame (and for the trajectory).
struct Decoded {
  std::vector<std::vector<Vec4>> positions;     // [channel][frame]
  std::vector<std::vector<Vec4>> orientations;  // [channel][frame]
  std::vector<Vec4> trajectoryPositions;        // [frame]
  std::vector<Vec4> trajectoryOrientations;
};

struct EncodedClip {
  std::vector<u8> bytes;
  Decoded decoded;
  // Where the format does not interpolate linearly between frames (qsa): the values at a
  // fractional frame position, every channel at once (positions and orientations by channel).
  std::function<void(f32 framePos, std::vector<Vec4>& positions, std::vector<Vec4>& orientations)> evaluate;
};

// asa: frame sections of `framesPerSection` frames (each sharing its last frame with the next),
// channel sections of at most `channelsPerSection` channels; animation channel e is map entry e
// (so the map must list every animation channel in order, as IdentityMapDesc does). Channels
// whose values never change store no keys.
struct AsaOptions {
  u32 framesPerSection = 32;
  u32 channelsPerSection = 16;
};
EncodedClip EncodeASA(const ClipDesc& clip, const AsaOptions& options = {});

struct MbaOptions {
  u32 framesPerSection = 32;
};
EncodedClip EncodeMBA(const ClipDesc& clip, const MbaOptions& options = {});

// nsa: unchanging channels as one 48-bit value, sampled ones as 32-bit positions (11/11/10 bits)
// and 48-bit orientations over per-channel quantisation records with 8-bit channel bases.
struct NsaOptions {
  u32 framesPerSection = 32;
  u32 channelsPerSection = 16;
};
EncodedClip EncodeNSA(const ClipDesc& clip, const NsaOptions& options = {});

// qsa: kinds per channel (unchanging when constant; sampled, or spline when `splines` is set),
// bit widths per component, knots every `knotSpacing` frames.
struct QsaOptions {
  u32 framesPerSection = 64;
  bool splines = false;
  u32 knotSpacing = 4;
  u32 positionBits = 14;     // 1 to 17
  u32 orientationBits = 15;  // 1 to 17
  bool startFromRig = false;
  bool startFromIdentity = false;
  // Hierarchy conversion: the parent of each rig channel (0xFFFFFFFF: none), for a clip whose
  // animation channel a drives rig channel a + 1 (IdentityMapDesc). Orientations that sampled
  // and spline kinds write are stored relative to the trajectory channel and converted back.
  std::vector<u32> hierarchyParents;
};
EncodedClip EncodeQSA(const ClipDesc& clip, const QsaOptions& options = {});

// A seeded test clip: `numChannels` channels over `numFrames` frames, some constant, the others
// smooth curves; with a moving trajectory when asked.
ClipDesc MakeTestClip(u32 numChannels, u32 numFrames, f32 frequency, u32 seed, bool withTrajectory);

}  // namespace assetkit::animation
