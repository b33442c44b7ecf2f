// Animation sources of every format against the values their writer says they decode to:
// located through the registered format entries, sampled on and between keys, at the ends, past
// them, at negative and NaN times; dislocated back to the stored bytes; truncated and hostile
// blocks refused without a write. Also the rig-to-animation map and its sorted search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/KNPlatform/KNPMath.h"
#include "kinet/krAnimSource.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krRegistry.h"
#include "kinet/krTrajectorySource.h"
#include "kinet/krRig.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krAttribData.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
using namespace kinettest;

// Positions are interpolated as written; orientations go through the polynomial slerp.
constexpr f32 kPositionTolerance = 2e-5f;
constexpr f32 kOrientationTolerance = 2e-4f;

// One row per encoder under test. hasChannelSampler tells whether the format's sampleChannel
// writes its outputs; for a row with false the test demands that the call leaves them untouched.
struct FormatRow {
  const char* name;
  u8 type;
  an::EncodedClip (*encode)(const an::ClipDesc&);
  bool hasChannelSampler;
};

an::EncodedClip encodeAsa(const an::ClipDesc& c) { return an::EncodeASA(c, {8, 3}); }
an::EncodedClip encodeMba(const an::ClipDesc& c) { return an::EncodeMBA(c, {8}); }
an::EncodedClip encodeNsa(const an::ClipDesc& c) { return an::EncodeNSA(c, {8, 3}); }
an::EncodedClip encodeQsa(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.framesPerSection = 8;
  return an::EncodeQSA(c, o);
}
// Shares the format type of the plain qsa row, so both go through the same validate, locate and
// sample functions and differ only in the writer's options. The ten-frame sections are what the
// 9.75 sample time below is aimed at.
an::EncodedClip encodeQsaSplines(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.framesPerSection = 10;
  o.splines = true;
  o.knotSpacing = 3;
  o.positionBits = 15;
  o.orientationBits = 16;
  return an::EncodeQSA(c, o);
}

const FormatRow kFormats[] = {
    {"asa", KR::ANIM_FORMAT_ASA, encodeAsa, true},
    {"mba", KR::ANIM_FORMAT_MBA, encodeMba, true},
    {"nsa", KR::ANIM_FORMAT_NSA, encodeNsa, false},
    {"qsa", KR::ANIM_FORMAT_QSA, encodeQsa, false},
    {"qsa_splines", KR::ANIM_FORMAT_QSA, encodeQsaSplines, false},
};

// An encoded clip with an aligned working copy of its bytes. locate() and dislocate() rewrite blob
// in place while encoded.bytes stays as the reference for the round trip. encoded must be declared
// before blob, because members are initialised in declaration order and blob is built from
// encoded.bytes.
struct Clip {
  an::EncodedClip encoded;
  ak::AlignedBlob blob;
  u8 type;
  Clip(an::EncodedClip e, u8 t) : encoded(std::move(e)), blob(encoded.bytes), type(t) {}
  // Just a view of the start of the blob. Its pointers, the function table among them, can be
  // followed only between locate() and dislocate().
  const KR::AnimSourceBase* source() const { return reinterpret_cast<const KR::AnimSourceBase*>(blob.data()); }
  bool validate() { return KR::validateAnimSource(type, blob.data(), blob.size()); }
  // Looks the format up by type and uses the entry directly, so the runtime must have been started
  // and the type registered before this is called.
  bool locate() { return KR::Manager::getInstance().findAnimationFormat(type)->locate(blob.data()); }
  bool dislocate() { return KR::Manager::getInstance().findAnimationFormat(type)->dislocate(blob.data()); }
};

// Owns the bytes that map() points into, so it has to outlive any sampling done with that pointer.
struct Map {
  ak::AlignedBlob blob;
  explicit Map(const an::RigToAnimMapDesc& d) : blob(an::RigToAnimMap(d)) {}
  const KR::RigToAnimMap* map() const { return reinterpret_cast<const KR::RigToAnimMap*>(blob.data()); }
};

// What a sample at frame position f should give for channel c, from the writer's frame values.
void expectedAt(const std::vector<an::Vec4>& pos, const std::vector<an::Vec4>& att, f32 f, KR::Vector4f& p,
                KNP::Quat& q) {
  // pos needs at least one key, or the unsigned subtraction wraps, and att must be as long as pos
  // because one index serves both.
  const u32 last = u32(pos.size() - 1);
  // k is the key at or before f and u the fraction towards the next one: f = 9.75 gives k = 9 and
  // u = 0.75. The conversion has no meaning for a NaN, so callers pass frame 0 for a NaN time.
  u32 k = f <= 0 ? 0 : u32(f);
  f32 u = f - f32(k);
  // At or past the last key the position is held there. With 29 keys, f = 28 gives k = 28 and u =
  // 0, and the zero fraction also keeps the lookups below from reading key 29.
  if (k >= last) k = last, u = 0;
  // The second index moves on only when there is a fraction to blend, so a sample exactly on a key
  // gives that key unchanged.
  const an::Vec4 a = pos[k], b = pos[k + (u > 0 ? 1 : 0)];
  p = {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u, 0};
  const KNP::Quat qa{att[k].x, att[k].y, att[k].z, att[k].w};
  KNP::Quat qb{att[k + (u > 0 ? 1 : 0)].x, att[k + (u > 0 ? 1 : 0)].y, att[k + (u > 0 ? 1 : 0)].z,
               att[k + (u > 0 ? 1 : 0)].w};
  // A quaternion and its negation are the same rotation. Negating qb when the dot product is
  // negative takes the shorter arc, and the absolute value handed to the slerp is then the dot
  // product of the pair really blended.
  const f32 d = qa.dot(qb);
  if (d < 0) qb = qb.negated();
  KNP::Quat::fastSlerp(q, qa, qb, u, std::fabs(d));
}

