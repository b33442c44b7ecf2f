// Baked avatar clips: the check that runs before a clip is kept, the sampler's decoding of every
// layout the format offers against what the asset kit wrote, one clip worked out by hand, the
// one-pass cursor against the seek, and the time selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "export/src/avatar_clip_format.h"
#include "export/src/avatar_clip_sampler.h"
#include "tools/assetkit/avatar/avatar_clip_writer.h"

namespace {

using namespace corvane;
namespace av = assetkit::avatar;

// A clip in memory as the data object keeps it: the bytes and eight zero bytes behind them.
struct Copy {
  explicit Copy(const std::vector<u8>& bytes) : bytes(bytes) { this->bytes.resize(bytes.size() + kAvatarClipTailBytes, 0); }
  const u8* data() const { return bytes.data(); }
  std::vector<u8> bytes;
};

struct Decoded {
  Quat r;
  Vector4 p, s;
};

Decoded Decode(const AvatarClipSampler& s, u32 channel) {
  Decoded d;
  s.DecodeChannel(channel, &d.r, &d.p, &d.s);
  return d;
}

// Equal up to the sign of the whole quaternion.
::testing::AssertionResult SameRotation(const Quat& q, const av::Quat4& e, f32 tolerance) {
  const f32 dot = q.x * e[0] + q.y * e[1] + q.z * e[2] + q.w * e[3];
  const f32 sign = dot < 0 ? -1.0f : 1.0f;
  const f32 d[4] = {q.x - sign * e[0], q.y - sign * e[1], q.z - sign * e[2], q.w - sign * e[3]};
  for (f32 v : d)
    if (!(std::fabs(v) <= tolerance))
      return ::testing::AssertionFailure() << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ") vs ("
                                           << e[0] << ", " << e[1] << ", " << e[2] << ", " << e[3] << ")";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameVector(const Vector4& v, const av::Vec3& e, f32 tolerance) {
  const f32 d[3] = {v.x - e[0], v.y - e[1], v.z - e[2]};
  for (f32 x : d)
    if (!(std::fabs(x) <= tolerance))
      return ::testing::AssertionFailure() << "(" << v.x << ", " << v.y << ", " << v.z << ") vs (" << e[0] << ", "
                                           << e[1] << ", " << e[2] << ")";
  return ::testing::AssertionSuccess();
}

struct LayoutCase {
  const char* name;
  av::ClipLayout layout;
  f32 tolerance;  // of decoded values against the keys written
};

std::vector<LayoutCase> Layouts() {
  std::vector<LayoutCase> cases;
  auto add = [&](const char* name, auto edit, f32 tolerance) {
    av::ClipLayout l;
    edit(l);
    cases.push_back({name, l, tolerance});
  };
  add("variable, global ranges", [](av::ClipLayout&) {}, 2e-3f);
  add("variable, global and section ranges, three sections",
      [](av::ClipLayout& l) {
        l.sectionRangeFlags = 7;
        l.sectionFrames = {7, 1, 12};
      },
      2e-3f);
  add("variable, no ranges on rotations", [](av::ClipLayout& l) { l.globalRangeFlags = 6; }, 2e-3f);
  add("variable, mixed widths and codes 0 and 18",
      [](av::ClipLayout& l) {
        l.sectionRangeFlags = 7;
        l.sectionFrames = {10, 10};
        l.widthCode = [](u32 s, u32 j) { return std::vector<u32>{1, 5, 9, 17, 18, 12}[(j + s) % 6]; };
      },
      6e-1f);
  add("fixed floats", [](av::ClipLayout& l) {
        l.rotationFormat = 0;
        l.positionFormat = 0;
        l.scaleFormat = 0;
        l.globalRangeFlags = 0;
      }, 1e-6f);
  add("fixed floats, three-float rotations with ranges", [](av::ClipLayout& l) {
        l.rotationFormat = 1;
        l.positionFormat = 0;
        l.scaleFormat = 0;
        l.sectionRangeFlags = 7;
      }, 1e-5f);
  add("fixed u16 with global ranges", [](av::ClipLayout& l) {
        l.rotationFormat = 2;
        l.positionFormat = 1;
        l.scaleFormat = 1;
      }, 1e-3f);
  add("fixed 11-11-10", [](av::ClipLayout& l) {
        l.rotationFormat = 3;
        l.positionFormat = 2;
        l.scaleFormat = 2;
      }, 3e-2f);
  add("mixed: variable rotations, fixed positions and scales",
      [](av::ClipLayout& l) {
        l.positionFormat = 1;
        l.scaleFormat = 0;
        l.sectionFrames = {5, 15};
        l.widthCode = [](u32, u32 j) { return j % 3 == 0 ? 3u : 12u; };
      },
      2e-2f);
  add("mixed: fixed rotations, variable positions, no scale", [](av::ClipLayout& l) {
        l.rotationFormat = 2;
        l.hasScale = false;
        l.defaultScaleOne = false;
      }, 2e-3f);
  add("variable with padding bits and no scale", [](av::ClipLayout& l) {
        l.hasScale = false;
        l.padBitsPerFrame = 13;
      }, 2e-3f);
  return cases;
}

constexpr u32 kFrames = 20;
constexpr u32 kChannels = 9;

// Keys that every layout above holds: positions and scales inside 0 .. 1 when a kind has no
// ranges (the format then reads them as fractions).
std::vector<av::ChannelKeys> KeysFor(const av::ClipLayout& l) {
  std::vector<av::ChannelKeys> keys = av::SmoothChannels(kChannels, kFrames, 7, true);
  for (av::ChannelKeys& ch : keys) {
    for (auto& p : ch.positions)
      for (f32& x : p) x = (l.globalRangeFlags & 2) || l.positionFormat == 0 ? x : 0.5f + 0.02f * x;
    for (auto& s : ch.scales)
      for (f32& x : s) x = (l.globalRangeFlags & 4) || l.scaleFormat == 0 ? x : 0.5f * x;
  }
  return keys;
}

TEST(AvatarClipDecode, EveryLayoutDecodesToWhatTheWriterHoldsAtEveryFrame) {
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const std::vector<av::ChannelKeys> keys = KeysFor(c.layout);
    const av::WrittenClip clip = av::WriteAvatarClip(keys, kFrames, c.layout);
    ASSERT_EQ(CheckAvatarClip(clip.bytes.data(), clip.bytes.size()), nullptr);
    Copy copy(clip.bytes);
    AvatarClipSampler s;
    s.Bind(copy.data());
    for (u32 f = 0; f < kFrames; ++f) {
      s.SetTime(static_cast<f32>(f) / c.layout.sampleRate, 1);
      for (u32 ch = 0; ch < kChannels; ++ch) {
        SCOPED_TRACE(::testing::Message() << "frame " << f << " channel " << ch);
        const Decoded d = Decode(s, ch);
        EXPECT_TRUE(SameRotation(d.r, clip.rotations[ch][f], 4e-6f));
        EXPECT_TRUE(SameVector(d.p, clip.positions[ch][f], 4e-6f * (1 + std::fabs(clip.positions[ch][f][0]))));
        EXPECT_TRUE(SameVector(d.s, clip.scales[ch][f], 4e-6f));
        // And what was written, within what the layout's precision allows.
        if (!keys[ch].positions.empty()) {
          const av::Vec3& want = keys[ch].positions.size() == 1 ? keys[ch].positions[0] : keys[ch].positions[f];
          EXPECT_TRUE(SameVector(d.p, want, c.tolerance * 20));
        }
        if (keys[ch].rotations.size() > 1) {
          EXPECT_TRUE(SameRotation(d.r, keys[ch].rotations[f], c.tolerance * 2));
        }
      }
    }
  }
}

TEST(AvatarClipDecode, BetweenKeysRotationsTakeTheShortWayAndPositionsInterpolate) {
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const av::WrittenClip clip = av::WriteAvatarClip(KeysFor(c.layout), kFrames, c.layout);
    Copy copy(clip.bytes);
    AvatarClipSampler s;
    s.Bind(copy.data());
    for (u32 f : {0u, 6u, 7u, 12u, 18u}) {
      const f32 fraction = 0.375f;
      s.SetTime((static_cast<f32>(f) + fraction) / c.layout.sampleRate, 0);
      ASSERT_NEAR(s.fraction, fraction, 1e-5f);
      for (u32 ch = 0; ch < kChannels; ++ch) {
        const Decoded d = Decode(s, ch);
        const av::Quat4& a = clip.rotations[ch][f];
        av::Quat4 b = clip.rotations[ch][f + 1];
        f64 dot = 0;
        for (int i = 0; i < 4; ++i) dot += f64(a[i]) * b[i];
        av::Quat4 q;
        f64 len = 0;
        for (int i = 0; i < 4; ++i) {
          const f64 bi = dot < 0 ? -b[i] : b[i];
          q[i] = static_cast<f32>(a[i] + (bi - a[i]) * s.fraction);
          len += f64(q[i]) * q[i];
        }
        for (f32& x : q) x = static_cast<f32>(x / std::sqrt(len));
        EXPECT_TRUE(SameRotation(d.r, q, 2e-4f)) << "frame " << f << " channel " << ch;
        const av::Vec3& pa = clip.positions[ch][f];
        const av::Vec3& pb = clip.positions[ch][f + 1];
        const av::Vec3 p = {pa[0] + (pb[0] - pa[0]) * s.fraction, pa[1] + (pb[1] - pa[1]) * s.fraction,
                            pa[2] + (pb[2] - pa[2]) * s.fraction};
        EXPECT_TRUE(SameVector(d.p, p, 1e-4f)) << "frame " << f << " channel " << ch;
      }
    }
  }
}

