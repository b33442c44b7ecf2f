/*
 * Packs per-channel rotation, position and scale keys into a sectioned, optionally quantised byte
 * buffer, and returns with it the values that decoding those bytes yields. WriteAvatarClip turns
 * the channels into entries, computes ranges and quantised keys, decodes them again, measures the
 * layout and only then writes. Format answers the questions that depend on the chosen formats. The
 * decoding and writing steps share the same key and range arrays, so a change to the quantising
 * step has to be matched in both. SmoothChannels generates seeded input of the type the writer
 * takes.
 */
#include "tools/assetkit/avatar/avatar_clip_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace assetkit::avatar {

namespace {

enum Kind : u32 { kRotation = 0, kPosition = 1, kScale = 2 };
enum class State { kAbsent, kConstant, kAnimated };

using Value = std::array<f32, 4>;

// One kind of one channel. The number of keys settles the state, and the state decides which
// tables the entry takes space in.
struct Entry {
  u32 kind = 0;
  State state = State::kAbsent;
  std::vector<Value> values;  // one (constant) or one per frame (animated)
};

struct Format {
  const ClipLayout& l;
  bool Variable(u32 kind) const { return kind == kRotation ? l.rotationFormat == 4 : (kind == kPosition ? l.positionFormat : l.scaleFormat) == 3; }
  u8 Fmt(u32 kind) const { return kind == kRotation ? l.rotationFormat : kind == kPosition ? l.positionFormat : l.scaleFormat; }
  u32 N(u32 kind) const { return kind == kRotation && l.rotationFormat == 0 ? 4 : 3; }
  bool Global(u32 kind) const { return (l.globalRangeFlags >> kind) & 1; }
  bool Section(u32 kind) const { return (l.sectionRangeFlags >> kind) & 1; }
  // All three kinds are counted even when the layout has no scale entries, so scaleFormat still
  // helps to decide how the key stream is addressed.
  bool Mixed() const {
    const int v = int(Variable(0)) + int(Variable(1)) + int(Variable(2));
    return v != 0 && v != 3;
  }
  bool VariableOnly() const { return Variable(0) && Variable(1) && Variable(2); }
  // Valid only for kinds that are not variable: the tables have no element for rotation format 4
  // or for position and scale format 3.
  u32 FixedBytes(u32 kind) const {
    static constexpr u32 kRot[4] = {16, 12, 6, 4};
    static constexpr u32 kOther[3] = {12, 6, 4};
    return kind == kRotation ? kRot[l.rotationFormat] : kOther[Fmt(kind)];
  }
  bool FixedFloat(u32 kind) const { return kind == kRotation ? l.rotationFormat <= 1 : Fmt(kind) == 0; }
  bool FixedU16(u32 kind) const { return kind == kRotation ? l.rotationFormat == 2 : Fmt(kind) == 1; }
  // Constant positions and scales are stored as three floats whatever their format, and so are
  // constant rotations of the variable format.
  u32 ConstantBytes(u32 kind) const {
    static constexpr u32 kRot[5] = {16, 12, 6, 4, 12};
    return kind == kRotation ? kRot[l.rotationFormat] : 12;
  }
};

// Bits per component: code 1 gives 3, code 12 gives 14, code 17 gives 19, and 18 stands for a raw
// 32-bit float.
u32 CodeBits(u32 code) { return code == 0 ? 0 : code >= 18 ? 32 : code + 2; }

void Put16(std::vector<u8>& b, size_t at, u16 v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<u8>& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }
void PutF32(std::vector<u8>& b, size_t at, f32 v) { std::memcpy(b.data() + at, &v, 4); }

// `bits` bits of `value` at a bit offset of a stream, most significant bit first.
void PutBits(std::vector<u8>& b, size_t streamStart, u64 bit, u32 bits, u64 value) {
  // Bits are only ever set, not cleared, so the target must still be zero. A single 1 bit at
  // offset 3 turns byte 0 into 0x10.
  for (u32 i = 0; i < bits; ++i) {
    const u64 at = bit + i;
    if ((value >> (bits - 1 - i)) & 1u) b[streamStart + at / 8] |= u8(0x80u >> (at % 8));
  }
}

u32 Quantise(f32 r, u32 maxValue) {
  // Written as a negated comparison so that NaN gives 0 along with zero and negative input. Values
  // of 1 or more clamp to maxValue, which keeps the result inside its bit field.
  if (!(r > 0.0f)) return 0;
  if (r >= 1.0f) return maxValue;
  return static_cast<u32>(std::lround(static_cast<f64>(r) * maxValue));
}

// Rounding can push x, y, z slightly past unit length; the absolute value keeps the root real. The
// result is non-negative, so the sign of w has to be dealt with before x, y and z are stored.
f32 RebuildW(f32 x, f32 y, f32 z) { return std::sqrt(std::fabs(1.0f - x * x - y * y - z * z)); }

size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// The per-entry, per-section range bytes and the mapping of one component.
struct SectionRange {
  // Both bytes count in steps of 1/255. Normally min is the lower end and ext the width; for
  // rotations without a global range, min is the centre and ext the half-width.
  u8 min[4] = {};
  u8 ext[4] = {};
};

}  // namespace

