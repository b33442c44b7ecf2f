#include "export/src/avatar_clip_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/memory/tracked_memory.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace corvane {

namespace {

// 1 / (2^n - 1) for n = 0 .. 19 (entry 0 is 1).
struct NormalisationTable {
  f32 scale[20];
  constexpr NormalisationTable() : scale() {
    scale[0] = 1.0f;
    for (u32 n = 1; n < 20; ++n) scale[n] = 1.0f / static_cast<f32>((1u << n) - 1u);
  }
};
constexpr NormalisationTable kNormalisation;

// b / 255 for every byte b, as the division gives it.
struct ByteFractionTable {
  f32 value[256];
  constexpr ByteFractionTable() : value() {
    for (u32 b = 0; b < 256; ++b) value[b] = static_cast<f32>(b) / 255.0f;
  }
};
constexpr ByteFractionTable kByteFraction;

// A field of `bits` (1 .. 19) bits at a bit offset, most significant bit first, from the
// big-endian 32-bit window at the byte that holds the offset.
u32 ReadBits(const u8* stream, u32 bit, u32 bits) {
  const u8* p = stream + bit / 8;
  const u32 window = (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
  return (window << (bit % 8)) >> (32 - bits);
}

// A big-endian 32-bit float at any bit offset.
f32 ReadBigEndianFloat(const u8* stream, u32 bit) {
  const u8* p = stream + bit / 8;
  const u64 window = (u64(p[0]) << 32) | (u64(p[1]) << 24) | (u64(p[2]) << 16) | (u64(p[3]) << 8) | u64(p[4]);
  const u32 raw = static_cast<u32>(window >> (8 - bit % 8));
  f32 v;
  std::memcpy(&v, &raw, 4);
  return v;
}

f32 RebuildW(f32 x, f32 y, f32 z) { return std::sqrt(std::fabs(1.0f - x * x - y * y - z * z)); }

// The three 11-11-10 fields of a key word, each over its largest value.
void Read111110(const u8* p, f32 v[3]) {
  const u32 word = (u32(ReadClipU16(p)) << 16) | u32(ReadClipU16(p + 2));
  v[0] = static_cast<f32>(word >> 21) / 2047.0f;
  v[1] = static_cast<f32>((word >> 10) & 0x7FFu) / 2047.0f;
  v[2] = static_cast<f32>(word & 0x3FFu) / 1023.0f;
}

// One key of an animated entry: which section tables and key offsets it reads.
struct KeySide {
  const u8* codes;
  const u8* ranges;
  const u8* keys;
  u32 byte;
  u32 bit;
};

// Decodes one key of an animated entry of `kind` at the cursor into v[0 .. n).
inline void DecodeKey(const AvatarClipSampler& s, u32 kind, const AvatarDecodeCursor& c, const KeySide& key, f32 v[4]) {
  const AvatarClipLayout& l = s.layout;
  const u32 n = l.Components(kind);
  const bool variable = l.IsVariable(kind);
  const u32 code = variable ? key.codes[c.codeIndex] : 0xFFu;
  bool isFloat = false, isCodeZero = false;
  if (variable) {
    if (code == 0) {
      isCodeZero = true;
      for (u32 i = 0; i < 3; ++i) v[i] = static_cast<f32>(ReadClipU16(key.ranges + c.rangeOffset + 2 * i)) / 65535.0f;
    } else if (code >= kAvatarClipMaxWidthCode) {
      isFloat = true;
      for (u32 i = 0; i < 3; ++i) v[i] = ReadBigEndianFloat(key.keys, key.bit + 32 * i);
    } else {
      const u32 bits = AvatarWidthCodeBits(code);
      const f32 scale = kNormalisation.scale[bits];
      for (u32 i = 0; i < 3; ++i) v[i] = static_cast<f32>(ReadBits(key.keys, key.bit + bits * i, bits)) * scale;
    }
  } else {
    const u8* p = key.keys + key.byte;
    if (l.FixedKeyIsFloat(kind)) {
      isFloat = true;
      for (u32 i = 0; i < n; ++i) v[i] = ReadClipF32(p + 4 * i);
    } else if (l.FixedKeyIsU16(kind)) {
      for (u32 i = 0; i < 3; ++i) v[i] = static_cast<f32>(ReadClipU16(p + 2 * i)) / 65535.0f;
    } else {
      Read111110(p, v);
    }
  }
  if (kind == kAvatarRotation && !l.HasGlobalRange(kind) && !isFloat && !isCodeZero)
    for (u32 i = 0; i < n; ++i) v[i] = 2.0f * v[i] - 1.0f;
  if (l.HasSectionRange(kind) && !isCodeZero && !(variable && code >= kAvatarClipMaxWidthCode)) {
    const u8* r = key.ranges + c.rangeOffset;
    for (u32 i = 0; i < n; ++i)
      v[i] = kByteFraction.value[r[i]] + kByteFraction.value[r[n + i]] * v[i];
  }
  if (l.HasGlobalRange(kind) && !(variable && code >= kAvatarClipMaxWidthCode)) {
    const u8* g = s.globalRanges + c.globalOffset;
    for (u32 i = 0; i < n; ++i) v[i] = ReadClipF32(g + 4 * i) + ReadClipF32(g + 4 * (n + i)) * v[i];
  }
}

// The big-endian 64-bit window at p (the clip copy's zero tail keeps it inside for any key
// that starts inside the clip).
inline u64 Window64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Bits per component by width code, as AvatarWidthCodeBits gives them.
struct WidthTable {
  u8 bits[256];
  constexpr WidthTable() : bits() {
    for (u32 c = 0; c < 256; ++c) bits[c] = static_cast<u8>(AvatarWidthCodeBits(c));
  }
};
constexpr WidthTable kWidths;

// DecodeKey for a variable-format key of width code 1 to 17: its three fields come from one
// 64-bit window (at most 7 bits of offset and 3 x 19 bits), with DecodeKey's arithmetic and
// steps for such a key.
#if defined(__SSE2__)
// The steps after the raw values of a key that is neither floats nor code 0, on the three
// components side by side with the scalar steps' operations per lane (lane 3 unused).
inline void MapKey(const AvatarClipSampler& s, u32 kind, const AvatarDecodeCursor& c, const KeySide& key, __m128 x, f32 v[4]) {
  const AvatarClipLayout& l = s.layout;
  if (kind == kAvatarRotation && !l.HasGlobalRange(kind)) x = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), x), _mm_set1_ps(1.0f));
  if (l.HasSectionRange(kind)) {
    const u8* r = key.ranges + c.rangeOffset;
    const f32* f = kByteFraction.value;
    x = _mm_add_ps(_mm_setr_ps(f[r[0]], f[r[1]], f[r[2]], 0.0f), _mm_mul_ps(_mm_setr_ps(f[r[3]], f[r[4]], f[r[5]], 0.0f), x));
  }
  if (l.HasGlobalRange(kind)) {
    const u8* g = s.globalRanges + c.globalOffset;
    x = _mm_add_ps(_mm_setr_ps(ReadClipF32(g), ReadClipF32(g + 4), ReadClipF32(g + 8), 0.0f),
                   _mm_mul_ps(_mm_setr_ps(ReadClipF32(g + 12), ReadClipF32(g + 16), ReadClipF32(g + 20), 0.0f), x));
  }
  _mm_storeu_ps(v, x);
}
#endif

