/*
 * Reads a clip's header into a layout and checks that the clip's tables and key streams lie within
 * its bytes. The check runs in dependency order: header, masks, shared tables, then each section's
 * codes, ranges and keys, so that each read relies on bounds already established. It first sums
 * what the entries need of each table, then replays the sampler's cursor over the keys of a
 * section's first and last frames. The first failure ends it with a reason string.
 */
#include "export/src/avatar_clip_format.h"

namespace corvane {

AvatarClipLayout ReadAvatarClipLayout(const u8* clip) {
  AvatarClipLayout l;
  l.word4 = ReadClipU32(clip + 4);
  l.channelCount = ReadClipU16(clip + 16);
  l.sectionCount = ReadClipU16(clip + 18);
  l.formats[0] = clip[20];
  l.formats[1] = clip[21];
  l.formats[2] = clip[22];
  l.globalRangeFlags = clip[23];
  l.sectionRangeFlags = clip[24];
  l.hasScale = clip[25] != 0;
  l.defaultScaleOne = clip[26] != 0;
  l.frameCount = ReadClipU32(clip + 28);
  l.sampleRate = ReadClipU32(clip + 32);
  l.channelIdOffset = ReadClipU16(clip + 36);
  l.sectionOffset = ReadClipU16(clip + 38);
  l.absentOffset = ReadClipU16(clip + 40);
  l.notAnimatedOffset = ReadClipU16(clip + 42);
  l.constantOffset = ReadClipU16(clip + 44);
  l.globalRangeOffset = ReadClipU16(clip + 46);
  return l;
}

namespace {

// Whether `bytes` bytes at header offset `offset` lie within the clip.
bool Fits(size_t size, u64 offset, u64 bytes) { return kAvatarClipHeaderBase + offset + bytes <= size; }

// The bytes a section's table needs, and a table that is absent only when nothing needs it.
bool TableFits(size_t size, u32 offset, u32 none, u64 bytes) {
  // A table that no entry uses passes with whatever offset it has, the none value included.
  if (bytes == 0) return true;
  return offset != none && Fits(size, offset, bytes);
}

}  // namespace

const char* CheckAvatarClip(const void* bytes, size_t size) {
  if (!bytes) return "no clip bytes";
  // The header's last field is the u16 at byte 46, so 48 bytes must exist before the layout is
  // read.
  if (size < kAvatarClipHeaderEnd) return "the clip is shorter than its header";
  const u8* clip = static_cast<const u8*>(bytes);
  const AvatarClipLayout l = ReadAvatarClipLayout(clip);
  // Formats index the key-size tables in the layout, so they are bounded before any size is asked
  // for. The scale format counts even without scale entries, because IsMixed looks at all three
  // kinds.
  if (l.formats[0] > 4 || l.formats[1] > 3 || l.formats[2] > 3) return "unknown key format";
  // The sampler computes frameCount - 1 unsigned, which would wrap at 0, and divides by the sample
  // rate.
  if (l.frameCount < 1) return "no frames";
  if (l.sampleRate < 1) return "sample rate 0";
  const u32 k = l.EntriesPerChannel();
  const u32 entries = l.EntryCount();
  const u32 words = l.MaskWords();
  if (!Fits(size, l.channelIdOffset, 2ull * l.channelCount)) return "channel-id table outside the clip";
  if (!Fits(size, l.sectionOffset, u64(kAvatarClipSectionRecordBytes) * l.sectionCount)) return "section table outside the clip";
  if (!Fits(size, l.absentOffset, 4ull * words)) return "absent mask outside the clip";
  if (!Fits(size, l.notAnimatedOffset, 4ull * words)) return "not-animated mask outside the clip";
  const u8* absent = clip + kAvatarClipHeaderBase + l.absentOffset;
  const u8* notAnimated = clip + kAvatarClipHeaderBase + l.notAnimatedOffset;

  // What the entries need of the shared tables and of each section's.
  u64 constantBytes = 0, globalBytes = 0, rangeBytes = 0, variableEntries = 0;
  for (u32 j = 0; j < entries; ++j) {
    // With scale, k is 3: entry 7 is kind 1, the position, of channel 2.
    const u32 kind = j % k;
    const bool isAbsent = AvatarMaskBit(absent, j);
    const bool isConstant = AvatarMaskBit(notAnimated, j);
    // The key walk below tests the not-animated mask alone, so an absent entry without that bit
    // would be counted as having a key.
    if (isAbsent && !isConstant) return "an absent entry is not marked not animated";
    if (isAbsent) continue;
    if (isConstant) {
      constantBytes += l.ConstantBytes(kind);
      continue;
    }
    const u32 n = l.Components(kind);
    // A minimum and an extent, one f32 each, per component: 24 bytes for a position.
    if (l.HasGlobalRange(kind)) globalBytes += 8ull * n;
    // One byte each for minimum and extent per component. A key of width code 0 reads the same 6
    // bytes as three u16 values instead.
    if (l.HasSectionRange(kind)) rangeBytes += 2ull * n;
    if (l.IsVariable(kind)) ++variableEntries;
  }
  if (!TableFits(size, l.constantOffset, kAvatarClipNoOffset16, constantBytes)) return "constant block outside the clip";
  if (!TableFits(size, l.globalRangeOffset, kAvatarClipNoOffset16, globalBytes)) return "global-range block outside the clip";

  const bool mixed = l.IsMixed();
  const bool variableOnly = l.IsVariable(0) && l.IsVariable(1) && l.IsVariable(2);
  u64 frames = 0;
  const u8* sections = clip + kAvatarClipHeaderBase + l.sectionOffset;
  for (u32 s = 0; s < l.sectionCount; ++s) {
    const u8* rec = sections + s * kAvatarClipSectionRecordBytes;
    const u32 sectionFrames = ReadClipU32(rec);
    const u32 bitsPerFrame = ReadClipU32(rec + 4);
    const u32 codeOffset = ReadClipU32(rec + 8);
    const u32 rangeOffset = ReadClipU32(rec + 12);
    const u32 keyOffset = ReadClipU32(rec + 16);
    if (sectionFrames < 1) return "a section without frames";
    frames += sectionFrames;
    // Stopping here also bounds sectionFrames by the clip's frame count.
    if (frames > l.frameCount) return "sections hold more frames than the clip";
    if (!TableFits(size, codeOffset, kAvatarClipNoOffset32, variableEntries)) return "code array outside the clip";
    if (!TableFits(size, rangeOffset, kAvatarClipNoOffset32, rangeBytes)) return "section ranges outside the clip";
    const u8* codes = variableEntries ? clip + kAvatarClipHeaderBase + codeOffset : nullptr;

    for (u32 c = 0; c < variableEntries; ++c) {
      if (codes[c] > kAvatarClipMaxWidthCode) return "width code above 18";
    }
    // One frame's keys, walked as the sampler walks them from a frame's first bit and byte:
    // the bits the frame takes and the end of the last byte read.
    struct Walk {
      u64 bits;
      u64 end;
    };
    auto walk = [&](u64 bit, u64 byte) -> Walk {
      const u64 startBit = bit, startByte = byte;
      u64 end = byte;
      u32 code = 0;
      for (u32 j = 0; j < entries; ++j) {
        if (AvatarMaskBit(notAnimated, j)) continue;
        const u32 kind = j % k;
        // These steps mirror SkipAnimated and PlanSection in the sampler; a change to the key
        // layout has to be made in all of them.
        if (l.IsVariable(kind)) {
          u64 keyBits = 3ull * AvatarWidthCodeBits(codes[code++]);
          // Mixed clips pad variable keys to 16 bits so that byte and bit positions can follow
          // each other. Width code 5 means 7 bits a component: 21 bits become 32, and the next key
          // starts 4 bytes on.
          if (mixed) keyBits = (keyBits + 15) / 16 * 16;
          bit += keyBits;
          if (mixed) byte = bit / 8;
          end = (bit + 7) / 8;
        } else {
          byte += l.FixedKeyBytes(kind);
          if (mixed) bit = byte * 8;
          end = byte;
        }
      }
      // In a clip with fixed formats only, bit never moves, so the frame's size comes from the
      // bytes.
      return {(variableOnly || mixed) ? bit - startBit : (byte - startByte) * 8, end};
    };
    for (u32 j = 0, code = 0; j < entries; ++j) {
      if (AvatarMaskBit(notAnimated, j) || !l.IsVariable(j % k)) continue;
      // A key of code 0 takes no stream bits; its value comes from the section ranges. The index
      // advances only for animated variable entries, as the code array holds one byte for each of
      // those.
      if (codes[code++] == 0 && !l.HasSectionRange(j % k)) return "width code 0 without section ranges";
    }
    const Walk first = walk(0, 0);
    // A smaller sum is accepted as padding; a larger one would run into the next frame.
    if (first.bits > bitsPerFrame) return "a frame's keys exceed its bits per frame";
    // With all entries constant, absent or of code 0 there is nothing to read, so the key offset
    // may be none.
    if (first.bits == 0) continue;
    if (keyOffset == kAvatarClipNoOffset32) return "key stream missing";
    const u64 available = size - kAvatarClipHeaderBase;
    if (keyOffset > available) return "key stream outside the clip";
    const u64 streamBytes = available - keyOffset;
    // The section's last frame starts at bit (frames - 1) x bitsPerFrame.
    const u64 last = sectionFrames - 1ull;
    // Bounds the last frame's start only. With 100 stream bytes and 64 bits per frame, 800 / 64 =
    // 12 lets 13 frames through here; the walk below then ends at byte 104 and rejects them.
    if (bitsPerFrame != 0 && last > streamBytes * 8 / bitsPerFrame) return "key stream outside the clip";
    const u64 lastStart = last * bitsPerFrame;
    // Key offsets are 32-bit bit counts.
    if (lastStart + first.bits + 64 > 0xFFFFFFFFull) return "key stream too long";
    // Frames of a section share their key widths and start at rising offsets, so if the last one
    // fits, the earlier ones do too.
    if (walk(lastStart, lastStart / 8).end > streamBytes) return "key stream outside the clip";
  }
  // Too many frames were caught in the loop, so this finds too few, including a clip without
  // sections. SetTime would find no section for the frames left over.
  if (frames != l.frameCount) return "sections do not add up to the frame count";
  return nullptr;
}

}  // namespace corvane