WrittenClip WriteAvatarClip(const std::vector<ChannelKeys>& channels, u32 frameCount, const ClipLayout& layout) {
  const Format fmt{layout};
  // The channel count is stored as a u16 in the header.
  if (channels.size() > 0xFFFF) throw std::invalid_argument("too many channels");
  if (frameCount < 1) throw std::invalid_argument("no frames");
  // Checked before any size lookup, because the formats index the small tables in Format.
  if (layout.rotationFormat > 4 || layout.positionFormat > 3 || layout.scaleFormat > 3) throw std::invalid_argument("format");
  const u32 n = static_cast<u32>(channels.size());
  const u32 k = layout.hasScale ? 3 : 2;
  const u32 entryCount = k * n;
  const u32 words = (entryCount + 31) / 32;
  std::vector<u32> sectionFrames = layout.sectionFrames.empty() ? std::vector<u32>{frameCount} : layout.sectionFrames;
  {
    // Summed in 64 bits so that large section lengths cannot wrap round to frameCount. Empty
    // sections are refused because the range search and width code 0 both need at least one frame.
    u64 sum = 0;
    for (u32 f : sectionFrames) {
      if (f == 0) throw std::invalid_argument("empty section");
      sum += f;
    }
    if (sum != frameCount) throw std::invalid_argument("sections do not add up");
  }
  const u32 sectionCount = static_cast<u32>(sectionFrames.size());
  std::vector<u32> sectionStart(sectionCount, 0);
  for (u32 s = 1; s < sectionCount; ++s) sectionStart[s] = sectionStart[s - 1] + sectionFrames[s - 1];

  // Entries in entry order.
  std::vector<Entry> entries(entryCount);
  for (u32 c = 0; c < n; ++c) {
    for (u32 kind = 0; kind < k; ++kind) {
      // Entries run channel by channel: with scale, the position of channel 2 is entry 7. Later
      // code recovers the channel as j / k.
      Entry& e = entries[k * c + kind];
      e.kind = kind;
      const ChannelKeys& ch = channels[c];
      size_t count = kind == kRotation ? ch.rotations.size() : kind == kPosition ? ch.positions.size() : ch.scales.size();
      for (size_t i = 0; i < count; ++i) {
        Value v{0, 0, 0, 0};
        if (kind == kRotation) {
          v = ch.rotations[i];
          // Formats that rebuild w keep the quaternion with w >= 0.
          if (layout.rotationFormat != 0 && v[3] < 0)
            for (f32& x : v) x = -x;
        } else {
          const Vec3& p = kind == kPosition ? ch.positions[i] : ch.scales[i];
          v = {p[0], p[1], p[2], 0};
        }
        e.values.push_back(v);
      }
      if (count == 0) {
        e.state = State::kAbsent;
      } else if (count == 1) {
        // Tested before the frameCount case, so in a one-frame clip a single key is constant and
        // no entry is animated.
        e.state = State::kConstant;
      } else if (count == frameCount) {
        e.state = State::kAnimated;
      } else {
        throw std::invalid_argument("a key list must hold 0, 1 or frameCount values");
      }
    }
  }

  auto code = [&](u32 s, u32 j) -> u32 {
    // The callback is asked again for the same section and entry when the stream is measured and
    // written, so it must answer the same each time. Without one, code 12 gives 14 bits per
    // component.
    const u32 c = layout.widthCode ? layout.widthCode(s, j) : 12u;
    if (c > 18) throw std::invalid_argument("width code above 18");
    // Code 0 keeps its value in the bytes reserved for the section range, and those exist only
    // when the kind has section ranges.
    if (c == 0 && !fmt.Section(entries[j].kind)) throw std::invalid_argument("code 0 needs section ranges");
    return c;
  };

  // Global ranges of the animated entries that take them.
  std::vector<std::array<f32, 4>> gmin(entryCount), gext(entryCount);
  for (u32 j = 0; j < entryCount; ++j) {
    const Entry& e = entries[j];
    // Constant entries take no range at all; their slots in gmin and gext stay zero and are not
    // written.
    if (e.state != State::kAnimated || !fmt.Global(e.kind)) continue;
    for (u32 i = 0; i < fmt.N(e.kind); ++i) {
      f32 lo = e.values[0][i], hi = lo;
      for (const Value& v : e.values) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
      }
      gmin[j][i] = lo;
      gext[j][i] = hi - lo;
    }
  }

  // Whether a key of entry j in section s maps its raw value to 2v - 1.
  auto signedRaw = [&](u32 kind, bool isFloat) { return kind == kRotation && !fmt.Global(kind) && !isFloat; };
  // The value at the stage the section range applies to (global range undone).
  auto unGlobal = [&](u32 j, u32 i, f32 x) -> f32 {
    if (!fmt.Global(entries[j].kind)) return x;
    // With a range of -2 .. 6, the value 0 becomes 0.25. A component that never changes has extent
    // 0; returning 0 avoids the division, and decoding still gives its exact value from gmin.
    return gext[j][i] > 0 ? (x - gmin[j][i]) / gext[j][i] : 0.0f;
  };

  // Section ranges and quantised keys.
  struct Key {
    u32 code = 0xFF;  // variable formats
    u32 raw[4] = {};  // quantised components
    f32 floats[4] = {};
  };
  std::vector<std::vector<SectionRange>> ranges(sectionCount, std::vector<SectionRange>(entryCount));
  // Keys are indexed by frame of the whole clip, while ranges and code 0 values are indexed by
  // section.
  std::vector<std::vector<Key>> keys(frameCount, std::vector<Key>(entryCount));
  std::vector<std::vector<u16>> codeZero(sectionCount, std::vector<u16>(entryCount * 3, 0));
  auto maxValueOf = [&](u32 kind, u32 c, u32 i) -> u32 {
    // Codes 0 and 18 have no quantised maximum, and shifting by the 32 bits of code 18 would be
    // undefined.
    if (fmt.Variable(kind)) return c == 0 || c == 18 ? 0 : (1u << CodeBits(c)) - 1u;
    if (fmt.FixedU16(kind)) return 65535;
    // The packed 32-bit format gives x and y 11 bits each and z the remaining 10.
    return i == 2 ? 1023 : 2047;
  };
  for (u32 s = 0; s < sectionCount; ++s) {
    for (u32 j = 0; j < entryCount; ++j) {
      const Entry& e = entries[j];
      if (e.state != State::kAnimated) continue;
      const u32 kind = e.kind, comps = fmt.N(kind);
      const bool variable = fmt.Variable(kind);
      const u32 c = variable ? code(s, j) : 0xFF;
      const bool isFloat = variable ? c == 18 : fmt.FixedFloat(kind);
      SectionRange& r = ranges[s][j];
      if (fmt.Section(kind) && !(variable && (c == 0 || c == 18))) {
        for (u32 i = 0; i < comps; ++i) {
          if (isFloat) {
            // Min 0 and extent 255 decode as 0 + 1 * v, so float keys pass through the section
            // range unchanged.
            r.min[i] = 0;
            r.ext[i] = 255;
            continue;
          }
          f32 lo = 1e30f, hi = -1e30f;
          for (u32 f = sectionStart[s]; f < sectionStart[s] + sectionFrames[s]; ++f) {
            const f32 x = unGlobal(j, i, e.values[f][i]);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
          }
          if (signedRaw(kind, false)) {
            // The centre is rounded first and the half-width measured from the rounded centre,
            // then rounded up, so that both ends stay covered. For -0.5 .. 0.75 the midpoint
            // 31.875 becomes 32; the lower end is 159.5 steps away, so the extent is 160.
            const f64 centre = std::clamp(std::round((f64(lo) + hi) * 0.5 * 255.0), 0.0, 255.0);
            const f64 half = std::max(hi - centre / 255.0, centre / 255.0 - lo);
            r.min[i] = static_cast<u8>(centre);
            r.ext[i] = static_cast<u8>(std::clamp(std::ceil(half * 255.0), 0.0, 255.0));
          } else {
            // Rounding outwards keeps each value inside the stored range: 0.25 .. 0.5 gives 63.75
            // down to 63 and 127.5 up to 128, hence min 63 and extent 65.
            const f64 bottom = std::clamp(std::floor(f64(lo) * 255.0), 0.0, 255.0);
            const f64 top = std::clamp(std::ceil(f64(hi) * 255.0), 0.0, 255.0);
            r.min[i] = static_cast<u8>(bottom);
            r.ext[i] = static_cast<u8>(std::max(top - bottom, 0.0));
          }
        }
      }
      if (variable && c == 0) {
        // The section's first value, as three u16 of 0 .. 1 (no section range, no 2v - 1).
        for (u32 i = 0; i < 3; ++i)
          codeZero[s][j * 3 + i] = static_cast<u16>(Quantise(unGlobal(j, i, e.values[sectionStart[s]][i]), 65535));
      }
      for (u32 f = sectionStart[s]; f < sectionStart[s] + sectionFrames[s]; ++f) {
        Key& key = keys[f][j];
        key.code = c;
        for (u32 i = 0; i < comps; ++i) {
          const f32 x = e.values[f][i];
          if (isFloat) {
            // Code 18 keys take no range; fixed floats take the section range 0 .. 1 (min 0,
            // extent 255) and the global range.
            key.floats[i] = variable ? x : unGlobal(j, i, x);
            continue;
          }
          // The ranges are undone from the outside in: global, then section, then the signed
          // mapping. decodeKey applies the inverse steps in the opposite order, and the two
          // sequences must stay mirrored.
          f32 v = unGlobal(j, i, x);
          if (fmt.Section(kind)) {
            const f32 sm = r.min[i] / 255.0f, se = r.ext[i] / 255.0f;
            // A zero extent makes the decoder ignore the raw value and return min, so the 0 here
            // merely avoids a division by zero.
            v = se > 0 ? (v - sm) / se : 0.0f;
          }
          if (signedRaw(kind, false)) v = (v + 1.0f) * 0.5f;
          const u32 maxValue = maxValueOf(kind, c, i);
          key.raw[i] = maxValue ? Quantise(v, maxValue) : 0;
        }
      }
    }
  }

  // The writer's own decoding of what it quantised.
  auto decodeKey = [&](u32 j, u32 f, u32 s) -> Value {
    const Entry& e = entries[j];
    const u32 kind = e.kind, comps = fmt.N(kind);
    const bool variable = fmt.Variable(kind);
    const Key& key = keys[f][j];
    const u32 c = key.code;
    const bool isFloat = variable ? c == 18 : fmt.FixedFloat(kind);
    const bool isZero = variable && c == 0;
    Value v{0, 0, 0, 0};
    for (u32 i = 0; i < comps; ++i) {
      if (isFloat) {
        v[i] = key.floats[i];
      } else if (isZero) {
        // Code 0 reads the section's single stored value, so every frame of the section decodes
        // alike; only the global range is applied to it below.
        v[i] = static_cast<f32>(codeZero[s][j * 3 + i]) / 65535.0f;
      } else if (variable) {
        // Multiplying by the reciprocal and dividing, as the fixed formats do, can differ in the
        // last bit, so the two branches are not interchangeable.
        v[i] = static_cast<f32>(key.raw[i]) * (1.0f / static_cast<f32>(maxValueOf(kind, c, i)));
      } else {
        v[i] = static_cast<f32>(key.raw[i]) / static_cast<f32>(maxValueOf(kind, c, i));
      }
      if (kind == kRotation && !fmt.Global(kind) && !isFloat && !isZero) v[i] = 2.0f * v[i] - 1.0f;
      if (fmt.Section(kind) && !isZero && !(variable && c == 18))
        v[i] = static_cast<f32>(ranges[s][j].min[i]) / 255.0f + (static_cast<f32>(ranges[s][j].ext[i]) / 255.0f) * v[i];
      if (fmt.Global(kind) && !(variable && c == 18)) v[i] = gmin[j][i] + gext[j][i] * v[i];
    }
    return v;
  };
  // Constants use neither global nor section ranges. Rotations go through the same rounding that
  // the byte writing applies to them further down.
  auto decodeConstant = [&](u32 j) -> Value {
    const Entry& e = entries[j];
    Value v = e.values[0];
    if (e.kind != kRotation) return {v[0], v[1], v[2], 0};
    switch (layout.rotationFormat) {
      case 0:
        return v;
      case 2:
        for (u32 i = 0; i < 3; ++i) v[i] = 2.0f * (static_cast<f32>(Quantise((v[i] + 1.0f) * 0.5f, 65535)) / 65535.0f) - 1.0f;
        break;
      case 3:
        for (u32 i = 0; i < 3; ++i) {
          const f32 m = i == 2 ? 1023.0f : 2047.0f;
          v[i] = 2.0f * (static_cast<f32>(Quantise((v[i] + 1.0f) * 0.5f, u32(m))) / m) - 1.0f;
        }
        break;
      // Formats 1 and 4 store x, y and z as plain floats, so only w has to be rebuilt.
      default:
        break;
    }
    v[3] = RebuildW(v[0], v[1], v[2]);
    return v;
  };

  WrittenClip out;
  out.frameCount = frameCount;
  // Prefilled with what an absent entry yields: identity rotation, zero position and the default
  // scale. The loop below skips such entries and leaves these values standing.
  out.rotations.assign(n, std::vector<Quat4>(frameCount, Quat4{0, 0, 0, 1}));
  out.positions.assign(n, std::vector<Vec3>(frameCount, Vec3{0, 0, 0}));
  const f32 defaultScale = layout.defaultScaleOne ? 1.0f : 0.0f;
  out.scales.assign(n, std::vector<Vec3>(frameCount, Vec3{defaultScale, defaultScale, defaultScale}));
  for (u32 j = 0; j < entryCount; ++j) {
    const Entry& e = entries[j];
    const u32 c = j / k;
    for (u32 s = 0; s < sectionCount; ++s) {
      for (u32 f = sectionStart[s]; f < sectionStart[s] + sectionFrames[s]; ++f) {
        if (e.state == State::kAbsent) continue;
        Value v = e.state == State::kConstant ? decodeConstant(j) : decodeKey(j, f, s);
        if (e.kind == kRotation) {
          // Only animated rotations are normalised; a constant keeps the components that
          // decodeConstant returned.
          if (e.state == State::kAnimated) {
            if (layout.rotationFormat != 0) v[3] = RebuildW(v[0], v[1], v[2]);
            const f64 len = std::sqrt(f64(v[0]) * v[0] + f64(v[1]) * v[1] + f64(v[2]) * v[2] + f64(v[3]) * v[3]);
            for (f32& x : v) x = static_cast<f32>(x / len);
          }
          out.rotations[c][f] = v;
        } else if (e.kind == kPosition) {
          out.positions[c][f] = {v[0], v[1], v[2]};
        } else {
          out.scales[c][f] = {v[0], v[1], v[2]};
        }
      }
    }
  }

  // Layout of the bytes.
  u32 constantBytes = 0, globalBytes = 0, rangeBytes = 0, variableCount = 0;
  // Global ranges cost two floats per component for the clip, section ranges two bytes per
  // component in every section. An animated three-component entry with both takes 24 bytes once
  // and 6 per section.
  for (u32 j = 0; j < entryCount; ++j) {
    const Entry& e = entries[j];
    if (e.state == State::kConstant) constantBytes += fmt.ConstantBytes(e.kind);
    if (e.state != State::kAnimated) continue;
    if (fmt.Global(e.kind)) globalBytes += 8 * fmt.N(e.kind);
    if (fmt.Section(e.kind)) rangeBytes += 2 * fmt.N(e.kind);
    if (fmt.Variable(e.kind)) ++variableCount;
  }
  // There are three kinds of stream: all formats variable makes a pure bit stream, none makes
  // byte-packed keys, and a mix rounds each variable key up to 16 bits so that fixed keys begin on
  // a whole byte.
  const bool mixed = fmt.Mixed(), variableOnly = fmt.VariableOnly();
  // One frame's keys walked from (bit, byte) as the sampler walks them; write = false only
  // measures. Returns the frame's bits.
  auto walkFrame = [&](std::vector<u8>* bytes, size_t stream, u32 s, u32 f, u64 bit, u64 byte) -> u64 {
    // Passing no byte vector only measures. A pure bit stream advances bit alone and a fixed one
    // byte alone; a mixed stream updates both after every key.
    const u64 startBit = bit, startByte = byte;
    for (u32 j = 0; j < entryCount; ++j) {
      const Entry& e = entries[j];
      if (e.state != State::kAnimated) continue;
      if (fmt.Variable(e.kind)) {
        const u32 c = code(s, j);
        u64 keyBits = 3ull * CodeBits(c);
        if (bytes && c == 18) {
          for (u32 i = 0; i < 3; ++i) {
            u32 raw;
            std::memcpy(&raw, &keys[f][j].floats[i], 4);
            PutBits(*bytes, stream, bit + 32 * i, 32, raw);
          }
        } else if (bytes && c != 0) {
          for (u32 i = 0; i < 3; ++i) PutBits(*bytes, stream, bit + CodeBits(c) * i, CodeBits(c), keys[f][j].raw[i]);
        }
        // Code 12 takes 3 * 14 = 42 bits, which becomes 48 in a mixed stream.
        if (mixed) keyBits = (keyBits + 15) / 16 * 16;
        bit += keyBits;
        if (mixed) byte = bit / 8;
      } else {
        if (bytes) {
          const size_t at = stream + byte;
          const Key& key = keys[f][j];
          if (fmt.FixedFloat(e.kind)) {
            for (u32 i = 0; i < fmt.N(e.kind); ++i) PutF32(*bytes, at + 4 * i, key.floats[i]);
          } else if (fmt.FixedU16(e.kind)) {
            for (u32 i = 0; i < 3; ++i) Put16(*bytes, at + 2 * i, static_cast<u16>(key.raw[i]));
          } else {
            // The upper half is stored first, so the bytes differ from those of a plain
            // little-endian u32: raw 1, 0, 0 gives 0x00200000, written as 0x0020 and then 0x0000.
            const u32 word = (key.raw[0] << 21) | (key.raw[1] << 10) | key.raw[2];
            Put16(*bytes, at, static_cast<u16>(word >> 16));
            Put16(*bytes, at + 2, static_cast<u16>(word & 0xFFFFu));
          }
        }
        byte += fmt.FixedBytes(e.kind);
        if (mixed) bit = byte * 8;
      }
    }
    return (variableOnly || mixed) ? bit - startBit : (byte - startByte) * 8;
  };

  // The header fields end at byte 48, and stored offsets count from byte 16, so the channel ids
  // are at offset 32. Three ids end at byte 54, which is aligned to 56 and puts the sections at
  // offset 40.
  size_t at = 48;
  out.channelIdOffset = static_cast<u32>(at - 16);
  at = Align4(at + 2 * n);
  out.sectionOffset = static_cast<u32>(at - 16);
  at += 20 * sectionCount;
  out.absentOffset = static_cast<u32>(at - 16);
  at += 4 * words;
  out.notAnimatedOffset = static_cast<u32>(at - 16);
  at += 4 * words;
  if (constantBytes) {
    out.constantOffset = static_cast<u32>(at - 16);
    at = Align4(at + constantBytes);
  }
  if (globalBytes) {
    out.globalRangeOffset = static_cast<u32>(at - 16);
    at = Align4(at + globalBytes);
  }
  // The header keeps these offsets as u16. Testing the end of the last shared table covers them
  // all; the offsets in the section records are u32 and need no such limit.
  if (at - 16 >= 0xFFFF) throw std::invalid_argument("shared tables beyond 16-bit offsets");
  out.sections.resize(sectionCount);
  for (u32 s = 0; s < sectionCount; ++s) {
    SectionOffsets& so = out.sections[s];
    so.frames = sectionFrames[s];
    if (variableCount) {
      so.codeOffset = static_cast<u32>(at - 16);
      at = Align4(at + variableCount);
    }
    if (rangeBytes) {
      so.rangeOffset = static_cast<u32>(at - 16);
      at = Align4(at + rangeBytes);
    }
    // Key widths depend on the section but not on the frame, so measuring its first frame is
    // enough. Padding is added before rounding: a fixed 32-bit frame with 3 pad bits becomes 40
    // bits.
    u64 bits = walkFrame(nullptr, 0, s, sectionStart[s], 0, 0) + layout.padBitsPerFrame;
    if (mixed) bits = (bits + 15) / 16 * 16;
    if (!variableOnly && !mixed) bits = (bits + 7) / 8 * 8;
    so.bitsPerFrame = static_cast<u32>(bits);
    // If every animated entry uses code 0 and there is no padding, the section has no key stream.
    if (bits) {
      so.keyOffset = static_cast<u32>(at - 16);
      // The frames of a pure bit stream follow each other without alignment: 10 frames of 42 bits
      // need 420 bits, or 53 bytes, and only the end of the stream is aligned.
      at = Align4(at + (u64(so.frames) * bits + 7) / 8);
    }
  }

  std::vector<u8>& b = out.bytes;
  // The zero fill is required, not just tidy: PutBits and setMask only set bits, and alignment
  // gaps and header bytes without a field keep this zero.
  b.assign(at, 0);
  Put32(b, 4, layout.word4);
  Put16(b, 16, static_cast<u16>(n));
  Put16(b, 18, static_cast<u16>(sectionCount));
  b[20] = layout.rotationFormat;
  b[21] = layout.positionFormat;
  b[22] = layout.scaleFormat;
  b[23] = layout.globalRangeFlags;
  b[24] = layout.sectionRangeFlags;
  b[25] = layout.hasScale ? 1 : 0;
  b[26] = layout.defaultScaleOne ? 1 : 0;
  Put32(b, 28, frameCount);
  Put32(b, 32, layout.sampleRate);
  Put16(b, 36, static_cast<u16>(out.channelIdOffset));
  Put16(b, 38, static_cast<u16>(out.sectionOffset));
  Put16(b, 40, static_cast<u16>(out.absentOffset));
  Put16(b, 42, static_cast<u16>(out.notAnimatedOffset));
  Put16(b, 44, static_cast<u16>(out.constantOffset));
  Put16(b, 46, static_cast<u16>(out.globalRangeOffset));
  for (u32 c = 0; c < n; ++c) Put16(b, 16 + out.channelIdOffset + 2 * c, channels[c].id);
  for (u32 s = 0; s < sectionCount; ++s) {
    const size_t rec = out.SectionRecordAt(s);
    const SectionOffsets& so = out.sections[s];
    Put32(b, rec, so.frames);
    Put32(b, rec + 4, so.bitsPerFrame);
    Put32(b, rec + 8, so.codeOffset);
    Put32(b, rec + 12, so.rangeOffset);
    Put32(b, rec + 16, so.keyOffset);
  }
  // Entry 0 is the top bit of the first word; entry 33 sets 0x40000000 in the second.
  auto setMask = [&](u32 offset, u32 j) {
    const size_t word = 16 + offset + 4 * (j / 32);
    u32 v;
    std::memcpy(&v, b.data() + word, 4);
    v |= 1u << (31 - j % 32);
    Put32(b, word, v);
  };
  // Both cursors advance in entry order with no index stored, so the position of a value follows
  // from the entries before it. The steps must equal the sizes summed for the layout.
  size_t constantAt = 16 + out.constantOffset, globalAt = 16 + out.globalRangeOffset;
  for (u32 j = 0; j < entryCount; ++j) {
    const Entry& e = entries[j];
    if (e.state == State::kAbsent) setMask(out.absentOffset, j);
    // An absent entry sets both masks and a constant one only this mask, which is how the three
    // states are told apart.
    if (e.state != State::kAnimated) setMask(out.notAnimatedOffset, j);
    if (e.state == State::kConstant) {
      const Value& v = e.values[0];
      if (e.kind != kRotation || layout.rotationFormat == 1 || layout.rotationFormat == 4) {
        for (u32 i = 0; i < 3; ++i) PutF32(b, constantAt + 4 * i, v[i]);
      } else if (layout.rotationFormat == 0) {
        for (u32 i = 0; i < 4; ++i) PutF32(b, constantAt + 4 * i, v[i]);
      } else if (layout.rotationFormat == 2) {
        for (u32 i = 0; i < 3; ++i) Put16(b, constantAt + 2 * i, static_cast<u16>(Quantise((v[i] + 1.0f) * 0.5f, 65535)));
      } else {
        const u32 word = (Quantise((v[0] + 1.0f) * 0.5f, 2047) << 21) | (Quantise((v[1] + 1.0f) * 0.5f, 2047) << 10) |
                         Quantise((v[2] + 1.0f) * 0.5f, 1023);
        Put16(b, constantAt, static_cast<u16>(word >> 16));
        Put16(b, constantAt + 2, static_cast<u16>(word & 0xFFFFu));
      }
      constantAt += fmt.ConstantBytes(e.kind);
    }
    if (e.state == State::kAnimated && fmt.Global(e.kind)) {
      const u32 comps = fmt.N(e.kind);
      // All minimums come first, then all extents, in the same order as the section range bytes.
      for (u32 i = 0; i < comps; ++i) {
        PutF32(b, globalAt + 4 * i, gmin[j][i]);
        PutF32(b, globalAt + 4 * (comps + i), gext[j][i]);
      }
      globalAt += 8 * comps;
    }
  }
  for (u32 s = 0; s < sectionCount; ++s) {
    const SectionOffsets& so = out.sections[s];
    size_t codeAt = 16 + so.codeOffset, rangeAt = 16 + so.rangeOffset;
    for (u32 j = 0; j < entryCount; ++j) {
      const Entry& e = entries[j];
      if (e.state != State::kAnimated) continue;
      const u32 comps = fmt.N(e.kind);
      const bool variable = fmt.Variable(e.kind);
      const u32 c = variable ? code(s, j) : 0xFF;
      if (variable) b[codeAt++] = static_cast<u8>(c);
      if (fmt.Section(e.kind)) {
        // The three u16 values fill exactly the 6 bytes that three min and three ext bytes would
        // take, so rangeAt moves on by the same amount either way.
        if (variable && c == 0) {
          for (u32 i = 0; i < 3; ++i) Put16(b, rangeAt + 2 * i, codeZero[s][j * 3 + i]);
        } else {
          for (u32 i = 0; i < comps; ++i) {
            b[rangeAt + i] = ranges[s][j].min[i];
            b[rangeAt + comps + i] = ranges[s][j].ext[i];
          }
        }
        rangeAt += 2 * comps;
      }
    }
    if (so.bitsPerFrame == 0) continue;
    const size_t stream = 16 + so.keyOffset;
    for (u32 f = 0; f < so.frames; ++f) {
      // Frame starts are found by multiplication. Where byte positions matter, bitsPerFrame was
      // rounded to 8 or 16, so bit / 8 loses nothing.
      const u64 bit = u64(f) * so.bitsPerFrame;
      walkFrame(&b, stream, s, sectionStart[s] + f, bit, bit / 8);
    }
  }
  return out;
}