inline void DecodeNarrowKey(const AvatarClipSampler& s, u32 kind, const AvatarDecodeCursor& c, const KeySide& key, u32 code,
                            f32 v[4]) {
  const u32 bits = kWidths.bits[code];
  const f32 scale = kNormalisation.scale[bits];
  const u64 window = Window64(key.keys + key.bit / 8) << (key.bit % 8);
  const u32 raw0 = static_cast<u32>(window >> (64 - bits));
  const u32 raw1 = static_cast<u32>((window << bits) >> (64 - bits));
  const u32 raw2 = static_cast<u32>((window << (2 * bits)) >> (64 - bits));
#if defined(__SSE2__)
  // Fields of at most 19 bits convert exactly as signed integers.
  MapKey(s, kind, c, key,
         _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(static_cast<i32>(raw0), static_cast<i32>(raw1), static_cast<i32>(raw2), 0)),
                    _mm_set1_ps(scale)),
         v);
#else
  const AvatarClipLayout& l = s.layout;
  v[0] = static_cast<f32>(raw0) * scale;
  v[1] = static_cast<f32>(raw1) * scale;
  v[2] = static_cast<f32>(raw2) * scale;
  if (kind == kAvatarRotation && !l.HasGlobalRange(kind))
    for (u32 i = 0; i < 3; ++i) v[i] = 2.0f * v[i] - 1.0f;
  if (l.HasSectionRange(kind)) {
    const u8* r = key.ranges + c.rangeOffset;
    for (u32 i = 0; i < 3; ++i) v[i] = kByteFraction.value[r[i]] + kByteFraction.value[r[3 + i]] * v[i];
  }
  if (l.HasGlobalRange(kind)) {
    const u8* g = s.globalRanges + c.globalOffset;
    for (u32 i = 0; i < 3; ++i) v[i] = ReadClipF32(g + 4 * i) + ReadClipF32(g + 4 * (3 + i)) * v[i];
  }
#endif
}

// Either key of an animated entry: the narrow variable keys (nearly every key of a variable
// clip) on the window path, fixed u16 keys side by side, every other key through DecodeKey.
inline void DecodeAnyKey(const AvatarClipSampler& s, u32 kind, const AvatarDecodeCursor& c, const KeySide& key, f32 v[4]) {
  if (!s.generalKeysOnly) {
    if (s.layout.IsVariable(kind)) {
      const u32 code = key.codes[c.codeIndex];
      if (code != 0 && code < kAvatarClipMaxWidthCode) {
        DecodeNarrowKey(s, kind, c, key, code, v);
        return;
      }
    }
#if defined(__SSE2__)
    else if (s.layout.FixedKeyIsU16(kind)) {
      // Three u16 over 65535 (each division exact, as the scalar one).
      const u8* p = key.keys + key.byte;
      const __m128i raw = _mm_setr_epi32(ReadClipU16(p), ReadClipU16(p + 2), ReadClipU16(p + 4), 0);
      MapKey(s, kind, c, key, _mm_div_ps(_mm_cvtepi32_ps(raw), _mm_set1_ps(65535.0f)), v);
      return;
    }
#endif
  }
  DecodeKey(s, kind, c, key, v);
}

// Moves the cursor past an animated entry.
void SkipAnimated(const AvatarClipSampler& s, u32 kind, AvatarDecodeCursor& c) {
  const AvatarClipLayout& l = s.layout;
  const u32 n = l.Components(kind);
  if (l.IsVariable(kind)) {
    u32 bitsA = 3 * AvatarWidthCodeBits(s.codesA[c.codeIndex]);
    u32 bitsB = 3 * AvatarWidthCodeBits(s.codesB[c.codeIndex]);
    if (s.mixed) {
      bitsA = (bitsA + 15) / 16 * 16;
      bitsB = (bitsB + 15) / 16 * 16;
    }
    c.bitA += bitsA;
    c.bitB += bitsB;
    if (s.mixed) {
      c.byteA = c.bitA / 8;
      c.byteB = c.bitB / 8;
    }
    ++c.codeIndex;
  } else {
    const u32 size = l.FixedKeyBytes(kind);
    c.byteA += size;
    c.byteB += size;
    if (s.mixed) {
      c.bitA = c.byteA * 8;
      c.bitB = c.byteB * 8;
    }
  }
  if (l.HasGlobalRange(kind)) c.globalOffset += 8 * n;
  if (l.HasSectionRange(kind)) c.rangeOffset += 2 * n;
}

enum class EntryState { kAbsent, kConstant, kAnimated };

EntryState StateOf(const AvatarClipSampler& s, u32 entry) {
  if (AvatarMaskBit(s.absentMask, entry)) return EntryState::kAbsent;
  if (AvatarMaskBit(s.notAnimatedMask, entry)) return EntryState::kConstant;
  return EntryState::kAnimated;
}

// Moves the cursor past an entry without decoding it.
void SkipEntry(const AvatarClipSampler& s, u32 kind, AvatarDecodeCursor& c) {
  switch (StateOf(s, c.entry)) {
    case EntryState::kAbsent:
      break;
    case EntryState::kConstant:
      c.constantOffset += s.layout.ConstantBytes(kind);
      break;
    case EntryState::kAnimated:
      SkipAnimated(s, kind, c);
      break;
  }
  ++c.entry;
}

// The constant rotation at the cursor (no normalisation).
Quat ConstantRotation(const AvatarClipSampler& s, const AvatarDecodeCursor& c) {
  const u8* p = s.constants + c.constantOffset;
  f32 v[3];
  switch (s.layout.formats[0]) {
    case 0:
      return {ReadClipF32(p), ReadClipF32(p + 4), ReadClipF32(p + 8), ReadClipF32(p + 12)};
    case 2:
      for (u32 i = 0; i < 3; ++i) v[i] = 2.0f * (static_cast<f32>(ReadClipU16(p + 2 * i)) / 65535.0f) - 1.0f;
      break;
    case 3:
      Read111110(p, v);
      for (f32& x : v) x = 2.0f * x - 1.0f;
      break;
    default:  // 1 and 4: three floats
      for (u32 i = 0; i < 3; ++i) v[i] = ReadClipF32(p + 4 * i);
      break;
  }
  return {v[0], v[1], v[2], RebuildW(v[0], v[1], v[2])};
}

Vector4 ConstantVector(const AvatarClipSampler& s, const AvatarDecodeCursor& c) {
  const u8* p = s.constants + c.constantOffset;
  return {ReadClipF32(p), ReadClipF32(p + 4), ReadClipF32(p + 8), 0.0f};
}

// Normalises by the reciprocal square root refined with two Newton steps.
Quat Normalise(Quat q) {
  const f32 len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(len2 > 0.0f) || !std::isfinite(len2)) return Quat::Identity();
  f32 r = 1.0f / std::sqrt(len2);
  r = r * (1.5f - 0.5f * len2 * r * r);
  r = r * (1.5f - 0.5f * len2 * r * r);
  return {q.x * r, q.y * r, q.z * r, q.w * r};
}

KeySide SideA(const AvatarClipSampler& s, const AvatarDecodeCursor& c) { return {s.codesA, s.rangesA, s.keysA, c.byteA, c.bitA}; }
KeySide SideB(const AvatarClipSampler& s, const AvatarDecodeCursor& c) { return {s.codesB, s.rangesB, s.keysB, c.byteB, c.bitB}; }

