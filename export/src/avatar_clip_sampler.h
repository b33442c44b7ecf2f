#pragma once
// The clip sampler of one animator layer: SetTime picks the two keys around a time and the
// fraction between them; DecodeChannel decodes one channel's rotation, position and scale from
// the clip bytes; AvatarChannelCursor decodes channels 0, 1, 2, ... in one pass, bit for bit as
// DecodeChannel does; DecodeChannels decodes every channel at once into component arrays (the
// clip layers' path), several channels per register step, from a plan of the clip's entries
// made at Bind and of each section's keys made on the section's first use.
//
// Decoding an animated entry, for key A and key B: the raw value (variable format: code 0 reads
// n u16 / 65535 from the section ranges, code 18 three big-endian 32-bit floats at the bit
// offset, other codes three fields of 3 .. 19 bits, most significant bit first; fixed formats:
// floats, u16 / 65535, or the 11-11-10 word); rotations without global ranges map values that
// are neither floats nor code 0 to 2v - 1; the section range min / 255 + extent / 255 x v (not
// for codes 0 and 18); the global range min + extent x v (not for code 18). Rotations rebuild w
// (formats 1 to 4), take the shorter way from A to B, interpolate and normalise; positions and
// scales interpolate.
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "export/src/avatar_clip_format.h"

namespace corvane {

// The channel plan of a bound clip: per entry kind, per channel (lanes padded to a multiple of
// eight), what the batch decode reads. The section-independent part (entry state, constants,
// global ranges, code and range indices) is filled at Bind; the part of a section (key offsets
// within a frame, width codes, section ranges) when SetTime first lands in the section, into a
// section slot sized at Bind.
struct AvatarClipPlan;

struct AvatarClipSampler {
  AvatarClipSampler() = default;
  ~AvatarClipSampler();
  AvatarClipSampler(const AvatarClipSampler&) = delete;
  AvatarClipSampler& operator=(const AvatarClipSampler&) = delete;

  // Fills the pointers and the layout from a clip that CheckAvatarClip accepted, and sizes the
  // batch decode's plan (the only allocation: nothing per frame); no keys are selected until
  // SetTime.
  void Bind(const u8* clipBytes);
  // mode 1 holds key A, 2 takes key B, 3 the nearer key, anything else interpolates. A time
  // equal to the last one keeps the keys and the fraction of that call, whatever the mode. A NaN
  // time samples as 0.
  void SetTime(f32 time, u32 mode);
  // Any output may be null. Call after SetTime.
  void DecodeChannel(u32 channel, Quat* rotation, Vector4* position, Vector4* scale) const;
  // Decodes every channel at the time of the last SetTime into the batch outputs, bit for bit
  // as DecodeChannel: several channels per step (eight on AVX2, chosen at run time, else four),
  // the rare keys (width codes 0 and 18, float and 11-11-10 keys) one at a time.
  void DecodeChannels();
  // The batch outputs of channel c after DecodeChannels (component arrays over the channels:
  // rotation x, y, z, w; position x, y, z, w; scale x, y, z, w).
  const f32* Decoded(u32 kind, u32 component) const;
  Quat DecodedRotation(u32 c) const;
  Vector4 DecodedPosition(u32 c) const;
  Vector4 DecodedScale(u32 c) const;
  // The clip's default scale: (1, 1, 1, 1) or zero.
  Vector4 DefaultScale() const;
  // The channel id of channel c.
  u16 ChannelId(u32 c) const { return ReadClipU16(channelIds + 2 * c); }

  const u8* clip = nullptr;
  const u8* channelIds = nullptr;
  const u8* sections = nullptr;
  const u8* notAnimatedMask = nullptr;
  const u8* constants = nullptr;
  const u8* absentMask = nullptr;
  const u8* globalRanges = nullptr;
  f32 lastKeyTime = 0;
  f32 frameRate = 0;
  u32 maskWords = 0;
  u32 clipWord4 = 0;
  u8 rotationComponents = 3;
  bool mixed = false;
  const u8* codesA = nullptr;
  const u8* codesB = nullptr;
  const u8* rangesA = nullptr;
  const u8* rangesB = nullptr;
  const u8* keysA = nullptr;
  const u8* keysB = nullptr;
  u32 byteOffsetA = 0;
  u32 byteOffsetB = 0;
  u32 bitOffsetA = 0;
  u32 bitOffsetB = 0;
  f32 fraction = 0;
  f32 lastTime = -1.0f;
  void* owner = nullptr;
  // Every key through the general reader, none through the 64-bit window reader of narrow
  // variable keys: the plain form the window reader reproduces bit for bit (for its checks).
  bool generalKeysOnly = false;
  // The batch decode on four-lane registers even where AVX2 runs (for its checks).
  bool fourLanesOnly = false;
  // Plans kept for two sections only, as for a clip too large to keep every section's (set
  // before Bind, for its checks).
  bool twoSectionSlotsOnly = false;
  AvatarClipLayout layout;
  // Sections of keys A and B (their index into the section table).
  u32 sectionA = 0;
  u32 sectionB = 0;
  // Frames of keys A and B.
  u32 frameA = 0;
  u32 frameB = 0;
  AvatarClipPlan* plan = nullptr;

 private:
  // Sizes and fills the plan's channel part (Bind); points keys A and B at their sections'
  // plans, planning a section on its first use (SetTime).
  void BindPlan();
  void SelectSectionPlans();
};

// Where a decode stands in the clip: the entry index (into the masks), the offsets into the
// constant block, the global ranges and the section ranges, the code index, and the key offsets
// of keys A and B.
struct AvatarDecodeCursor {
  u32 entry = 0;
  u32 constantOffset = 0;
  u32 globalOffset = 0;
  u32 codeIndex = 0;
  u32 rangeOffset = 0;
  u32 byteA = 0;
  u32 byteB = 0;
  u32 bitA = 0;
  u32 bitB = 0;
};

class AvatarChannelCursor {
 public:
  explicit AvatarChannelCursor(const AvatarClipSampler& sampler);
  // Decodes the next channel (the first call channel 0); outputs may be null.
  void Next(Quat* rotation, Vector4* position, Vector4* scale);

 private:
  const AvatarClipSampler& sampler_;
  AvatarDecodeCursor cursor_;
};

}  // namespace corvane