std::vector<ChannelKeys> SmoothChannels(u32 channels, u32 frames, u32 seed, bool withStatic) {
  // Equal seeds repeat the same draws. Adding or moving a draw below changes every value drawn
  // after it, in later channels too.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<f32> uni(-1.0f, 1.0f);
  std::vector<ChannelKeys> out(channels);
  for (u32 c = 0; c < channels; ++c) {
    ChannelKeys& ch = out[c];
    ch.id = static_cast<u16>(c + 1);
    const f32 axis[3] = {uni(rng), uni(rng), uni(rng)};
    const f32 amplitude = 0.3f + 0.5f * std::fabs(uni(rng));
    const f32 phase = uni(rng) * 3.0f;
    const f32 offset[3] = {uni(rng) * 20.0f, uni(rng) * 20.0f, uni(rng) * 20.0f};
    // The small addend keeps the divisions below defined if all three axis draws are zero.
    const f64 axisLen = std::sqrt(f64(axis[0]) * axis[0] + f64(axis[1]) * axis[1] + f64(axis[2]) * axis[2]) + 1e-9;
    // With withStatic, channels cycle through five cases: fully animated, constant position, no
    // rotation, no scale, constant rotation.
    const u32 pick = withStatic ? c % 5 : 0;
    for (u32 f = 0; f < frames; ++f) {
      // The maximum avoids dividing by zero for a one-frame clip; otherwise t spans 6 radians from
      // the first frame to the last.
      const f64 t = f64(f) / std::max(1u, frames - 1) * 6.0 + phase;
      const f64 angle = amplitude * std::sin(t);
      const f64 sh = std::sin(angle * 0.5), chw = std::cos(angle * 0.5);
      // The angle stays within 0.8 radians, so w is positive and the writer has no sign to flip.
      ch.rotations.push_back({f32(axis[0] / axisLen * sh), f32(axis[1] / axisLen * sh), f32(axis[2] / axisLen * sh), f32(chw)});
      // The third component does not move, nor does the second scale component, so their global
      // extents are zero.
      ch.positions.push_back({f32(offset[0] + 2.0 * std::sin(t)), f32(offset[1] + std::cos(t * 0.7)), offset[2]});
      ch.scales.push_back({f32(1.0 + 0.1 * std::sin(t)), 1.0f, f32(1.0 - 0.05 * std::cos(t))});
    }
    if (pick == 1) ch.positions.resize(1);  // constant
    if (pick == 2) ch.rotations.clear();    // absent
    if (pick == 3) ch.scales.clear();
    if (pick == 4) ch.rotations.resize(1);
  }
  return out;
}

}  // namespace assetkit::avatar