// Decodes the rotation entry at the cursor and moves past it.
Quat DecodeRotation(const AvatarClipSampler& s, AvatarDecodeCursor& c) {
  Quat q = Quat::Identity();
  switch (StateOf(s, c.entry)) {
    case EntryState::kAbsent:
      break;
    case EntryState::kConstant:
      q = ConstantRotation(s, c);
      c.constantOffset += s.layout.ConstantBytes(kAvatarRotation);
      break;
    case EntryState::kAnimated: {
      f32 a[4], b[4];
      DecodeAnyKey(s, kAvatarRotation, c, SideA(s, c), a);
      DecodeAnyKey(s, kAvatarRotation, c, SideB(s, c), b);
      if (s.layout.formats[0] != 0) {
        a[3] = RebuildW(a[0], a[1], a[2]);
        b[3] = RebuildW(b[0], b[1], b[2]);
      }
      if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0.0f)
        for (f32& x : b) x = -x;
      const f32 f = s.fraction;
      q = Normalise({a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, a[3] + (b[3] - a[3]) * f});
      SkipAnimated(s, kAvatarRotation, c);
      break;
    }
  }
  ++c.entry;
  return q;
}

// Decodes a position or scale entry at the cursor and moves past it; `absent` is its value when
// the entry has no data.
Vector4 DecodeVector(const AvatarClipSampler& s, u32 kind, AvatarDecodeCursor& c, const Vector4& absent) {
  Vector4 v = absent;
  switch (StateOf(s, c.entry)) {
    case EntryState::kAbsent:
      break;
    case EntryState::kConstant:
      v = ConstantVector(s, c);
      c.constantOffset += 12;
      break;
    case EntryState::kAnimated: {
      f32 a[4], b[4];
      DecodeAnyKey(s, kind, c, SideA(s, c), a);
      DecodeAnyKey(s, kind, c, SideB(s, c), b);
      const f32 f = s.fraction;
      v = {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, 0.0f};
      SkipAnimated(s, kind, c);
      break;
    }
  }
  ++c.entry;
  return v;
}

// The entries of one channel from the cursor, decoding those asked for.
void DecodeAtCursor(const AvatarClipSampler& s, AvatarDecodeCursor& c, Quat* rotation, Vector4* position, Vector4* scale) {
  if (rotation) {
    *rotation = DecodeRotation(s, c);
  } else {
    SkipEntry(s, kAvatarRotation, c);
  }
  if (position) {
    *position = DecodeVector(s, kAvatarPosition, c, Vector4{0, 0, 0, 0});
  } else {
    SkipEntry(s, kAvatarPosition, c);
  }
  if (s.layout.hasScale) {
    if (scale) {
      *scale = DecodeVector(s, kAvatarScale, c, s.DefaultScale());
    } else {
      SkipEntry(s, kAvatarScale, c);
    }
  } else if (scale) {
    *scale = s.DefaultScale();
  }
}

AvatarDecodeCursor StartCursor(const AvatarClipSampler& s) {
  AvatarDecodeCursor c;
  c.byteA = s.byteOffsetA;
  c.byteB = s.byteOffsetB;
  c.bitA = s.bitOffsetA;
  c.bitB = s.bitOffsetB;
  return c;
}

}  // namespace

void AvatarClipSampler::Bind(const u8* clipBytes) {
  clip = clipBytes;
  layout = ReadAvatarClipLayout(clipBytes);
  const u8* base = clipBytes + kAvatarClipHeaderBase;
  channelIds = base + layout.channelIdOffset;
  sections = base + layout.sectionOffset;
  notAnimatedMask = base + layout.notAnimatedOffset;
  absentMask = base + layout.absentOffset;
  constants = layout.constantOffset == kAvatarClipNoOffset16 ? nullptr : base + layout.constantOffset;
  globalRanges = layout.globalRangeOffset == kAvatarClipNoOffset16 ? nullptr : base + layout.globalRangeOffset;
  lastKeyTime = static_cast<f32>(layout.frameCount - 1) / static_cast<f32>(layout.sampleRate);
  // Frames per second as SetTime rounds it (the frame step that lands on the last key).
  frameRate = lastKeyTime != 0.0f ? std::floor(static_cast<f32>(layout.frameCount - 1) / lastKeyTime + 0.5f) : 0.0f;
  maskWords = layout.MaskWords();
  clipWord4 = layout.word4;
  rotationComponents = layout.formats[0] == 0 ? 4 : 3;
  mixed = layout.IsMixed();
  codesA = codesB = rangesA = rangesB = keysA = keysB = nullptr;
  byteOffsetA = byteOffsetB = bitOffsetA = bitOffsetB = 0;
  fraction = 0;
  lastTime = -1.0f;
  sectionA = sectionB = 0;
  BindPlan();
}

Vector4 AvatarClipSampler::DefaultScale() const {
  return layout.defaultScaleOne ? Vector4{1, 1, 1, 1} : Vector4{0, 0, 0, 0};
}

void AvatarClipSampler::SetTime(f32 time, u32 mode) {
  if (std::isnan(time)) time = 0.0f;
  const f32 t = std::min(std::max(time, 0.0f), lastKeyTime);
  if (t == lastTime) return;
  lastTime = t;
  const u32 frames = layout.frameCount;
  const f32 x = frameRate * t;
  // Frame A is at most the last frame; a time at or past it (x may exceed what u32 holds)
  // takes the last frame.
  const f32 lastFrame = static_cast<f32>(frames - 1);
  const u32 a = x >= lastFrame ? frames - 1 : static_cast<u32>(x);
  const u32 b = std::min(frames - 1, a + 1);
  frameA = a;
  frameB = b;
  switch (mode) {
    case 1:
      fraction = 0.0f;
      break;
    case 2:
      fraction = 1.0f;
      break;
    case 3:
      fraction = std::floor((x - static_cast<f32>(a)) + 0.5f);
      break;
    default:
      fraction = x - static_cast<f32>(a);
      break;
  }
  auto pointer = [this](u32 offset) -> const u8* {
    return offset == kAvatarClipNoOffset32 ? nullptr : clip + kAvatarClipHeaderBase + offset;
  };
  u32 start = 0;
  for (u32 s = 0; s < layout.sectionCount; ++s) {
    const u8* rec = sections + s * kAvatarClipSectionRecordBytes;
    const u32 count = ReadClipU32(rec);
    if (a >= start + count) {
      start += count;
      continue;
    }
    const u32 bitsPerFrame = ReadClipU32(rec + 4);
    const u32 inA = a - start;
    codesA = pointer(ReadClipU32(rec + 8));
    rangesA = pointer(ReadClipU32(rec + 12));
    keysA = pointer(ReadClipU32(rec + 16));
    bitOffsetA = inA * bitsPerFrame;
    byteOffsetA = bitOffsetA / 8;
    sectionA = sectionB = s;
    const u8* recB = rec;
    u32 inB = b - start;
    if (b >= start + count && s + 1 < layout.sectionCount) {
      recB = rec + kAvatarClipSectionRecordBytes;
      inB = b - (start + count);
      sectionB = s + 1;
    }
    const u32 bitsPerFrameB = ReadClipU32(recB + 4);
    codesB = pointer(ReadClipU32(recB + 8));
    rangesB = pointer(ReadClipU32(recB + 12));
    keysB = pointer(ReadClipU32(recB + 16));
    bitOffsetB = inB * bitsPerFrameB;
    byteOffsetB = bitOffsetB / 8;
    SelectSectionPlans();
    return;
  }
}