TEST(AvatarClipDecode, TheOnePassCursorIsBitIdenticalToTheSeek) {
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const av::WrittenClip clip = av::WriteAvatarClip(KeysFor(c.layout), kFrames, c.layout);
    Copy copy(clip.bytes);
    AvatarClipSampler s;
    s.Bind(copy.data());
    for (f32 t : {0.0f, 0.1234f, 0.25f, 0.5f, 0.61f}) {
      s.SetTime(t, 0);
      AvatarChannelCursor cursor(s);
      for (u32 ch = 0; ch < kChannels; ++ch) {
        Decoded a = Decode(s, ch), b;
        cursor.Next(&b.r, &b.p, &b.s);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "time " << t << " channel " << ch;
      }
    }
  }
}

// Narrow variable keys are read from one 64-bit window; every layout, at every width code and
// bit offset the layouts give (padding bits included), decodes bit for bit as through the
// general reader, on keys and between them.
TEST(AvatarClipDecode, TheWindowReaderIsTheGeneralReaderBitForBit) {
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    av::ClipLayout layout = c.layout;
    if (!layout.widthCode) layout.widthCode = [](u32 section, u32 j) { return 1 + (j * 5 + section) % 17; };
    const av::WrittenClip clip = av::WriteAvatarClip(KeysFor(layout), kFrames, layout);
    ASSERT_EQ(CheckAvatarClip(clip.bytes.data(), clip.bytes.size()), nullptr);
    Copy copy(clip.bytes);
    AvatarClipSampler window, general;
    window.Bind(copy.data());
    general.Bind(copy.data());
    general.generalKeysOnly = true;
    for (f32 t : {0.0f, 0.05f, 0.1234f, 0.25f, 0.5f, 0.61f, 10.0f}) {
      window.SetTime(t, 0);
      general.SetTime(t, 0);
      AvatarChannelCursor a(window), b(general);
      for (u32 ch = 0; ch < kChannels; ++ch) {
        Decoded x, y;
        a.Next(&x.r, &x.p, &x.s);
        b.Next(&y.r, &y.p, &y.s);
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "time " << t << " channel " << ch;
      }
    }
  }
}

