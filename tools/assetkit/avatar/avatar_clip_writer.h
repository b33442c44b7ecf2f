#pragma once
// Baked avatar clips from keys per channel and the layout choices of the format: key formats,
// global and section ranges, scale entries, sections, width codes (mixed clips included). The
// writer returns the clip's bytes, the offset of every table, and the values the clip decodes to
// at each frame, worked out by the writer's own decoding of what it quantised.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/base/types.h"

namespace assetkit::avatar {

using Quat4 = std::array<f32, 4>;
using Vec3 = std::array<f32, 3>;

// One bone channel. A list with one value is a constant entry; an empty list is absent; else one
// value per frame of the clip.
struct ChannelKeys {
  u16 id = 0;
  std::vector<Quat4> rotations;
  std::vector<Vec3> positions;
  std::vector<Vec3> scales;  // read only when the layout has scale entries
};

struct ClipLayout {
  u8 rotationFormat = 4;  // 0 floats x4, 1 floats x3, 2 u16 x3, 3 11-11-10, 4 variable
  u8 positionFormat = 3;  // 0 floats, 1 u16, 2 11-11-10, 3 variable
  u8 scaleFormat = 3;
  u8 globalRangeFlags = 7;  // bit 0 rotations, 1 positions, 2 scales
  u8 sectionRangeFlags = 0;
  bool hasScale = true;
  bool defaultScaleOne = true;
  u32 sampleRate = 30;
  u32 word4 = 0;
  // Frames of each section; empty: one section of the whole clip.
  std::vector<u32> sectionFrames;
  // Width code of an animated variable-format entry in a section (entry index j = K x channel +
  // kind); unset: code 12 (14 bits) everywhere.
  std::function<u32(u32 section, u32 entry)> widthCode;
  // Bits added to every frame of the key streams beyond what the keys take.
  u32 padBitsPerFrame = 0;
};

// Offsets from the header base (byte 16), as the clip stores them.
struct SectionOffsets {
  u32 frames = 0;
  u32 bitsPerFrame = 0;
  u32 codeOffset = 0xFFFFFFFFu;
  u32 rangeOffset = 0xFFFFFFFFu;
  u32 keyOffset = 0xFFFFFFFFu;
};

struct WrittenClip {
  std::vector<u8> bytes;
  u32 frameCount = 0;
  u32 channelIdOffset = 0, sectionOffset = 0, absentOffset = 0, notAnimatedOffset = 0;
  u32 constantOffset = 0xFFFF, globalRangeOffset = 0xFFFF;
  // Byte offset (from the start of the clip) of the section table, for editing tests.
  u32 SectionRecordAt(u32 s) const { return 16 + sectionOffset + 20 * s; }
  std::vector<SectionOffsets> sections;
  // Decoded values: [channel][frame]. Rotations are unit quaternions; absent entries hold the
  // identity, zero, or the default scale.
  std::vector<std::vector<Quat4>> rotations;
  std::vector<std::vector<Vec3>> positions;
  std::vector<std::vector<Vec3>> scales;
};

// Writes the clip. Values a layout cannot hold are clamped into what it can (the decoded values
// say what the clip holds). Throws std::invalid_argument for a description the format cannot
// express (lists of the wrong length, code 0 without section ranges, more than 65535 channels).
WrittenClip WriteAvatarClip(const std::vector<ChannelKeys>& channels, u32 frameCount, const ClipLayout& layout);

// A test rig's keys: `channels` channels with ids 1, 2, ... and smooth motion over `frames`
// frames, seeded; some entries constant or absent when `withStatic`.
std::vector<ChannelKeys> SmoothChannels(u32 channels, u32 frames, u32 seed, bool withStatic);

}  // namespace assetkit::avatar