void AvatarClipSampler::DecodeChannel(u32 channel, Quat* rotation, Vector4* position, Vector4* scale) const {
  // The general walk: every earlier channel's entries are skipped in order.
  AvatarDecodeCursor c = StartCursor(*this);
  const u32 k = layout.EntriesPerChannel();
  for (u32 earlier = 0; earlier < channel; ++earlier)
    for (u32 e = 0; e < k; ++e) SkipEntry(*this, e, c);
  DecodeAtCursor(*this, c, rotation, position, scale);
}

AvatarChannelCursor::AvatarChannelCursor(const AvatarClipSampler& sampler) : sampler_(sampler), cursor_(StartCursor(sampler)) {}

void AvatarChannelCursor::Next(Quat* rotation, Vector4* position, Vector4* scale) {
  DecodeAtCursor(sampler_, cursor_, rotation, position, scale);
}

}  // namespace corvane

// ---------------------------------------------------------------------------------------------
// The batch decode

namespace corvane {

namespace {

constexpr u32 kStateAbsent = 0, kStateConstant = 1, kStateAnimated = 2;
constexpr u32 kNoSection = 0xFFFFFFFFu;
constexpr u32 kNoFrame = 0xFFFFFFFFu;
// A clip whose every section's plan fits in this many bytes keeps them all; a larger one keeps
// the plans of two sections (those of keys A and B).
constexpr size_t kAllSectionsBytes = 512 * 1024;

// One section's part of the plan, per kind and channel ([kind x lanes + c], the ranges
// [(kind x 3 + component) x lanes + c]).
struct SectionPlan {
  u32 section = kNoSection;
  bool usable = false;
  u32* rel = nullptr;      // the key's bit (variable) or byte (fixed) from the frame's start
  u32* bits = nullptr;     // bits per component of a variable key
  f32* rmin = nullptr;     // section range (identity: -0 and 1)
  f32* rext = nullptr;
  u32* specials = nullptr; // per kind: the animated channels decoded one at a time
  u32 specialCount[3] = {};
  u32* narrow = nullptr;   // ~0 where the lane's key is read by the lane passes
  f32* scale = nullptr;    // 1 / (2^bits - 1) of those keys of variable format, else 0
};

}  // namespace

struct AvatarClipPlan {
  u32 channels = 0;
  u32 lanes = 0;
  u32 kinds = 0;
  // Per kind: whether its animated keys are read lane by lane into the fraction arrays
  // (variable keys of codes 1 to 17 and u16 keys), all others being special.
  bool batchKind[3] = {};
  u32* state = nullptr;    // [kind x lanes + c]
  u32* animated = nullptr; // ~0 where animated, a lane mask
  u32* codeIndex = nullptr;
  u32* rangeOffset = nullptr;
  u32* globalOffset = nullptr;
  f32* constant = nullptr; // [(kind x 4 + component) x lanes + c]: constant or absent value
  f32* gmin = nullptr;     // [(kind x 3 + component) x lanes + c]; identity -0 and 1
  f32* gext = nullptr;
  // The mapped keys of two frames, [(kind x 4 + component) x lanes + c], rotations with their
  // w; keyFrame[i] the frame whose keys keys[i] holds (kNoFrame: none). Forward playback
  // reads each frame's keys once: a frame's keys stay until neither key A nor key B is it.
  f32* keys[2] = {};
  u32 keyFrame[2] = {};
  f32* out = nullptr;      // [(kind x 4 + component) x lanes + c], three kinds
  // Every section has its slot (indexed by section), or two slots hold the latest two.
  bool allSections = false;
  u32 slotCount = 0;
  SectionPlan* slots = nullptr;
  const SectionPlan* planA = nullptr;
  const SectionPlan* planB = nullptr;
};

namespace {

// Carves aligned arrays out of one block.
struct Carver {
  u8* base;
  size_t used = 0;
  template <typename T>
  T* Take(size_t count) {
    used = (used + 63) & ~size_t{63};
    T* p = base ? reinterpret_cast<T*>(base + used) : nullptr;
    used += sizeof(T) * count;
    return p;
  }
};

// Lays out the plan in `base` (null: only counts the bytes).
size_t LayOut(AvatarClipPlan& p, u8* base, u32 channels, u32 kinds, u32 sections, bool allSections) {
  Carver c{base};
  AvatarClipPlan* self = c.Take<AvatarClipPlan>(1);
  (void)self;
  const u32 lanes = (channels + 7) & ~7u;
  p.channels = channels;
  p.lanes = lanes;
  p.kinds = kinds;
  const size_t perKind = size_t{kinds} * lanes;
  p.state = c.Take<u32>(perKind);
  p.animated = c.Take<u32>(perKind);
  p.codeIndex = c.Take<u32>(perKind);
  p.rangeOffset = c.Take<u32>(perKind);
  p.globalOffset = c.Take<u32>(perKind);
  p.constant = c.Take<f32>(4 * perKind);
  p.gmin = c.Take<f32>(3 * perKind);
  p.gext = c.Take<f32>(3 * perKind);
  p.keys[0] = c.Take<f32>(4 * perKind);
  p.keys[1] = c.Take<f32>(4 * perKind);
  p.out = c.Take<f32>(size_t{12} * lanes);
  p.allSections = allSections;
  p.slotCount = allSections ? sections : 2;
  p.slots = c.Take<SectionPlan>(p.slotCount);
  for (u32 s = 0; s < p.slotCount; ++s) {
    SectionPlan* slot = base ? new (&p.slots[s]) SectionPlan() : nullptr;
    u32* rel = c.Take<u32>(perKind);
    u32* bits = c.Take<u32>(perKind);
    f32* rmin = c.Take<f32>(3 * perKind);
    f32* rext = c.Take<f32>(3 * perKind);
    u32* specials = c.Take<u32>(perKind);
    u32* narrow = c.Take<u32>(perKind);
    f32* scale = c.Take<f32>(perKind);
    if (slot) {
      slot->narrow = narrow;
      slot->scale = scale;
      slot->rel = rel;
      slot->bits = bits;
      slot->rmin = rmin;
      slot->rext = rext;
      slot->specials = specials;
    }
  }
  return c.used;
}

// The section-independent part of the plan.
void PlanChannels(const AvatarClipSampler& s, AvatarClipPlan& p) {
  const AvatarClipLayout& l = s.layout;
  const u32 k = p.kinds, lanes = p.lanes;
  for (u32 kind = 0; kind < 3; ++kind)
    p.batchKind[kind] = kind < k && l.Components(kind) == 3 && (l.IsVariable(kind) || l.FixedKeyIsU16(kind));
  const size_t perKind = size_t{k} * lanes;
  std::fill_n(p.state, perKind, kStateAbsent);
  std::fill_n(p.animated, perKind, 0u);
  std::fill_n(p.codeIndex, perKind, 0u);
  std::fill_n(p.rangeOffset, perKind, 0u);
  std::fill_n(p.globalOffset, perKind, 0u);
  std::fill_n(p.gmin, 3 * perKind, -0.0f);
  std::fill_n(p.gext, 3 * perKind, 1.0f);
  std::fill_n(p.keys[0], 4 * perKind, 0.0f);
  std::fill_n(p.keys[1], 4 * perKind, 0.0f);
  p.keyFrame[0] = p.keyFrame[1] = kNoFrame;
  std::fill_n(p.out, size_t{12} * lanes, 0.0f);
  const Vector4 defaultScale = s.DefaultScale();
  for (u32 c = 0; c < lanes; ++c) {
    for (u32 kind = 0; kind < k; ++kind) {
      f32* value = p.constant + size_t{kind} * 4 * lanes + c;
      const Vector4 absent = kind == kAvatarRotation ? Vector4{0, 0, 0, 1} : kind == kAvatarScale ? defaultScale : Vector4{};
      value[0] = absent.x;
      value[lanes] = absent.y;
      value[2 * lanes] = absent.z;
      value[3 * lanes] = absent.w;
    }
  }
  if (k < 3) {
    // No scale entries: every channel's scale is the default.
    for (u32 c = 0; c < lanes; ++c) {
      f32* out = p.out + 8 * lanes + c;
      out[0] = defaultScale.x;
      out[lanes] = defaultScale.y;
      out[2 * lanes] = defaultScale.z;
      out[3 * lanes] = defaultScale.w;
    }
  }
  AvatarDecodeCursor cursor;
  for (u32 c = 0; c < p.channels; ++c) {
    for (u32 kind = 0; kind < k; ++kind) {
      const size_t at = size_t{kind} * lanes + c;
      p.codeIndex[at] = cursor.codeIndex;
      p.rangeOffset[at] = cursor.rangeOffset;
      p.globalOffset[at] = cursor.globalOffset;
      const EntryState state = StateOf(s, cursor.entry);
      f32* value = p.constant + size_t{kind} * 4 * lanes + c;
      if (state == EntryState::kConstant) {
        p.state[at] = kStateConstant;
        if (kind == kAvatarRotation) {
          const Quat q = ConstantRotation(s, cursor);
          value[0] = q.x, value[lanes] = q.y, value[2 * lanes] = q.z, value[3 * lanes] = q.w;
        } else {
          const Vector4 v = ConstantVector(s, cursor);
          value[0] = v.x, value[lanes] = v.y, value[2 * lanes] = v.z, value[3 * lanes] = v.w;
        }
      } else if (state == EntryState::kAnimated) {
        p.state[at] = kStateAnimated;
        p.animated[at] = ~0u;
        if (l.HasGlobalRange(kind) && p.batchKind[kind]) {
          const u8* g = s.globalRanges + cursor.globalOffset;
          for (u32 i = 0; i < 3; ++i) {
            p.gmin[(size_t{kind} * 3 + i) * lanes + c] = ReadClipF32(g + 4 * i);
            p.gext[(size_t{kind} * 3 + i) * lanes + c] = ReadClipF32(g + 4 * (3 + i));
          }
        }
      }
      // Offsets move as SkipEntry moves them (the key offsets are the section's).
      if (state == EntryState::kConstant) cursor.constantOffset += l.ConstantBytes(kind);
      if (state == EntryState::kAnimated) {
        const u32 n = l.Components(kind);
        if (l.IsVariable(kind)) ++cursor.codeIndex;
        if (l.HasGlobalRange(kind)) cursor.globalOffset += 8 * n;
        if (l.HasSectionRange(kind)) cursor.rangeOffset += 2 * n;
      }
      ++cursor.entry;
    }
  }
}

const u8* SectionPointer(const AvatarClipSampler& s, u32 offset) {
  return offset == kAvatarClipNoOffset32 ? nullptr : s.clip + kAvatarClipHeaderBase + offset;
}

// Fills a slot with section `section`'s part of the plan.
void PlanSection(const AvatarClipSampler& s, const AvatarClipPlan& p, u32 section, SectionPlan& slot) {
  const AvatarClipLayout& l = s.layout;
  const u32 k = p.kinds, lanes = p.lanes;
  const u8* rec = s.sections + section * kAvatarClipSectionRecordBytes;
  const u32 bitsPerFrame = ReadClipU32(rec + 4);
  const u8* codes = SectionPointer(s, ReadClipU32(rec + 8));
  const u8* ranges = SectionPointer(s, ReadClipU32(rec + 12));
  slot.section = section;
  // A mixed clip moves between bit and byte offsets; relative offsets hold when every frame
  // starts on a byte.
  slot.usable = !s.mixed || bitsPerFrame % 8 == 0;
  const size_t perKind = size_t{k} * lanes;
  std::fill_n(slot.rel, perKind, 0u);
  std::fill_n(slot.bits, perKind, 0u);
  std::fill_n(slot.rmin, 3 * perKind, -0.0f);
  std::fill_n(slot.rext, 3 * perKind, 1.0f);
  std::fill_n(slot.narrow, perKind, 0u);
  std::fill_n(slot.scale, perKind, 0.0f);
  for (u32& n : slot.specialCount) n = 0;
  u32 bit = 0, byte = 0;
  for (u32 c = 0; c < p.channels; ++c) {
    for (u32 kind = 0; kind < k; ++kind) {
      const size_t at = size_t{kind} * lanes + c;
      if (p.state[at] != kStateAnimated) continue;
      bool special = !p.batchKind[kind];
      if (l.IsVariable(kind)) {
        const u32 code = codes[p.codeIndex[at]];
        u32 keyBits = 3 * AvatarWidthCodeBits(code);
        if (s.mixed) keyBits = (keyBits + 15) / 16 * 16;
        slot.rel[at] = bit;
        slot.bits[at] = AvatarWidthCodeBits(code);
        special |= code == 0 || code >= kAvatarClipMaxWidthCode;
        bit += keyBits;
        if (s.mixed) byte = bit / 8;
      } else {
        slot.rel[at] = byte;
        byte += l.FixedKeyBytes(kind);
        if (s.mixed) bit = byte * 8;
      }
      if (special) {
        slot.specials[size_t{kind} * lanes + slot.specialCount[kind]++] = c;
        continue;
      }
      slot.narrow[at] = ~0u;
      if (l.IsVariable(kind)) slot.scale[at] = kNormalisation.scale[slot.bits[at]];
      if (l.HasSectionRange(kind)) {
        const u8* r = ranges + p.rangeOffset[at];
        for (u32 i = 0; i < 3; ++i) {
          slot.rmin[(size_t{kind} * 3 + i) * lanes + c] = kByteFraction.value[r[i]];
          slot.rext[(size_t{kind} * 3 + i) * lanes + c] = kByteFraction.value[r[3 + i]];
        }
      }
    }
  }
}

// The raw fractions of one side's batch keys of a kind: field / (2^bits - 1) of variable keys,
// u16 / 65535 of fixed ones; special and unanimated lanes 0.
void ReadFractions(const AvatarClipSampler& s, const AvatarClipPlan& p, const SectionPlan& slot, u32 kind,
                   const u8* keys, u32 frameBit, f32* key) {
  const u32 lanes = p.lanes;
  const size_t base = size_t{kind} * lanes;
  f32* x0 = key;
  f32* x1 = key + lanes;
  f32* x2 = key + 2 * lanes;
  if (s.layout.IsVariable(kind)) {
    for (u32 c = 0; c < p.channels; ++c) {
      const u32 bits = slot.bits[base + c];
      if (!p.animated[base + c] || bits == 0 || bits > 19) {
        x0[c] = x1[c] = x2[c] = 0.0f;
        continue;
      }
      const u32 bit = frameBit + slot.rel[base + c];
      const f32 scale = kNormalisation.scale[bits];
      const u64 window = Window64(keys + bit / 8) << (bit % 8);
      x0[c] = static_cast<f32>(static_cast<u32>(window >> (64 - bits))) * scale;
      x1[c] = static_cast<f32>(static_cast<u32>((window << bits) >> (64 - bits))) * scale;
      x2[c] = static_cast<f32>(static_cast<u32>((window << (2 * bits)) >> (64 - bits))) * scale;
    }
  } else {
    const u32 frameByte = frameBit / 8;
    for (u32 c = 0; c < p.channels; ++c) {
      if (!p.animated[base + c]) {
        x0[c] = x1[c] = x2[c] = 0.0f;
        continue;
      }
      const u8* q = keys + frameByte + slot.rel[base + c];
      x0[c] = static_cast<f32>(ReadClipU16(q)) / 65535.0f;
      x1[c] = static_cast<f32>(ReadClipU16(q + 2)) / 65535.0f;
      x2[c] = static_cast<f32>(ReadClipU16(q + 4)) / 65535.0f;
    }
  }
}

// The special keys of one side and kind, one at a time through the general reader.
void DecodeSpecials(const AvatarClipSampler& s, const AvatarClipPlan& p, const SectionPlan& slot, u32 kind,
                    const KeySide& side, f32* key) {
  const u32 lanes = p.lanes;
  const size_t base = size_t{kind} * lanes;
  for (u32 i = 0; i < slot.specialCount[kind]; ++i) {
    const u32 c = slot.specials[base + i];
    AvatarDecodeCursor cursor;
    cursor.codeIndex = p.codeIndex[base + c];
    cursor.rangeOffset = p.rangeOffset[base + c];
    cursor.globalOffset = p.globalOffset[base + c];
    KeySide at = side;
    at.bit = side.bit + slot.rel[base + c];
    at.byte = side.bit / 8 + slot.rel[base + c];
    f32 v[4] = {0, 0, 0, 0};
    DecodeKey(s, kind, cursor, at, v);
    for (u32 j = 0; j < s.layout.Components(kind); ++j) key[j * lanes + c] = v[j];
  }
}

#if defined(__SSE2__)
namespace lanes4 {
#define LANES
using F = __m128;
constexpr u32 kLanes = 4;
inline F Load(const f32* p) { return _mm_load_ps(p); }
inline F LoadMask(const u32* p) { return _mm_load_ps(reinterpret_cast<const f32*>(p)); }
inline void Store(f32* p, F v) { _mm_store_ps(p, v); }
inline F Set1(f32 v) { return _mm_set1_ps(v); }
inline F Add(F a, F b) { return _mm_add_ps(a, b); }
inline F Sub(F a, F b) { return _mm_sub_ps(a, b); }
inline F Mul(F a, F b) { return _mm_mul_ps(a, b); }
inline F Div(F a, F b) { return _mm_div_ps(a, b); }
inline F Sqrt(F a) { return _mm_sqrt_ps(a); }
inline F And(F a, F b) { return _mm_and_ps(a, b); }
inline F AndNot(F a, F b) { return _mm_andnot_ps(a, b); }
inline F Xor(F a, F b) { return _mm_xor_ps(a, b); }
inline F Select(F mask, F yes, F no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }
inline F Less(F a, F b) { return _mm_cmplt_ps(a, b); }
inline F Greater(F a, F b) { return _mm_cmpgt_ps(a, b); }
#include "export/src/avatar_clip_lanes.inl"
#undef LANES
}  // namespace lanes4

#if defined(__x86_64__)
// Built for AVX2 function by function (the rest of the file keeps the baseline), without FMA:
// products and sums stay separately rounded.
namespace lanes8 {
#define LANES __attribute__((target("avx2")))
using F = __m256;
constexpr u32 kLanes = 8;
LANES inline F Load(const f32* p) { return _mm256_load_ps(p); }
LANES inline F LoadMask(const u32* p) { return _mm256_load_ps(reinterpret_cast<const f32*>(p)); }
LANES inline void Store(f32* p, F v) { _mm256_store_ps(p, v); }
LANES inline F Set1(f32 v) { return _mm256_set1_ps(v); }
LANES inline F Add(F a, F b) { return _mm256_add_ps(a, b); }
LANES inline F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
LANES inline F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
LANES inline F Div(F a, F b) { return _mm256_div_ps(a, b); }
LANES inline F Sqrt(F a) { return _mm256_sqrt_ps(a); }
LANES inline F And(F a, F b) { return _mm256_and_ps(a, b); }
LANES inline F AndNot(F a, F b) { return _mm256_andnot_ps(a, b); }
LANES inline F Xor(F a, F b) { return _mm256_xor_ps(a, b); }
LANES inline F Select(F mask, F yes, F no) { return _mm256_blendv_ps(no, yes, mask); }
LANES inline F Less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
LANES inline F Greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
#include "export/src/avatar_clip_lanes.inl"

// The low 32 bits of the 64-bit lanes of lo (lanes 0 to 3) and hi (4 to 7), in lane order.
LANES inline __m256i Narrow64(__m256i lo, __m256i hi) {
  const __m256 pairs = _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}

// The raw fractions of one side's keys in lanes c .. c + 7 (lanes not read: 0): each key's
// 64 bits from its first byte (two four-lane gathers), then three fields of a variable key
// (big-endian, most significant bit first) or three u16 of a fixed key.
LANES inline void Fractions(bool variable, const u8* keys, u32 frameBit, const SectionPlan& slot, size_t at, F x[3]) {
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(slot.narrow + at));
  const __m256i rel = _mm256_load_si256(reinterpret_cast<const __m256i*>(slot.rel + at));
  const long long* base = reinterpret_cast<const long long*>(keys);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bit = variable ? _mm256_add_epi32(_mm256_set1_epi32(static_cast<i32>(frameBit)), rel)
                               : _mm256_add_epi32(_mm256_set1_epi32(static_cast<i32>(frameBit / 8)), rel);
  const __m256i byte = variable ? _mm256_srli_epi32(bit, 3) : bit;
  const __m256i maskLo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(mask));
  const __m256i maskHi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(mask, 1));
  __m256i lo = _mm256_mask_i32gather_epi64(zero, base, _mm256_castsi256_si128(byte), maskLo, 1);
  __m256i hi = _mm256_mask_i32gather_epi64(zero, base, _mm256_extracti128_si256(byte, 1), maskHi, 1);
  if (variable) {
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                          13, 12, 11, 10, 9, 8);
    lo = _mm256_shuffle_epi8(lo, swap);
    hi = _mm256_shuffle_epi8(hi, swap);
    const __m256i width = _mm256_load_si256(reinterpret_cast<const __m256i*>(slot.bits + at));
    const __m256i offset = _mm256_and_si256(bit, _mm256_set1_epi32(7));
    const __m256i widthLo = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(width));
    const __m256i widthHi = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(width, 1));
    __m256i shiftLo = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(offset));
    __m256i shiftHi = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(offset, 1));
    const __m256i rightLo = _mm256_sub_epi64(_mm256_set1_epi64x(64), widthLo);
    const __m256i rightHi = _mm256_sub_epi64(_mm256_set1_epi64x(64), widthHi);
    const F scale = _mm256_load_ps(slot.scale + at);
    for (u32 i = 0; i < 3; ++i) {
      const __m256i fieldLo = _mm256_srlv_epi64(_mm256_sllv_epi64(lo, shiftLo), rightLo);
      const __m256i fieldHi = _mm256_srlv_epi64(_mm256_sllv_epi64(hi, shiftHi), rightHi);
      // Fields of at most 19 bits convert exactly as signed integers.
      x[i] = Mul(_mm256_cvtepi32_ps(Narrow64(fieldLo, fieldHi)), scale);
      shiftLo = _mm256_add_epi64(shiftLo, widthLo);
      shiftHi = _mm256_add_epi64(shiftHi, widthHi);
    }
  } else {
    const __m256i words = _mm256_set1_epi64x(0xFFFF);
    for (u32 i = 0; i < 3; ++i) {
      const __m256i fieldLo = _mm256_and_si256(_mm256_srli_epi64(lo, static_cast<int>(16 * i)), words);
      const __m256i fieldHi = _mm256_and_si256(_mm256_srli_epi64(hi, static_cast<int>(16 * i)), words);
      x[i] = Div(_mm256_cvtepi32_ps(Narrow64(fieldLo, fieldHi)), Set1(65535.0f));
    }
  }
}