TEST(AvatarClipDecode, OnlyTheOutputsAskedForAreWrittenAndTheRestMatch) {
  const av::ClipLayout layout;
  const av::WrittenClip clip = av::WriteAvatarClip(KeysFor(layout), kFrames, layout);
  Copy copy(clip.bytes);
  AvatarClipSampler s;
  s.Bind(copy.data());
  s.SetTime(0.3f, 0);
  for (u32 ch = 0; ch < kChannels; ++ch) {
    const Decoded all = Decode(s, ch);
    Vector4 scaleOnly{9, 9, 9, 9}, positionOnly{9, 9, 9, 9};
    s.DecodeChannel(ch, nullptr, nullptr, &scaleOnly);
    s.DecodeChannel(ch, nullptr, &positionOnly, nullptr);
    EXPECT_EQ(std::memcmp(&scaleOnly, &all.s, sizeof scaleOnly), 0);
    EXPECT_EQ(std::memcmp(&positionOnly, &all.p, sizeof positionOnly), 0);
  }
}

// One channel (id 7), no scale entries, variable rotations (code 1: 3 bits) and positions
// (code 2: 4 bits) with global ranges on positions only, two frames at 10 per second. Worked out
// by hand: frame 0 rotation fields 3, 4, 0 and position fields 15, 0, 5; frame 1 rotation 7, 7,
// 7 and position 0, 15, 15; 21 bits a frame.
std::vector<u8> LiteralClip() {
  std::vector<u8> b(114, 0);
  auto u16at = [&](size_t at, u16 v) { std::memcpy(&b[at], &v, 2); };
  auto u32at = [&](size_t at, u32 v) { std::memcpy(&b[at], &v, 4); };
  auto f32at = [&](size_t at, f32 v) { std::memcpy(&b[at], &v, 4); };
  u32at(4, 0xC0FFEEu);
  u16at(16, 1);  // channels
  u16at(18, 1);  // sections
  b[20] = 4;     // rotations variable
  b[21] = 3;     // positions variable
  b[22] = 3;
  b[23] = 2;  // global ranges on positions
  b[24] = 0;
  b[25] = 0;  // no scale entries
  b[26] = 1;
  u32at(28, 2);       // frames
  u32at(32, 10);      // per second
  u16at(36, 32);      // channel ids at byte 48
  u16at(38, 36);      // section table at byte 52
  u16at(40, 56);      // absent mask at byte 72
  u16at(42, 60);      // not-animated mask at byte 76
  u16at(44, 0xFFFF);  // no constants
  u16at(46, 64);      // global ranges at byte 80
  u16at(48, 7);
  u32at(52, 2);   // section: frames
  u32at(56, 21);  // bits per frame
  u32at(60, 88);  // codes at byte 104
  u32at(64, 0xFFFFFFFFu);
  u32at(68, 92);  // keys at byte 108
  const f32 mins[3] = {1, 2, 3}, extents[3] = {4, 8, 16};
  for (int i = 0; i < 3; ++i) {
    f32at(80 + 4 * i, mins[i]);
    f32at(92 + 4 * i, extents[i]);
  }
  b[104] = 1;
  b[105] = 2;
  const u8 keys[6] = {0x70, 0x78, 0x2F, 0xFC, 0x3F, 0xC0};
  std::memcpy(&b[108], keys, 6);
  return b;
}

