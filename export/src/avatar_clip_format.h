#pragma once
// The byte layout of a baked avatar clip, as the managed side hands it over, and the check run
// on it before it is kept. Every offset stored in the clip counts from the header base, byte
// 16; every multi-byte field is little-endian except the key streams, which are bit streams
// read most significant bit first. Fields are read by byte copies: the clip's bytes carry no
// alignment.
//
// Header (byte: field): 4 u32 word kept by each sampler; 16 u16 channel count N; 18 u16 section
// count S; 20 u8 rotation format (0-4); 21 u8 position format (0-3); 22 u8 scale format (0-3);
// 23 u8 global-range flags; 24 u8 section-range flags (bit 0 rotations, 1 positions,
// 2 scales); 25 u8 has scale; 26 u8 default scale one; 28 u32 frame count F; 32 u32 sample
// rate; 36, 38, 40, 42 u16 offsets of the channel-id table, the section table, the absent mask
// and the not-animated mask; 44, 46 u16 offsets of the constant block and the global-range
// block (0xFFFF: none).
//
// Each channel has K entries (rotation, position and, with scale, scale), all channels' entries
// forming one sequence; entry j is bit 31 - j % 32 of mask word j / 32. A section record is
// five u32: frame count, bits per frame, code offset, range offset, key offset (0xFFFFFFFF:
// none).
#include <cstring>

#include "common/base/types.h"

namespace corvane {

inline constexpr u32 kAvatarClipHeaderBase = 16;
inline constexpr u32 kAvatarClipHeaderEnd = 48;
inline constexpr u32 kAvatarClipSectionRecordBytes = 20;
inline constexpr u32 kAvatarClipNoOffset16 = 0xFFFFu;
inline constexpr u32 kAvatarClipNoOffset32 = 0xFFFFFFFFu;
// Bytes of zeros behind the copy of a clip, so that the 32- and 40-bit windows the key readers
// take at the last key stay inside the copy.
inline constexpr u32 kAvatarClipTailBytes = 8;
inline constexpr u32 kAvatarClipMaxWidthCode = 18;

enum AvatarEntryKind : u32 { kAvatarRotation = 0, kAvatarPosition = 1, kAvatarScale = 2 };

inline u16 ReadClipU16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
inline u32 ReadClipU32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline f32 ReadClipF32(const u8* p) {
  f32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bits per component of a width code: 0 -> 0, 1 -> 3, ... 17 -> 19, 18 -> 32.
inline constexpr u32 AvatarWidthCodeBits(u32 code) { return code == 0 ? 0 : code >= 18 ? 32 : code + 2; }

// The header's fields and what follows from them.
struct AvatarClipLayout {
  u32 word4 = 0;
  u32 channelCount = 0;
  u32 sectionCount = 0;
  u8 formats[3] = {};  // rotation, position, scale
  u8 globalRangeFlags = 0;
  u8 sectionRangeFlags = 0;
  bool hasScale = false;
  bool defaultScaleOne = false;
  u32 frameCount = 0;
  u32 sampleRate = 0;
  u32 channelIdOffset = 0;
  u32 sectionOffset = 0;
  u32 absentOffset = 0;
  u32 notAnimatedOffset = 0;
  u32 constantOffset = kAvatarClipNoOffset16;
  u32 globalRangeOffset = kAvatarClipNoOffset16;

  u32 EntriesPerChannel() const { return hasScale ? 3u : 2u; }
  u32 EntryCount() const { return EntriesPerChannel() * channelCount; }
  u32 MaskWords() const { return (EntryCount() + 31) / 32; }
  bool IsVariable(u32 kind) const { return formats[kind] == (kind == kAvatarRotation ? 4 : 3); }
  // Some but not all of the three kinds use their variable format.
  bool IsMixed() const {
    const u32 variable = u32(IsVariable(0)) + u32(IsVariable(1)) + u32(IsVariable(2));
    return variable != 0 && variable != 3;
  }
  bool HasGlobalRange(u32 kind) const { return (globalRangeFlags >> kind) & 1u; }
  bool HasSectionRange(u32 kind) const { return (sectionRangeFlags >> kind) & 1u; }
  // Components of an entry: 4 for full-quaternion rotations, else 3.
  u32 Components(u32 kind) const { return kind == kAvatarRotation && formats[0] == 0 ? 4u : 3u; }
  // Bytes of a constant entry.
  u32 ConstantBytes(u32 kind) const {
    if (kind != kAvatarRotation) return 12;
    static constexpr u32 kRotation[5] = {16, 12, 6, 4, 12};
    return kRotation[formats[0]];
  }
  // Bytes of a fixed-format key.
  u32 FixedKeyBytes(u32 kind) const {
    static constexpr u32 kRotation[4] = {16, 12, 6, 4};
    static constexpr u32 kOther[3] = {12, 6, 4};
    return kind == kAvatarRotation ? kRotation[formats[0]] : kOther[formats[kind]];
  }
  // Whether the fixed-format key holds floats (read raw, never mapped).
  bool FixedKeyIsFloat(u32 kind) const { return kind == kAvatarRotation ? formats[0] <= 1 : formats[kind] == 0; }
  bool FixedKeyIsU16(u32 kind) const { return kind == kAvatarRotation ? formats[0] == 2 : formats[kind] == 1; }
};

// Reads the header of a clip of at least kAvatarClipHeaderEnd bytes (no checks).
AvatarClipLayout ReadAvatarClipLayout(const u8* clip);

// The mask bit of entry j.
inline bool AvatarMaskBit(const u8* mask, u32 j) { return (ReadClipU32(mask + 4 * (j / 32)) >> (31 - j % 32)) & 1u; }

// Checks a clip of `size` bytes before anything reads it: the header and its formats with a
// frame count and a sample rate of at least 1; sections of at least one frame adding up to the
// frame count; every table within the size its counts imply; absent entries also marked not
// animated; width codes up to 18, and a code 0 only where the kind has section ranges; each
// section's last frame of keys inside the clip and within its bits per frame. Null when the
// clip can be read, else the reason.
const char* CheckAvatarClip(const void* bytes, size_t size);

}  // namespace corvane