// The mapped keys of one side in lanes c .. c + 7.
LANES inline void SideKeys(bool variable, bool twoVMinusOne, bool sectionRanges, bool globalRanges, const u8* keys, u32 frameBit,
                     const SectionPlan& slot, u32 kind, u32 lanes, u32 c, const f32* gmin, const f32* gext, F x[3]) {
  Fractions(variable, keys, frameBit, slot, size_t{kind} * lanes + c, x);
  const f32* rmin = slot.rmin + size_t{kind} * 3 * lanes + c;
  const f32* rext = slot.rext + size_t{kind} * 3 * lanes + c;
  for (u32 i = 0; i < 3; ++i) {
    if (twoVMinusOne) x[i] = Sub(Mul(Set1(2.0f), x[i]), Set1(1.0f));
    if (sectionRanges) x[i] = Add(Load(rmin + i * lanes), Mul(Load(rext + i * lanes), x[i]));
    if (globalRanges) x[i] = Add(Load(gmin + i * lanes + c), Mul(Load(gext + i * lanes + c), x[i]));
  }
}

// One side's batch keys of a kind, eight lanes a step, mapped and (rotations whose format
// drops w) with w rebuilt.
LANES void RefreshKind(const AvatarClipSampler& s, const AvatarClipPlan& p, const SectionPlan& slot, u32 kind, const KeySide& side,
                 f32* key) {
  const AvatarClipLayout& l = s.layout;
  const u32 lanes = p.lanes;
  const bool variable = l.IsVariable(kind);
  const bool twoVMinusOne = kind == kAvatarRotation && !l.HasGlobalRange(kind);
  const bool sectionRanges = l.HasSectionRange(kind), globalRanges = l.HasGlobalRange(kind);
  const bool rebuildW = kind == kAvatarRotation;
  const f32* gmin = p.gmin + size_t{kind} * 3 * lanes;
  const f32* gext = p.gext + size_t{kind} * 3 * lanes;
  const u8* keys = side.keys ? side.keys : s.clip;
  for (u32 c = 0; c < lanes; c += kLanes) {
    F x[3];
    SideKeys(variable, twoVMinusOne, sectionRanges, globalRanges, keys, side.bit, slot, kind, lanes, c, gmin, gext, x);
    for (u32 i = 0; i < 3; ++i) Store(key + i * lanes + c, x[i]);
    if (rebuildW) Store(key + 3 * lanes + c, RebuildW(x[0], x[1], x[2]));
  }
}
// RefreshKind for keys A and B of one section at once: the lanes' plan and ranges read once for
// both frames.
LANES void RefreshKindPair(const AvatarClipSampler& s, const AvatarClipPlan& p, const SectionPlan& slot, u32 kind,
                           const KeySide& sideA, const KeySide& sideB, f32* keyA, f32* keyB) {
  const AvatarClipLayout& l = s.layout;
  const u32 lanes = p.lanes;
  const bool variable = l.IsVariable(kind);
  const bool twoVMinusOne = kind == kAvatarRotation && !l.HasGlobalRange(kind);
  const bool sectionRanges = l.HasSectionRange(kind), globalRanges = l.HasGlobalRange(kind);
  const bool rebuildW = kind == kAvatarRotation;
  const f32* gmin = p.gmin + size_t{kind} * 3 * lanes;
  const f32* gext = p.gext + size_t{kind} * 3 * lanes;
  const f32* rmin = slot.rmin + size_t{kind} * 3 * lanes;
  const f32* rext = slot.rext + size_t{kind} * 3 * lanes;
  const u8* keysA = sideA.keys ? sideA.keys : s.clip;
  const u8* keysB = sideB.keys ? sideB.keys : s.clip;
  for (u32 c = 0; c < lanes; c += kLanes) {
    F a[3], b[3];
    Fractions(variable, keysA, sideA.bit, slot, size_t{kind} * lanes + c, a);
    Fractions(variable, keysB, sideB.bit, slot, size_t{kind} * lanes + c, b);
    for (u32 i = 0; i < 3; ++i) {
      if (twoVMinusOne) {
        a[i] = Sub(Mul(Set1(2.0f), a[i]), Set1(1.0f));
        b[i] = Sub(Mul(Set1(2.0f), b[i]), Set1(1.0f));
      }
      if (sectionRanges) {
        const F r0 = Load(rmin + i * lanes + c), r1 = Load(rext + i * lanes + c);
        a[i] = Add(r0, Mul(r1, a[i]));
        b[i] = Add(r0, Mul(r1, b[i]));
      }
      if (globalRanges) {
        const F g0 = Load(gmin + i * lanes + c), g1 = Load(gext + i * lanes + c);
        a[i] = Add(g0, Mul(g1, a[i]));
        b[i] = Add(g0, Mul(g1, b[i]));
      }
      Store(keyA + i * lanes + c, a[i]);
      Store(keyB + i * lanes + c, b[i]);
    }
    if (rebuildW) {
      Store(keyA + 3 * lanes + c, RebuildW(a[0], a[1], a[2]));
      Store(keyB + 3 * lanes + c, RebuildW(b[0], b[1], b[2]));
    }
  }
}
#undef LANES
}  // namespace lanes8
#define CORVANE_AVATAR_LANES8 1
#endif
#endif