TEST(AvatarClipDecode, AClipWorkedOutByHandDecodesAsWorkedOut) {
  const std::vector<u8> bytes = LiteralClip();
  ASSERT_EQ(CheckAvatarClip(bytes.data(), bytes.size()), nullptr);
  Copy copy(bytes);
  AvatarClipSampler s;
  s.Bind(copy.data());
  EXPECT_EQ(s.clipWord4, 0xC0FFEEu);
  EXPECT_EQ(s.ChannelId(0), 7);
  EXPECT_FLOAT_EQ(s.lastKeyTime, 0.1f);

  auto normalised = [](f64 x, f64 y, f64 z, f64 w) {
    const f64 l = std::sqrt(x * x + y * y + z * z + w * w);
    return av::Quat4{f32(x / l), f32(y / l), f32(z / l), f32(w / l)};
  };
  // Frame 0: rotation 2 x (3/7, 4/7, 0) - 1 with w rebuilt; position (1, 2, 3) + (4, 8, 16) x
  // (15/15, 0/15, 5/15).
  const f64 x0 = 2.0 * 3 / 7 - 1, y0 = 2.0 * 4 / 7 - 1, z0 = -1;
  const f64 w0 = std::sqrt(std::fabs(1 - x0 * x0 - y0 * y0 - z0 * z0));
  s.SetTime(0.0f, 0);
  Decoded d = Decode(s, 0);
  EXPECT_TRUE(SameRotation(d.r, normalised(x0, y0, z0, w0), 1e-6f));
  EXPECT_TRUE(SameVector(d.p, {5.0f, 2.0f, 3.0f + 16.0f / 3.0f}, 1e-5f));
  EXPECT_TRUE(SameVector(d.s, {1, 1, 1}, 0));  // the default scale
  // Frame 1: rotation (1, 1, 1) with w = sqrt(|1 - 3|); position (1, 10, 19).
  s.SetTime(1.0f, 0);
  d = Decode(s, 0);
  EXPECT_TRUE(SameRotation(d.r, normalised(1, 1, 1, std::sqrt(2.0)), 1e-6f));
  EXPECT_TRUE(SameVector(d.p, {1.0f, 10.0f, 19.0f}, 1e-5f));
  // Half-way: key B is turned to A's side (their dot product is negative) before the blend.
  s.SetTime(0.05f, 0);
  d = Decode(s, 0);
  const f64 f = s.fraction;
  ASSERT_NEAR(f, 0.5, 1e-6);
  const f64 bx = -1, by = -1, bz = -1, bw = -std::sqrt(2.0);
  EXPECT_TRUE(SameRotation(d.r, normalised(x0 + (bx - x0) * f, y0 + (by - y0) * f, z0 + (bz - z0) * f, w0 + (bw - w0) * f), 1e-6f));
  EXPECT_TRUE(SameVector(d.p, {3.0f, 6.0f, (3.0f + 16.0f / 3.0f + 19.0f) * 0.5f}, 2e-5f));
}