class AnimSourceTest : public ::testing::TestWithParam<FormatRow> {
 protected:
  // Runs before each parameterised case, since locating a clip looks its format up in the Manager.
  void SetUp() override { startRuntime(); }
};

// Samples a whole pose at many times and compares it with the writer's values, then does the same
// for the trajectory, then checks the one-channel sampler against the pose sampler. Dislocating
// comes last, because nothing can be sampled once the pointers are offsets again.
TEST_P(AnimSourceTest, SamplesMatchTheWriterOnBetweenAndBeyondTheKeys) {
  const FormatRow& row = GetParam();
  constexpr u32 kChannels = 11, kFrames = 29;
  const f32 freq = 30;
  an::ClipDesc desc = an::MakeTestClip(kChannels, kFrames, freq, 7, true);
  desc.channelNames = {"a", "b"};
  Clip clip(row.encode(desc), row.type);
  ASSERT_TRUE(clip.validate());
  ASSERT_TRUE(clip.locate());
  const KR::AnimSourceBase* s = clip.source();
  const KR::AnimFunctionTable* ft = s->m_functionTable;
  ASSERT_NE(ft, nullptr);
  // 29 keys span 28 intervals, so the duration is 28 / 30, about 0.933 seconds, and not 29 / 30.
  // The comparison is exact, so the source must give the same rounded quotient.
  EXPECT_EQ(ft->getDuration(s), f32(kFrames - 1) / freq);
  EXPECT_EQ(ft->getNumChannelSets(s), kChannels);
  ASSERT_NE(ft->getTrajectorySource(s), nullptr);
  ASSERT_NE(ft->getChannelNameTable(s), nullptr);
  EXPECT_STREQ(ft->getChannelNameTable(s)->getStringFromID(1), "b");

  // Animation channel c drives rig channel c + 1, which is why the map has one channel more than
  // the clip and the results are read at c + 1. Rig channel 0 has no animation channel.
  Map map(an::IdentityMapDesc(kChannels + 1));
  OwnedBuffer out(kChannels + 1);
  // Asked before sampling, with no rig attribute: none of the formats' options here start from a
  // rig, so null is accepted. A source that does start from one is refused, as the QsaSource test
  // below shows.
  ASSERT_TRUE(KR::animSourceFits(s, map.map(), out.b, nullptr));
  const an::Decoded& d = clip.encoded.decoded;
  const f32 duration = f32(kFrames - 1) / freq;
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct TimeRow {
    f32 time;
    f32 framePos;
  };
  std::vector<TimeRow> times;
  // The frame position is kept beside the time, so the expected value comes from the intended
  // position and not from a time already rounded by the division.
  for (u32 f = 0; f < kFrames; ++f) times.push_back({f / freq, f32(f)});
  for (u32 f = 0; f + 1 < kFrames; f += 3) times.push_back({(f + 0.37f) / freq, f + 0.37f});
  // Late in an interval, among them the ends of sections (9.75 with sections of ten frames).
  for (u32 f = 1; f + 1 < kFrames; f += 4) times.push_back({(f + 0.75f) / freq, f + 0.75f});
  // Frame 27.75, three quarters through the last interval, between keys 27 and 28; the loop above
  // stops at 25.75.
  times.push_back({(kFrames - 1.25f) / freq, kFrames - 1.25f});
  times.push_back({duration, f32(kFrames - 1)});
  // A time past the end holds the last key; the two rows that follow expect a negative time and a
  // NaN to give the first key.
  times.push_back({duration + 5, f32(kFrames - 1)});
  times.push_back({-1, 0});
  times.push_back({nan, 0});
  std::mt19937 rng(1);
  for (const TimeRow& t : times) {
    // Refilled with random values before each sample, so a channel the sampler fails to write
    // cannot pass on what the previous time left there.
    fillRandom(out, rng);
    EXPECT_TRUE(ft->sampleTransforms(s, t.time, nullptr, map.map(), 0, nullptr, out.b, nullptr));
    // Rig channel 0 is not animated and still has to come out as the exact identity, hence the
    // zero tolerance on position and orientation.
    EXPECT_TRUE(near4(out.pos(0), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(near4(out.att(0), {0, 0, 0, 1}, 0));
    for (u32 i = kChannels + 1; i < (kChannels + 4) / 4 * 4; ++i) EXPECT_TRUE(near4(out.att(i), {0, 0, 0, 1}, 0));
    std::vector<an::Vec4> evalPos, evalAtt;
    // Where the encoding brings its own evaluate function, its values at the frame position
    // replace the blend of two neighbouring keys computed by expectedAt. Fitted curves need this,
    // as they need not run straight between frames.
    if (clip.encoded.evaluate) clip.encoded.evaluate(t.framePos, evalPos, evalAtt);
    for (u32 c = 0; c < kChannels; ++c) {
      KR::Vector4f p;
      KNP::Quat q;
      expectedAt(d.positions[c], d.orientations[c], t.framePos, p, q);
      if (clip.encoded.evaluate) {
        p = {evalPos[c].x, evalPos[c].y, evalPos[c].z, 0};
        q = {evalAtt[c].x, evalAtt[c].y, evalAtt[c].z, evalAtt[c].w};
      }
      // Only x, y and z are compared here; the fourth component is replaced by 0 on both sides.
      const KR::Vector4f got = out.pos(c + 1);
      EXPECT_TRUE(near4({got.x, got.y, got.z, 0}, p, kPositionTolerance))
          << row.name << " t " << t.time << " channel " << c << " got " << got.x << " want " << p.x;
      EXPECT_TRUE(sameRotation(asQuat(out.att(c + 1)), q, kOrientationTolerance))
          << row.name << " t " << t.time << " channel " << c;
    }
    // The trajectory source.
    KR::Vector4f ta, tp;
    const KR::TrajectorySourceBase* traj = ft->getTrajectorySource(s);
    // Called through the pointer inside the trajectory source itself, with orientation as the
    // first output and position as the second. The expected value is the plain blend of keys even
    // for formats that have an evaluate function.
    traj->m_sample(traj, t.time, &ta, &tp);
    KR::Vector4f p;
    KNP::Quat q;
    expectedAt(d.trajectoryPositions, d.trajectoryOrientations, t.framePos, p, q);
    EXPECT_TRUE(near4({tp.x, tp.y, tp.z, 0}, p, kPositionTolerance)) << row.name << " trajectory t " << t.time;
    EXPECT_TRUE(sameRotation(asQuat(ta), q, kOrientationTolerance)) << row.name << " trajectory t " << t.time;
  }

  // Slot 1: one channel, the same values; a rig channel the map lacks samples animation channel 0.
  const f32 t = 0.3f;
  // A fresh full pose at t, because the loop above left the buffer holding its last time, the NaN
  // one.
  ft->sampleTransforms(s, t, nullptr, map.map(), 0, nullptr, out.b, nullptr);
  // The nines are markers: a format without a channel sampler must leave them as they are, which
  // the else branch checks exactly.
  KR::Vector4f p{9, 9, 9, 9}, q{9, 9, 9, 9};
  ft->sampleChannel(s, t, 5, 0, map.map(), &p, &q);
  if (row.hasChannelSampler) {
    EXPECT_TRUE(near4({p.x, p.y, p.z, 0}, {out.pos(5).x, out.pos(5).y, out.pos(5).z, 0}, 1e-6f));
    EXPECT_TRUE(sameRotation(asQuat(q), asQuat(out.att(5)), 1e-5f));
    // Rig channel 7 is in neither pair, so the sampler falls back to animation channel 0. The
    // identity map put that channel on rig channel 1, which is why the result is compared with
    // out.pos(1).
    Map partial({kChannels + 1, {{3, 2}, {4, 3}}});
    ft->sampleChannel(s, t, 7, 0, partial.map(), &p, &q);
    EXPECT_TRUE(near4({p.x, p.y, p.z, 0}, {out.pos(1).x, out.pos(1).y, out.pos(1).z, 0}, 1e-6f));
  } else {
    EXPECT_TRUE(near4(p, {9, 9, 9, 9}, 0));
    EXPECT_TRUE(near4(q, {9, 9, 9, 9}, 0));
  }

  // Comparing the complete block afterwards shows that locating wrote nothing which dislocating
  // does not undo.
  ASSERT_TRUE(clip.dislocate());
  EXPECT_EQ(clip.blob.bytes(), clip.encoded.bytes);
}

// Uses a map that leaves gaps in the rig and checks the used flags as well as a value, then checks
// that mismatched maps and buffers are refused before sampling.
TEST_P(AnimSourceTest, MapsWithOtherChannelsSampleOnlyWhatTheyName) {
  const FormatRow& row = GetParam();
  an::ClipDesc desc = an::MakeTestClip(6, 10, 24, 3, false);
  Clip clip(row.encode(desc), row.type);
  ASSERT_TRUE(clip.validate() && clip.locate());
  const KR::AnimSourceBase* s = clip.source();
  // Rig of 9 channels; every animation channel drives rig channel 2 + a.
  an::RigToAnimMapDesc md;
  md.numRigChannels = 9;
  for (u16 a = 0; a < 6; ++a) md.pairs.push_back({u16(2 + a), a});
  Map map(md);
  OwnedBuffer out(9);
  ASSERT_TRUE(KR::animSourceFits(s, map.map(), out.b, nullptr));
  s->m_functionTable->sampleTransforms(s, 0.1f, nullptr, map.map(), 0, nullptr, out.b, nullptr);
  // Six pairs fill rig channels 2 to 7. Channel 0 is flagged although no pair names it, while 1
  // and 8 stay unflagged, so the pose must not count as full.
  EXPECT_TRUE(out->getUsedFlags()->isBitSet(0));
  EXPECT_FALSE(out->getUsedFlags()->isBitSet(1));
  for (u32 r = 2; r < 8; ++r) EXPECT_TRUE(out->getUsedFlags()->isBitSet(r));
  EXPECT_FALSE(out->isFull());
  KR::Vector4f p;
  KNP::Quat q;
  // 0.1 seconds at 24 frames a second is frame 2.4, a blend of keys 2 and 3. Animation channel 4
  // lands on rig channel 2 + 4 = 6, the one read below.
  expectedAt(clip.encoded.decoded.positions[4], clip.encoded.decoded.orientations[4], 0.1f * 24, p, q);
  if (clip.encoded.evaluate) {
    std::vector<an::Vec4> ep, ea;
    clip.encoded.evaluate(0.1f * 24, ep, ea);
    p = {ep[4].x, ep[4].y, ep[4].z, 0};
  }
  EXPECT_TRUE(near4({out.pos(6).x, out.pos(6).y, out.pos(6).z, 0}, p, kPositionTolerance));

  // Pairs that do not fit: more animation channels than the clip, or another channel count.
  DebugCapture capture;
  // Nine rig channels match the buffer, so only the animation side can cause the refusal: this map
  // asks for eight animation channels and the clip has six.
  Map wide(an::IdentityMapDesc(9));
  EXPECT_FALSE(KR::animSourceFits(s, wide.map(), out.b, nullptr));
  OwnedBuffer other(8);
  EXPECT_FALSE(KR::animSourceFits(s, map.map(), other.b, nullptr));
  // One message for each of the two refusals. The capture is created after the fitting pair was
  // checked, so it holds nothing else.
  EXPECT_EQ(capture.lines().size(), 2u);
}

// Three kinds of damage, each of which has to be refused with the bytes left alone: a size shorter
// than the block, a wrong start address and one overwritten header field.
TEST_P(AnimSourceTest, TruncatedAndHostileBlocksAreRefusedUnwritten) {
  const FormatRow& row = GetParam();
  an::ClipDesc desc = an::MakeTestClip(7, 12, 30, 5, true);
  desc.channelNames = {"x"};
  const an::EncodedClip enc = row.encode(desc);
  DebugCapture capture;
  // The block's end is rounded up to 16 bytes, which no part needs.
  for (size_t size = 0; size + 15 < enc.bytes.size(); size += (size < 256 ? 1 : 13)) {
    // The blob holds the complete block while the size passed on is the short one. Small sizes are
    // tried byte by byte, where the header lies; from 256 on, steps of 13 keep the test quick and
    // still land on varied alignments.
    ak::AlignedBlob blob(enc.bytes);
    EXPECT_FALSE(KR::validateAnimSource(row.type, blob.data(), size)) << row.name << " size " << size;
    EXPECT_EQ(blob.bytes(), enc.bytes);
  }
  // The bytes and the size are right here, so the address alone must be the reason for the
  // refusal.
  ak::AlignedBlob misaligned(enc.bytes, 16, 4);
  EXPECT_FALSE(KR::validateAnimSource(row.type, misaligned.data(), misaligned.size()));
  // Single-field corruptions: each offset, count or float of the header.
  struct Poke {
    u32 offset;
    u32 value;
  };
  const u32 nanBits = 0x7FC00000u;
  // Each poke overwrites four bytes. {0x19 - 1, 0x100} therefore starts at 0x18 and, in
  // little-endian order, puts 1 into byte 0x19 and zeros into the other three. The float at 0x2C
  // is tried both as a NaN and as minus infinity.
  std::vector<Poke> pokes = {{0x00, 1}, {0x19 - 1, 0x100}, {0x28, nanBits}, {0x2C, nanBits}, {0x2C, 0xFF800000u},
                             {0x30, 0xFFFFFFF}, {0x38, 0x10001}, {0x40, 0xFFF0},
                             {0x48, 0x7FFFFFF}, {0x50, 0x12345}, {0x58, 0x3}, {0x60, 0xFFFFF}};
  // This list replaces the general one, which then serves asa and mba only, because the header
  // fields of qsa lie elsewhere. The pokes at 0x00, 0x28 and 0x2C are common to the three lists.
  if (row.type == KR::ANIM_FORMAT_QSA)
    pokes = {{0x00, 1}, {0x28, nanBits}, {0x2C, nanBits}, {0x34, 0xFFFFF}, {0x40, 0xFFFFF},
             {0x70, 0xFFFFFF}, {0x78, 0}, {0x80, 5}, {0x88, 0x8}, {0x90, 0xFFFFF}};
  if (row.type == KR::ANIM_FORMAT_NSA)
    pokes = {{0x00, 1}, {0x28, nanBits}, {0x2C, nanBits}, {0x34, 0xFFFFF}, {0x38, 0xFFFFF}, {0x40, 0xFFFFF},
             {0x50, 3}, {0x60, nanBits}, {0x78, 9999}, {0x80, 0xFFFFFF}, {0x90, 0}, {0xA0, 0xFFFFFF},
             {0xB0, 5}, {0xB8, 0x8}, {0xC0, 0xFFFFF}};
  for (const Poke& poke : pokes) {
    // Starts again from the good bytes for each poke, so exactly one field is wrong and no earlier
    // damage can be the cause of the refusal.
    std::vector<u8> bytes = enc.bytes;
    std::memcpy(bytes.data() + poke.offset, &poke.value, 4);
    ak::AlignedBlob blob(bytes);
    EXPECT_FALSE(KR::validateAnimSource(row.type, blob.data(), blob.size())) << row.name << " at " << poke.offset;
    EXPECT_EQ(blob.bytes(), bytes);
  }
  // Strictly more messages than pokes, because the shortened and misaligned blocks were reported
  // into the same capture.
  EXPECT_GT(capture.lines().size(), pokes.size());
  // The untouched block must pass, otherwise the refusals above would prove nothing about the
  // damage.
  ak::AlignedBlob good(enc.bytes);
  EXPECT_TRUE(KR::validateAnimSource(row.type, good.data(), good.size()));
}

// Names each case after its row, so a failure shows the format. GoogleTest needs these names to be
// unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Formats, AnimSourceTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Buffers are padded up to a multiple of four channels: five channels get identities in entries 5,
// 6 and 7, while a buffer of eight is already full and keeps its random entry 7.
TEST(AnimSource, PaddingAndTheMissingSourcePose) {
  OwnedBuffer five(5), eight(8);
  std::mt19937 rng(2);
  fillRandom(five, rng), fillRandom(eight, rng);
  const KR::Vector4f keep = eight.pos(7);
  KR::padTransformBufferToFour(five.b);
  KR::padTransformBufferToFour(eight.b);
  for (u32 i = 5; i < 8; ++i) {
    EXPECT_TRUE(near4(five.pos(i), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(near4(five.att(i), {0, 0, 0, 1}, 0));
  }
  EXPECT_TRUE(near4(eight.pos(7), keep, 0));
  // The pose for a missing source marks the mapped rig channels and channel 0 as used. Channel 2,
  // which no pair names, must stay unmarked.
  Map map({5, {{1, 0}, {3, 1}}});
  KR::setMissingSourcePose(five.b, map.map());
  EXPECT_TRUE(five->getUsedFlags()->isBitSet(0));
  EXPECT_TRUE(five->getUsedFlags()->isBitSet(3));
  EXPECT_FALSE(five->getUsedFlags()->isBitSet(2));
  EXPECT_TRUE(near4(five.att(0), {0, 0, 0, 1}, 0));
}

TEST(RigToAnimMap, ChecksItsLayoutAgainstItsSize) {
  startRuntime();
  DebugCapture capture;
  const an::RigToAnimMapDesc good{10, {{1, 0}, {2, 1}, {5, 3}, {9, 4}}};
  {
    ak::AlignedBlob b(an::RigToAnimMap(good));
    EXPECT_TRUE(KR::Manager::getInstance().getAssetLocator(7)(b.data(), b.size()));
    const auto* m = reinterpret_cast<const KR::RigToAnimMap*>(b.data());
    // The count is the highest animation channel plus one, 4 + 1 = 5, and not the number of pairs,
    // which is 4: animation channel 2 is missing from the map.
    EXPECT_EQ(m->getNumAnimChannels(), 5);
    EXPECT_EQ(m->getAnimToRig()[3], 5);
    EXPECT_TRUE(m->getRigChannelBits()->isBitSet(9));
    EXPECT_FALSE(m->getRigChannelBits()->isBitSet(3));
    for (size_t size = 0; size < b.size() - 15; ++size)
      EXPECT_FALSE(KR::RigToAnimMap::validate(b.data(), size)) << size;
  }
  struct Bad {
    const char* what;
    an::RigToAnimMapDesc desc;
  };
  // Each row breaks one rule of the layout. With ten rig channels the valid numbers are 0 to 9, so
  // channel 10 is the first one out of range; both columns of the pairs have to ascend.
  const Bad bad[] = {
      {"rig channel out of range", {10, {{1, 0}, {10, 1}}}},
      {"animation channels not ascending", {10, {{1, 1}, {2, 0}}}},
      {"rig channels not ascending", {10, {{3, 0}, {2, 1}}}},
      {"no rig channels", {0, {}}},
      {"table entry out of range", {4, {{1, 0}}, 3, 7}},
  };
  for (const Bad& b : bad) {
    ak::AlignedBlob blob(an::RigToAnimMap(b.desc));
    EXPECT_FALSE(KR::RigToAnimMap::validate(blob.data(), blob.size())) << b.what;
  }
  // Hand-made corruptions of the good map: a table disagreeing with an entry, a wrong bit count.
  std::vector<u8> bytes = an::RigToAnimMap(good);
  u64 table;
  // In the stored bytes the map's pointers are still offsets from the start of the block, so the
  // table can be found without locating it.
  std::memcpy(&table, bytes.data() + 16, 8);
  // Skips two bytes and three 16-bit entries to reach the entry of animation channel 3. Its 5
  // becomes 6, which is still in range and ascending, so only a comparison with the pair {5, 3}
  // can notice it.
  bytes[table + 2 + 2 * 3] = 6;
  ak::AlignedBlob disagree(bytes);
  EXPECT_FALSE(KR::RigToAnimMap::validate(disagree.data(), disagree.size()));
  // Rebuilt from the description so that the changed table entry is gone and the bit count is the
  // only error left.
  bytes = an::RigToAnimMap(good);
  u64 bits;
  std::memcpy(&bits, bytes.data() + 24, 8);
  bytes[bits] = 11;
  ak::AlignedBlob badBits(bytes);
  EXPECT_FALSE(KR::RigToAnimMap::validate(badBits.data(), badBits.size()));
}

TEST(RigToAnimMap, SortedSearchFromTheKeysIndex) {
  // The first column is the key and ascends without repeats. From zero upwards such keys cannot
  // stand beyond their own value as an index: key 5 can be at index 5 at most and is at 2 here.
  const u16 table[][2] = {{1, 0}, {2, 1}, {5, 2}, {9, 3}, {12, 4}};
  struct Row {
    u32 count;
    u16 key;
    bool found;
    u32 index;
  };
  // {5, 40} has a key far larger than the table, so the key cannot be used as an index unchecked.
  // {3, 9} asks for a key that exists at index 3, just outside the three entries searched, and
  // must not be found.
  const Row rows[] = {
      {0, 1, false, 0},  {5, 1, true, 0},  {5, 9, true, 3},  {5, 12, true, 4}, {5, 40, false, 0},
      {5, 0, false, 0},  {5, 3, false, 0}, {5, 10, false, 0}, {3, 9, false, 0}, {3, 5, true, 2},
      {1, 1, true, 0},   {1, 2, false, 0},
  };
  for (const Row& r : rows) {
    // 77 is a marker: a failed search has to leave the caller's index as it was.
    u32 index = 77;
    EXPECT_EQ(KR::findChannelInSortedMap(table, r.count, r.key, index), r.found) << r.count << " " << r.key;
    if (r.found) EXPECT_EQ(index, r.index);
    else EXPECT_EQ(index, 77u);
  }
}

}  // namespace

namespace {

// A rig located in its own blob, with the attribute that carries it to the sampler. m_rig points
// into blob, so the object must outlive the sampling and should not be copied: the copy's pointer
// would still lead to the first blob.
struct QsaRig {
  ak::AlignedBlob blob;
  KR::AttribDataRig attrib{};
  explicit QsaRig(const std::vector<u32>& parents, u32 seed) : blob(rigBytes(parents, seed)) {
    // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(KR::AnimRigDef::locateAsset(blob.data(), blob.size()));
    attrib.m_rig = reinterpret_cast<KR::AnimRigDef*>(blob.data());
  }
  // Static because it supplies the initialiser of blob, before the object is complete. The seed
  // makes the random bind pose the same on each run.
  static std::vector<u8> rigBytes(const std::vector<u32>& parents, u32 seed) {
    std::mt19937 rng(seed);
    ak::RigDesc d;
    d.parents = parents;
    d.bindPose.numChannels = u32(parents.size());
    for (size_t i = 0; i < parents.size(); ++i) {
      const KNP::Vector3 p = randomVec(rng);
      const KNP::Quat q = randomQuat(rng);
      d.bindPose.positions.push_back({p.x, p.y, p.z, 0});
      d.bindPose.attitudes.push_back({q.x, q.y, q.z, q.w});
      d.bindPose.usedChannels.push_back(u32(i));
    }
    return ak::Rig(d);
  }
  const KR::TransformBuffer* bind() const { return attrib.m_rig->getBindPose()->m_transformBuffer; }
};

TEST(QsaSource, StartsFromTheRigAndConvertsOrientationsThroughTheHierarchy) {
  startRuntime();
  constexpr u32 kNone = 0xFFFFFFFF;
  // The index is the rig channel and the value its parent. Channel 0 is the root, 1-2-3 is a
  // chain, 4-5 branches off at 1 and 6-7 at 0. Parents stand before their children.
  const std::vector<u32> parents = {kNone, 0, 1, 2, 1, 4, 0, 6};
  QsaRig rig(parents, 4);
  an::RigToAnimMapDesc md;
  md.numRigChannels = 8;
  // Animates rig channels 1 to 6. Channel 7 is left out on purpose, to see what the sampler starts
  // from.
  for (u16 a = 0; a < 6; ++a) md.pairs.push_back({u16(a + 1), a});
  Map map(md);
  struct Row {
    bool identityStart, hierarchy, splines;
  };
  for (const Row row : {Row{false, true, false}, Row{true, true, true}, Row{false, false, true}}) {
    an::QsaOptions o;
    o.framesPerSection = 7;
    o.splines = row.splines;
    o.startFromRig = true;
    o.startFromIdentity = row.identityStart;
    if (row.hierarchy) o.hierarchyParents = parents;
    Clip clip(an::EncodeQSA(an::MakeTestClip(6, 20, 30, 9, false), o), KR::ANIM_FORMAT_QSA);
    ASSERT_TRUE(clip.validate() && clip.locate());
    const KR::AnimSourceBase* s = clip.source();
    OwnedBuffer out(8);
    DebugCapture capture;
    // A clip that starts from the rig is refused when no rig attribute is given, and accepted by
    // the same call with one.
    EXPECT_FALSE(KR::animSourceFits(s, map.map(), out.b, nullptr));
    ASSERT_TRUE(KR::animSourceFits(s, map.map(), out.b, &rig.attrib));
    // Scratch memory handed to the sampler. It is reset after each pose, so the positions tried do
    // not add up against its 64 KiB.
    std::vector<u8> heap(1 << 16);
    KNP::FastHeapAllocator temp;
    temp.init(heap.data(), heap.size(), 16);
    // Sections hold seven frames, so 6.5 and 7 lie on either side of a multiple of the section
    // length; 19 is the last of the 20 frames.
    for (f32 framePos : {0.0f, 3.0f, 6.5f, 7.0f, 12.25f, 19.0f}) {
      s->m_functionTable->sampleTransforms(s, framePos / 30, &rig.attrib, map.map(), 0, nullptr, out.b, &temp);
      std::vector<an::Vec4> ep, ea;
      clip.encoded.evaluate(framePos, ep, ea);
      for (u32 c = 0; c < 6; ++c) {
        EXPECT_TRUE(near4({out.pos(c + 1).x, out.pos(c + 1).y, out.pos(c + 1).z, 0}, {ep[c].x, ep[c].y, ep[c].z, 0},
                          kPositionTolerance))
            << framePos << " channel " << c;
        EXPECT_TRUE(sameRotation(asQuat(out.att(c + 1)), {ea[c].x, ea[c].y, ea[c].z, ea[c].w}, kOrientationTolerance))
            << framePos << " channel " << c << " hierarchy " << row.hierarchy;
      }
      // Rig channel 7 is in no list: the bind pose, or the identity.
      if (row.identityStart) {
        EXPECT_TRUE(near4(out.att(7), {0, 0, 0, 1}, 0));
      } else {
        // Compared bit by bit: a channel the clip does not drive has to be the bind pose itself,
        // not a value recomputed from it.
        EXPECT_EQ(std::memcmp(&out.att(7), rig.bind()->getPosQuatChannelQuat(7), 16), 0);
        EXPECT_EQ(std::memcmp(&out.pos(7), rig.bind()->getPosQuatChannelPos(7), 16), 0);
      }
      // The channel has a value but is not flagged as used, whichever start the row chose.
      EXPECT_FALSE(out->getUsedFlags()->isBitSet(7));
      temp.reset();
    }
    ASSERT_TRUE(clip.dislocate());
    EXPECT_EQ(clip.blob.bytes(), clip.encoded.bytes);
  }
}

// Spline orientations are curves relative to the section's base: channels that turn a quarter,
// nearly half, more than half and two whole turns over one section follow their keyframes (the
// last two written sampled) and decode to the writer's values between the frames.
TEST(QsaSource, SplineOrientationsFollowChannelsThatTurnFarWithinASection) {
  startRuntime();
  const f32 turns[] = {0.25f, 0.47f, 0.7f, 2.0f};
  constexpr u32 kFrames = 33;
  an::ClipDesc desc;
  desc.sampleFrequency = 30;
  desc.numFrames = kFrames;
  for (f32 turn : turns) {
    an::ChannelKeys k;
    for (u32 f = 0; f < kFrames; ++f) {
      // Half the rotation angle, as quaternions need it: a quarter turn ends at 45 degrees here.
      // The axis (0.6, 0.8, 0) has length one, so each key is a unit quaternion.
      const f32 half = turn * 3.14159265f * f32(f) / (kFrames - 1);
      k.positions.push_back({0, 0, 0, 0});
      k.orientations.push_back({0.6f * std::sin(half), 0.8f * std::sin(half), 0, std::cos(half)});
    }
    desc.channels.push_back(k);
  }
  an::QsaOptions o;
  o.splines = true;
  Clip clip(an::EncodeQSA(desc, o), KR::ANIM_FORMAT_QSA);
  ASSERT_TRUE(clip.validate() && clip.locate());
  // The field at 0x80 leads to an array of section pointers, of which this takes the first. That
  // works only because locate() has already turned the offsets into addresses.
  const u8* section = (*reinterpret_cast<u8* const* const*>(clip.blob.data() + 0x80))[0];  // located
  // The 0.47 turn ends at a half angle of 84.6 degrees, where the cosine is still positive; 0.7
  // ends at 126 degrees, past the change of sign. So two channels are expected in each list.
  EXPECT_EQ(*reinterpret_cast<const u16*>(section + 0x0A), 2u);  // sampled orientations
  EXPECT_EQ(*reinterpret_cast<const u16*>(section + 0x10), 2u);  // spline orientations
  Map map(an::IdentityMapDesc(5));
  OwnedBuffer out(5);
  const KR::AnimSourceBase* s = clip.source();
  // Steps of half a frame: 0 to 64 for 33 keys. Even steps fall on key step / 2, odd ones midway
  // between two keys.
  for (u32 step = 0; step <= 2 * (kFrames - 1); ++step) {
    const f32 framePos = step * 0.5f;
    s->m_functionTable->sampleTransforms(s, framePos / 30, nullptr, map.map(), 0, nullptr, out.b, nullptr);
    std::vector<an::Vec4> ep, ea;
    clip.encoded.evaluate(framePos, ep, ea);
    for (u32 c = 0; c < 4; ++c) {
      EXPECT_TRUE(sameRotation(asQuat(out.att(c + 1)), {ea[c].x, ea[c].y, ea[c].z, ea[c].w}, kOrientationTolerance))
          << framePos << " channel " << c;
      const an::Vec4 q = desc.channels[c].orientations[step / 2];
      // On a key the result is also held against the original rotation, with a wider tolerance
      // because encoding loses some precision. The check above compares two decodings of the same
      // data and can be tighter.
      if (step % 2 == 0) {
        EXPECT_TRUE(sameRotation(asQuat(out.att(c + 1)), {q.x, q.y, q.z, q.w}, 1e-3f)) << framePos << " channel " << c;
      }
    }
  }
}

// With a single frame nothing changes over time, so the values must come from the constant part of
// the clip at whatever time is asked for.
TEST(QsaSource, AClipOfUnchangingChannelsHasNoFrameSections) {
  startRuntime();
  an::QsaOptions o;
  o.startFromRig = true;
  o.startFromIdentity = true;
  an::ClipDesc desc = an::MakeTestClip(4, 1, 30, 2, true);
  Clip clip(an::EncodeQSA(desc, o), KR::ANIM_FORMAT_QSA);
  ASSERT_TRUE(clip.validate() && clip.locate());
  // The word at 0x34 is the number of frame sections, which has to be zero here.
  EXPECT_EQ(*reinterpret_cast<const u32*>(clip.blob.data() + 0x34), 0u);
  an::RigToAnimMapDesc md;
  md.numRigChannels = 6;
  for (u16 a = 0; a < 4; ++a) md.pairs.push_back({u16(a + 1), a});
  Map map(md);
  OwnedBuffer out(6);
  QsaRig rig({0xFFFFFFFF, 0, 1, 2, 3, 4}, 1);
  const KR::AnimSourceBase* s = clip.source();
  s->m_functionTable->sampleTransforms(s, 0.5f, &rig.attrib, map.map(), 0, nullptr, out.b, nullptr);
  for (u32 c = 0; c < 4; ++c) {
    const an::Vec4 p = clip.encoded.decoded.positions[c][0];
    EXPECT_TRUE(near4({out.pos(c + 1).x, out.pos(c + 1).y, out.pos(c + 1).z, 0}, {p.x, p.y, p.z, 0}, 1e-6f));
  }
  // The map ends at rig channel 4, so channel 5 shows the start pose, the identity because of
  // startFromIdentity.
  EXPECT_TRUE(near4(out.att(5), {0, 0, 0, 1}, 0));
  // The trajectory of a one-key source is that key at every time.
  KR::Vector4f ta, tp;
  const KR::TrajectorySourceBase* traj = s->m_functionTable->getTrajectorySource(s);
  traj->m_sample(traj, 3.0f, &ta, &tp);
  EXPECT_NEAR(tp.x, clip.encoded.decoded.trajectoryPositions[0].x, 1e-6);
  EXPECT_EQ(tp.w, 0.0f);
}

}  // namespace

namespace {

// Hand-made trajectory sources of both quantised formats from the same bytes: nsa reads the
// addend first and qsa the multiplier first, so the same keys decode differently.
TEST(TrajectorySources, NsaReadsTheAddendFirstAndQsaTheMultiplier) {
  std::vector<u8> bytes(0x80, 0);
  // Writes as many bytes as the type of v has, so the casts at the calls decide the field width:
  // u64 for an offset, u8 for a kind.
  auto put = [&](u64 at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof(v)); };
  put(0x20, 2.0f);   // two keys per second
  put(0x24, u32(2)); // key count (nsa: u32; qsa reads the low u16)
  put(0x26, u8(1));  // qsa kinds: both sampled (nsa reads these bytes as part of its u32 count)
  put(0x27, u8(1));
  const f32 first[3] = {1, 2, 3}, second[3] = {0.5f, 0.25f, 0.125f};
  for (int a = 0; a < 3; ++a) put(0x28 + 4 * a, first[a]), put(0x34 + 4 * a, second[a]);
  for (int a = 0; a < 3; ++a) put(0x40 + 4 * a, 0.0f), put(0x4C + 4 * a, 1.0f / 65535);
  put(0x58, u64(0x68));
  put(0x60, u64(0x70));
  // Three numbers packed into 32 bits, with x from bit 21, y from bit 10 and z from bit 0. Key 0
  // is (4, 8, 2); key 1 differs in x only, which is 6.
  put(0x68, u32(4u << 21 | 8u << 10 | 2u));  // position key 0
  put(0x6C, u32(6u << 21 | 8u << 10 | 2u));  // position key 1
  const u16 att0[3] = {0, 0, 0}, att1[3] = {0, 0, 0};
  std::memcpy(bytes.data() + 0x70, att0, 6);
  std::memcpy(bytes.data() + 0x76, att1, 6);
  // nsa's key count is the whole u32 at 0x24: write the qsa bytes there only for qsa.
  std::vector<u8> nsaBytes = bytes;
  // Read as one 32-bit number, the count and the two qsa kind bytes would give 0x01010002 keys,
  // not 2.
  const u32 two = 2;
  std::memcpy(nsaBytes.data() + 0x24, &two, 4);
  ak::AlignedBlob nsa(nsaBytes), qsa(bytes);
  auto* ns = reinterpret_cast<KR::TrajectorySourceBase*>(nsa.data());
  auto* qs = reinterpret_cast<KR::TrajectorySourceBase*>(qsa.data());
  KR::TrajectorySourceNSA::locate(ns);
  KR::TrajectorySourceQSA::locate(qs);
  KR::Vector4f att, pos;
  // Time 0: key 0. nsa: q * multiplier(0x34) + addend(0x28); qsa: q * multiplier(0x28) + addend(0x34).
  ns->m_sample(ns, 0, &att, &pos);
  EXPECT_FLOAT_EQ(pos.x, 4 * 0.5f + 1);
  EXPECT_FLOAT_EQ(pos.y, 8 * 0.25f + 2);
  EXPECT_FLOAT_EQ(pos.z, 2 * 0.125f + 3);
  EXPECT_TRUE(near4(att, {0, 0, 0, 1}, 1e-6f));  // a zero tan-quarter-angle vector is the identity
  qs->m_sample(qs, 0, &att, &pos);
  EXPECT_FLOAT_EQ(pos.x, 4 * 1 + 0.5f);
  EXPECT_FLOAT_EQ(pos.y, 8 * 2 + 0.25f);
  EXPECT_FLOAT_EQ(pos.z, 2 * 3 + 0.125f);
  EXPECT_EQ(pos.w, 0.0f);
  // Half-way and at (N - 1) / frequency: the end of the last interval is key N - 1 exactly.
  qs->m_sample(qs, 0.25f, &att, &pos);
  // Two keys per second put 0.25 seconds midway between the keys. The packed x runs from 4 to 6,
  // so it is 5 there and decodes to 5 * 1 + 0.5 = 5.5.
  EXPECT_FLOAT_EQ(pos.x, 5 * 1 + 0.5f);
  qs->m_sample(qs, 0.5f, &att, &pos);
  EXPECT_FLOAT_EQ(pos.x, 6 * 1 + 0.5f);
  qs->m_sample(qs, 9.0f, &att, &pos);
  EXPECT_FLOAT_EQ(pos.x, 6 * 1 + 0.5f);
  // Unchanging parts: nsa copies the four words at 0x28, qsa writes x, y, z and a 0.
  put(0x58, u64(0));
  put(0x26, u8(0));
  std::memcpy(nsaBytes.data() + 0x58, bytes.data() + 0x58, 8);
  ak::AlignedBlob nsa2(nsaBytes), qsa2(bytes);
  ns = reinterpret_cast<KR::TrajectorySourceBase*>(nsa2.data());
  qs = reinterpret_cast<KR::TrajectorySourceBase*>(qsa2.data());
  KR::TrajectorySourceNSA::locate(ns);
  KR::TrajectorySourceQSA::locate(qs);
  ns->m_sample(ns, 0.3f, &att, &pos);
  // The fourth word read from 0x28 is the one at 0x34, the first of the second triple, which
  // explains the 0.5 in w.
  EXPECT_TRUE(near4(pos, {1, 2, 3, 0.5f}, 0));
  qs->m_sample(qs, 0.3f, &att, &pos);
  EXPECT_TRUE(near4(pos, {1, 2, 3, 0}, 0));
}

}  // namespace

namespace {

TEST(NsaSource, AClipOfUnchangingChannelsHasNoSectionsAndSamplesItsValues) {
  startRuntime();
  Clip clip(an::EncodeNSA(an::MakeTestClip(5, 1, 30, 4, false)), KR::ANIM_FORMAT_NSA);
  ASSERT_TRUE(clip.validate() && clip.locate());
  // The product is zero as soon as either of the two counts is, which is enough for there to be no
  // section to read.
  EXPECT_EQ(*reinterpret_cast<const u32*>(clip.blob.data() + 0x34) * *reinterpret_cast<const u32*>(clip.blob.data() + 0x38),
            0u);
  Map map(an::IdentityMapDesc(6));
  OwnedBuffer out(6);
  const KR::AnimSourceBase* s = clip.source();
  for (f32 t : {0.0f, 1.0f, -3.0f}) {
    EXPECT_TRUE(s->m_functionTable->sampleTransforms(s, t, nullptr, map.map(), 0, nullptr, out.b, nullptr));
    for (u32 c = 0; c < 5; ++c) {
      const an::Vec4 p = clip.encoded.decoded.positions[c][0], q = clip.encoded.decoded.orientations[c][0];
      EXPECT_TRUE(near4({out.pos(c + 1).x, out.pos(c + 1).y, out.pos(c + 1).z, 0}, {p.x, p.y, p.z, 0}, 1e-6f));
      EXPECT_TRUE(sameRotation(asQuat(out.att(c + 1)), {q.x, q.y, q.z, q.w}, 1e-6f));
    }
  }
  // This clip was made without a trajectory, so the getter gives null; a caller has to check
  // before sampling it.
  EXPECT_EQ(s->m_functionTable->getTrajectorySource(s), nullptr);
  ASSERT_TRUE(clip.dislocate());
  EXPECT_EQ(clip.blob.bytes(), clip.encoded.bytes);
}

}  // namespace