bool RunsAvx2() {
#if defined(CORVANE_AVATAR_LANES8)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

// Which plan slot holds `section`, planning it there if none does (never the slot of `keep`).
const SectionPlan* SlotFor(const AvatarClipSampler& s, AvatarClipPlan& p, u32 section, const SectionPlan* keep) {
  if (p.allSections) {
    SectionPlan& slot = p.slots[section];
    if (slot.section != section) PlanSection(s, p, section, slot);
    return &slot;
  }
  for (u32 i = 0; i < 2; ++i)
    if (p.slots[i].section == section) return &p.slots[i];
  SectionPlan& slot = &p.slots[0] == keep ? p.slots[1] : p.slots[0];
  PlanSection(s, p, section, slot);
  return &slot;
}

}  // namespace

AvatarClipSampler::~AvatarClipSampler() {
  if (plan) TrackedAlignedFree(plan);
}

void AvatarClipSampler::DecodeChannels() {
  AvatarClipPlan* p = plan;
  if (!p) return;
  const AvatarClipLayout& l = layout;
  const u32 k = p->kinds, lanes = p->lanes;
  const bool batch = !generalKeysOnly && lastTime >= 0 && p->planA && p->planB && p->planA->usable && p->planB->usable;
  if (!batch) {
    // The cursor, channel by channel.
    AvatarChannelCursor cursor(*this);
    for (u32 c = 0; c < p->channels; ++c) {
      Quat r;
      Vector4 v[2];
      cursor.Next(&r, &v[0], &v[1]);
      f32* o = p->out + c;
      o[0] = r.x, o[lanes] = r.y, o[2 * lanes] = r.z, o[3 * lanes] = r.w;
      for (u32 kind = 1; kind < 3; ++kind) {
        f32* q = p->out + size_t{kind} * 4 * lanes + c;
        q[0] = v[kind - 1].x, q[lanes] = v[kind - 1].y, q[2 * lanes] = v[kind - 1].z, q[3 * lanes] = v[kind - 1].w;
      }
    }
    return;
  }
  const bool wide = RunsAvx2() && !fourLanesOnly;
  const KeySide sideA{codesA, rangesA, keysA, byteOffsetA, bitOffsetA};
  const KeySide sideB{codesB, rangesB, keysB, byteOffsetB, bitOffsetB};
  // Keys A in keys[0], keys B in keys[1]: kept where they hold the frame, else read.
  if (p->keyFrame[0] != frameA && p->keyFrame[1] == frameA) {
    std::swap(p->keys[0], p->keys[1]);
    std::swap(p->keyFrame[0], p->keyFrame[1]);
  }
  // Both keys new and in one section: one pass over the lanes for the two frames.
  bool pairDone[3] = {false, false, false};
#if defined(CORVANE_AVATAR_LANES8)
  if (wide && p->keyFrame[0] != frameA && p->keyFrame[1] != frameB && p->planA == p->planB) {
    for (u32 kind = 0; kind < k; ++kind) {
      if (!p->batchKind[kind]) continue;
      lanes8::RefreshKindPair(*this, *p, *p->planA, kind, sideA, sideB, p->keys[0] + size_t{kind} * 4 * lanes,
                              p->keys[1] + size_t{kind} * 4 * lanes);
      pairDone[kind] = true;
    }
  }
#endif
  for (u32 side = 0; side < 2; ++side) {
    const u32 frame = side == 0 ? frameA : frameB;
    if (p->keyFrame[side] == frame) continue;
    p->keyFrame[side] = frame;
    const SectionPlan& slot = side == 0 ? *p->planA : *p->planB;
    const KeySide& key = side == 0 ? sideA : sideB;
    for (u32 kind = 0; kind < k; ++kind) {
      f32* x = p->keys[side] + size_t{kind} * 4 * lanes;
      const bool rebuildW = kind == kAvatarRotation && l.formats[0] != 0;
      if (p->batchKind[kind] && !pairDone[kind]) {
#if defined(CORVANE_AVATAR_LANES8)
        if (wide) {
          lanes8::RefreshKind(*this, *p, slot, kind, key, x);
        } else
#endif
        {
          ReadFractions(*this, *p, slot, kind, key.keys, key.bit, x);
          const bool twoVMinusOne = kind == kAvatarRotation && !l.HasGlobalRange(kind);
          lanes4::MapKeys(lanes, twoVMinusOne, x, slot.rmin + size_t{kind} * 3 * lanes, slot.rext + size_t{kind} * 3 * lanes,
                          p->gmin + size_t{kind} * 3 * lanes, p->gext + size_t{kind} * 3 * lanes);
          if (rebuildW) lanes4::RebuildWLanes(lanes, x);
        }
      }
      DecodeSpecials(*this, *p, slot, kind, key, x);
      if (rebuildW && slot.specialCount[kind]) {
        const u32* specials = slot.specials + size_t{kind} * lanes;
        for (u32 i = 0; i < slot.specialCount[kind]; ++i) {
          const u32 c = specials[i];
          x[3 * lanes + c] = RebuildW(x[c], x[lanes + c], x[2 * lanes + c]);
        }
      }
    }
  }
  for (u32 kind = 0; kind < k; ++kind) {
    const f32* a = p->keys[0] + size_t{kind} * 4 * lanes;
    const f32* b = p->keys[1] + size_t{kind} * 4 * lanes;
    const u32* animatedLanes = p->animated + size_t{kind} * lanes;
    const f32* constant = p->constant + size_t{kind} * 4 * lanes;
    f32* out = p->out + size_t{kind} * 4 * lanes;
#if defined(CORVANE_AVATAR_LANES8)
    if (wide) {
      if (kind == kAvatarRotation)
        lanes8::FinishRotations(lanes, false, a, b, fraction, animatedLanes, constant, out);
      else
        lanes8::FinishVectors(lanes, a, b, fraction, animatedLanes, constant, out);
      continue;
    }
#endif
    if (kind == kAvatarRotation)
      lanes4::FinishRotations(lanes, false, a, b, fraction, animatedLanes, constant, out);
    else
      lanes4::FinishVectors(lanes, a, b, fraction, animatedLanes, constant, out);
  }
}