TEST(AvatarClipTime, TimesClampAndKeysAndFractionFollowTheMode) {
  av::ClipLayout layout;
  layout.sectionFrames = {4, 6};
  const av::WrittenClip clip = av::WriteAvatarClip(av::SmoothChannels(2, 10, 3, false), 10, layout);
  Copy copy(clip.bytes);
  AvatarClipSampler s;
  s.Bind(copy.data());
  EXPECT_FLOAT_EQ(s.lastKeyTime, 9.0f / 30.0f);
  struct Row {
    f32 time;
    u32 mode;
    f32 fraction;
    u32 bitA, bitB;  // frame within the section x bits per frame
    bool bInNextSection;
  };
  const u32 bpf = clip.sections[0].bitsPerFrame;
  ASSERT_EQ(bpf, clip.sections[1].bitsPerFrame);
  const Row rows[] = {
      {-1.0f, 0, 0.0f, 0, bpf, false},                      // before the clip: frame 0
      {1.5f / 30, 0, 0.5f, bpf, 2 * bpf, false},            // between frames 1 and 2
      {1.5f / 30, 1, 0.5f, bpf, 2 * bpf, false},            // the same time keeps the first fraction
      {1.75f / 30, 1, 0.0f, bpf, 2 * bpf, false},           // hold A
      {1.75f / 30, 2, 0.0f, bpf, 2 * bpf, false},           // same time again: unchanged
      {1.7f / 30, 2, 1.0f, bpf, 2 * bpf, false},            // key B
      {1.7f / 30 + 1e-4f, 3, 1.0f, bpf, 2 * bpf, false},    // nearest: B
      {3.25f / 30, 0, 0.25f, 3 * bpf, 0, true},             // key B is frame 0 of the next section
      {100.0f, 0, 0.0f, 5 * bpf, 5 * bpf, false},           // beyond the clip: the last frame
      {std::nanf(""), 0, 0.0f, 0, bpf, false},              // NaN samples as 0
      {INFINITY, 2, 1.0f, 5 * bpf, 5 * bpf, false},         // infinity clamps
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "time " << r.time << " mode " << r.mode);
    s.SetTime(r.time, r.mode);
    EXPECT_NEAR(s.fraction, r.fraction, 1e-4f);
    EXPECT_EQ(s.bitOffsetA, r.bitA);
    EXPECT_EQ(s.bitOffsetB, r.bitB);
    EXPECT_EQ(s.keysB == s.keysA, !r.bInNextSection);
  }
}