const f32* AvatarClipSampler::Decoded(u32 kind, u32 component) const {
  return plan->out + (size_t{kind} * 4 + component) * plan->lanes;
}

Quat AvatarClipSampler::DecodedRotation(u32 c) const {
  const f32* o = plan->out + c;
  const u32 n = plan->lanes;
  return {o[0], o[n], o[2 * n], o[3 * n]};
}

Vector4 AvatarClipSampler::DecodedPosition(u32 c) const {
  const f32* o = plan->out + 4 * plan->lanes + c;
  const u32 n = plan->lanes;
  return {o[0], o[n], o[2 * n], o[3 * n]};
}

Vector4 AvatarClipSampler::DecodedScale(u32 c) const {
  const f32* o = plan->out + 8 * plan->lanes + c;
  const u32 n = plan->lanes;
  return {o[0], o[n], o[2 * n], o[3 * n]};
}

void AvatarClipSampler::BindPlan() {
  if (plan) TrackedAlignedFree(plan);
  plan = nullptr;
  AvatarClipPlan shape;
  const u32 k = layout.EntriesPerChannel();
  const size_t all = LayOut(shape, nullptr, layout.channelCount, k, layout.sectionCount, true);
  const bool allSections = (all <= kAllSectionsBytes && !twoSectionSlotsOnly) || layout.sectionCount <= 2;
  const size_t bytes = allSections ? all : LayOut(shape, nullptr, layout.channelCount, k, layout.sectionCount, false);
  void* memory = TrackedAlignedAlloc(bytes, 64, kCategoryAvatarAnimator);
  if (!memory) return;
  plan = new (memory) AvatarClipPlan();
  LayOut(*plan, static_cast<u8*>(memory), layout.channelCount, k, layout.sectionCount, allSections);
  PlanChannels(*this, *plan);
}

void AvatarClipSampler::SelectSectionPlans() {
  if (!plan) return;
  plan->planA = SlotFor(*this, *plan, sectionA, nullptr);
  plan->planB = SlotFor(*this, *plan, sectionB, plan->planA);
}

}  // namespace corvane