TEST(AvatarClipTime, AOneFrameClipHasNoRateAndBothKeysAreFrameZero) {
  av::ClipLayout layout;
  std::vector<av::ChannelKeys> keys(1);
  keys[0].rotations = {{0, 0, 0.6f, 0.8f}};
  keys[0].positions = {{1, 2, 3}};
  const av::WrittenClip clip = av::WriteAvatarClip(keys, 1, layout);
  ASSERT_EQ(CheckAvatarClip(clip.bytes.data(), clip.bytes.size()), nullptr);
  Copy copy(clip.bytes);
  AvatarClipSampler s;
  s.Bind(copy.data());
  EXPECT_EQ(s.lastKeyTime, 0.0f);
  s.SetTime(0.5f, 0);
  EXPECT_EQ(s.fraction, 0.0f);
  const Decoded d = Decode(s, 0);
  EXPECT_TRUE(SameRotation(d.r, {0, 0, 0.6f, 0.8f}, 1e-6f));
  EXPECT_TRUE(SameVector(d.p, {1, 2, 3}, 0));
}

TEST(AvatarClipTime, AClipOfFourBillionFramesClampsItsLastFrame) {
  // Constant entries only: no keys, so any frame count the sections add up to is readable.
  std::vector<av::ChannelKeys> keys(1);
  keys[0].rotations = {{0, 0, 0, 1}};
  keys[0].positions = {{4, 5, 6}};
  keys[0].scales = {{1, 1, 1}};
  av::WrittenClip clip = av::WriteAvatarClip(keys, 1, av::ClipLayout{});
  const u32 frames = 0xFFFFFFFFu, rate = 1;
  std::memcpy(&clip.bytes[28], &frames, 4);
  std::memcpy(&clip.bytes[32], &rate, 4);
  std::memcpy(&clip.bytes[clip.SectionRecordAt(0)], &frames, 4);
  ASSERT_EQ(CheckAvatarClip(clip.bytes.data(), clip.bytes.size()), nullptr);
  Copy copy(clip.bytes);
  AvatarClipSampler s;
  s.Bind(copy.data());
  for (f32 t : {1e10f, 4294967000.0f, INFINITY}) {
    s.SetTime(t, 0);
    EXPECT_EQ(s.fraction, 0.0f);
    const Decoded d = Decode(s, 0);
    EXPECT_TRUE(SameVector(d.p, {4, 5, 6}, 0));
  }
}

// ---------------------------------------------------------------------------------------------
// The check

struct Edit {
  const char* what;
  size_t at;   // byte of the clip
  u32 bytes;   // 1, 2 or 4
  u32 value;
};

TEST(AvatarClipCheck, EditedClipsAreRefused) {
  av::ClipLayout layout;
  layout.sectionRangeFlags = 7;
  layout.sectionFrames = {8, 12};
  const av::WrittenClip clip = av::WriteAvatarClip(av::SmoothChannels(5, 20, 9, true), 20, layout);
  ASSERT_EQ(CheckAvatarClip(clip.bytes.data(), clip.bytes.size()), nullptr);
  const size_t s0 = clip.SectionRecordAt(0), s1 = clip.SectionRecordAt(1);
  const size_t codes = 16 + clip.sections[0].codeOffset;
  const Edit edits[] = {
      {"rotation format 5", 20, 1, 5},
      {"position format 4", 21, 1, 4},
      {"scale format 4", 22, 1, 4},
      {"no frames", 28, 4, 0},
      {"sample rate 0", 32, 4, 0},
      {"channel ids beyond the clip", 36, 2, 0xFFF0},
      {"section table beyond the clip", 38, 2, 0xFFF0},
      {"absent mask beyond the clip", 40, 2, 0xFFF0},
      {"not-animated mask beyond the clip", 42, 2, 0xFFF0},
      {"constants missing", 44, 2, 0xFFFF},
      {"global ranges missing", 46, 2, 0xFFFF},
      {"more channels than the tables hold", 16, 2, 4000},
      {"more sections than the table holds", 18, 2, 900},
      {"a section without frames", s0, 4, 0},
      {"sections beyond the frame count", s1, 4, 13},
      {"sections short of the frame count", s1, 4, 11},
      {"bits per frame below the keys", s0 + 4, 4, 8},
      {"huge bits per frame", s0 + 4, 4, 0x7FFFFFFF},
      {"codes beyond the clip", s0 + 8, 4, 0x00FFFFFF},
      {"codes missing", s0 + 8, 4, 0xFFFFFFFF},
      {"ranges missing", s1 + 12, 4, 0xFFFFFFFF},
      {"keys missing", s1 + 16, 4, 0xFFFFFFFF},
      {"keys beyond the clip", s1 + 16, 4, static_cast<u32>(clip.bytes.size())},
      {"width code 19", codes, 1, 19},
      {"width code 255", codes + 1, 1, 255},
  };
  for (const Edit& e : edits) {
    std::vector<u8> bytes = clip.bytes;
    std::memcpy(&bytes[e.at], &e.value, e.bytes);
    EXPECT_NE(CheckAvatarClip(bytes.data(), bytes.size()), nullptr) << e.what;
  }
  // An absent entry must also be marked not animated: clear entry 0's not-animated bit of a
  // clip whose channel 2 rotation (entry 6) is absent.
  std::vector<u8> bytes = clip.bytes;
  const size_t notAnimated = 16 + clip.notAnimatedOffset;
  u32 word;
  std::memcpy(&word, &bytes[notAnimated], 4);
  ASSERT_TRUE(word & (1u << (31 - 6)));
  word &= ~(1u << (31 - 6));
  std::memcpy(&bytes[notAnimated], &word, 4);
  EXPECT_NE(CheckAvatarClip(bytes.data(), bytes.size()), nullptr);
  EXPECT_NE(CheckAvatarClip(nullptr, 100), nullptr);
}

TEST(AvatarClipCheck, CodeZeroNeedsSectionRanges) {
  av::ClipLayout layout;
  layout.sectionRangeFlags = 7;
  layout.widthCode = [](u32, u32 j) { return j == 1 ? 0u : 10u; };
  const av::WrittenClip clip = av::WriteAvatarClip(av::SmoothChannels(2, 6, 1, false), 6, layout);
  ASSERT_EQ(CheckAvatarClip(clip.bytes.data(), clip.bytes.size()), nullptr);
  std::vector<u8> bytes = clip.bytes;
  bytes[24] = 0;  // no section ranges: a code 0 entry has no values
  EXPECT_NE(CheckAvatarClip(bytes.data(), bytes.size()), nullptr);
}

TEST(AvatarClipCheck, EveryTruncationUpToTheLastKeyByteIsRefused) {
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const av::WrittenClip clip = av::WriteAvatarClip(KeysFor(c.layout), kFrames, c.layout);
    const av::SectionOffsets& last = clip.sections.back();
    const size_t end = 16 + last.keyOffset + (u64(last.frames) * last.bitsPerFrame - c.layout.padBitsPerFrame + 7) / 8;
    ASSERT_LE(end, clip.bytes.size());
    for (size_t size = 0; size < end; ++size) {
      std::vector<u8> cut(clip.bytes.begin(), clip.bytes.begin() + static_cast<std::ptrdiff_t>(size));
      ASSERT_NE(CheckAvatarClip(cut.data(), cut.size()), nullptr) << size;
    }
    EXPECT_EQ(CheckAvatarClip(clip.bytes.data(), end), nullptr);
  }
}

}  // namespace

// The batch decode (every channel per call, eight or four lanes a step, the rare keys one at a
// time) against the general reader on every layout (and a mixed one whose frames start off
// byte boundaries), at odd channel counts, width codes of
// every size and times on keys, between them, at section ends, past the end and NaN, in every
// mode; with plans for every section and with two section slots only.
TEST(AvatarClipDecode, TheBatchDecodeIsTheGeneralReaderBitForBit) {
  struct Lanes {
    const char* name;
    bool fourOnly;
    bool twoSlots;
  };
  const Lanes widths[] = {{"widest lanes", false, false}, {"four lanes", true, false}, {"two section slots", false, true}};
  std::vector<LayoutCase> cases = Layouts();
  // A mixed clip whose frames start off byte boundaries (decoded channel by channel).
  av::ClipLayout offBytes;
  offBytes.positionFormat = 1;
  offBytes.sectionFrames = {9, 11};
  offBytes.padBitsPerFrame = 5;
  cases.push_back({"mixed with frames off byte boundaries", offBytes, 2e-2f});
  for (const LayoutCase& c : cases) {
    for (u32 channels : {1u, 7u, 13u, 33u}) {
      for (bool varied : {false, true}) {
        av::ClipLayout layout = c.layout;
        if (varied && !layout.widthCode) layout.widthCode = [](u32 section, u32 j) { return 1 + (j * 5 + section) % 17; };
        std::vector<av::ChannelKeys> keys = av::SmoothChannels(channels, kFrames, 11 + channels, true);
        for (av::ChannelKeys& ch : keys) {
          for (auto& p : ch.positions)
            for (f32& x : p) x = (layout.globalRangeFlags & 2) || layout.positionFormat == 0 ? x : 0.5f + 0.02f * x;
          for (auto& s : ch.scales)
            for (f32& x : s) x = (layout.globalRangeFlags & 4) || layout.scaleFormat == 0 ? x : 0.5f * x;
        }
        const av::WrittenClip clip = av::WriteAvatarClip(keys, kFrames, layout);
        ASSERT_EQ(CheckAvatarClip(clip.bytes.data(), clip.bytes.size()), nullptr) << c.name;
        Copy copy(clip.bytes);
        for (const Lanes& w : widths) {
          SCOPED_TRACE(::testing::Message() << c.name << ", " << channels << " channels, " << w.name
                                            << (varied ? ", varied codes" : ""));
          AvatarClipSampler batch, general;
          batch.fourLanesOnly = w.fourOnly;
          batch.twoSectionSlotsOnly = w.twoSlots;
          batch.Bind(copy.data());
          general.Bind(copy.data());
          general.generalKeysOnly = true;
          ASSERT_NE(batch.plan, nullptr);
          const f32 rate = static_cast<f32>(layout.sampleRate);
          const f32 times[] = {0.0f, 0.05f, 6.0f / rate, 6.999f / rate, 7.0f / rate, 0.25f, 0.5f, 0.61f, 19.0f / rate,
                               10.0f, -1.0f, std::nanf(""), 0.1234f, 0.0f};
          // The times above in every mode, then forward in half-frame steps over the whole clip
          // (each frame's keys kept from the call before).
          std::vector<std::pair<f32, u32>> calls;
          for (u32 mode = 0; mode < 4; ++mode)
            for (f32 t : times) calls.push_back({t, mode});
          for (u32 step = 0; step <= 2 * kFrames; ++step) calls.push_back({static_cast<f32>(step) / (2 * rate), 0});
          {
            for (const auto& [t, mode] : calls) {
              batch.SetTime(t, mode);
              general.SetTime(t, mode);
              batch.DecodeChannels();
              AvatarChannelCursor cursor(general);
              for (u32 ch = 0; ch < channels; ++ch) {
                Decoded x, y;
                cursor.Next(&y.r, &y.p, &y.s);
                x.r = batch.DecodedRotation(ch);
                x.p = batch.DecodedPosition(ch);
                x.s = batch.DecodedScale(ch);
                EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "time " << t << " mode " << mode << " channel " << ch;
              }
            }
          }
        }
      }
    }
  }
}
