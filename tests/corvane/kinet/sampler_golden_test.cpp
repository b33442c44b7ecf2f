// The samplers give exactly the bits they gave when these outputs were recorded: per clip of
// each format and layout, a hash of every pose (all channels, a channel list, one channel at a
// time) and trajectory sample over a table of times (on and between keys, section boundaries,
// the end and past it, negative, NaN, random seeks and forward steps). The samplers' speed work
// must leave their results unchanged; a changed hash names the clip and mode that moved.
//
// The four-lane reciprocal estimate differs between processor makers, so the recorded hashes
// belong to the estimate they were recorded with (its fingerprint is checked first; elsewhere
// the test is skipped). KINET_PRINT_SAMPLER_HASHES=1 prints the table for this processor.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krTrajectorySource.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
using kinettest::OwnedBuffer;

// Each byte is xored in and then multiplied, and h carries over from one add to the next, so the
// result depends on the order of the adds as well as on their bytes. Reordering adds, or changing
// either constant, breaks the recorded hashes though no sampler has moved.
struct Hash {
  u64 h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  // Hashes the object's raw bytes, so -0.0 and 0.0 differ and a NaN counts with its payload. T
  // must have no padding. An array stays an array: for f32 v[4], T is f32[4] and 16 bytes go in,
  // not a pointer.
  template <typename T>
  void add(const T& v) {
    add(&v, sizeof(v));
  }
};

// The processor's reciprocal estimate over a spread of values.
u64 reciprocalFingerprint() {
  Hash h;
  for (u32 i = 0; i < 4096; ++i) {
    const f32 x = 0.5f + f32(i) * (1.5f / 4096);
    const __m128 r = _mm_rcp_ps(_mm_setr_ps(x, x * 1.0001f, x * 0.9999f, x + 1));
    alignas(16) f32 v[4];
    _mm_store_ps(v, r);
    h.add(v);
  }
  return h.h;
}
// Belongs with kRecorded: print mode writes both, and they have to be replaced together.
constexpr u64 kRecordedFingerprint = 0x92e7d1b64c2655bcull;

struct Case {
  const char* name;
  u8 type;
  u32 channels;  // animation channels of the clip
  u32 frames;
  an::EncodedClip (*encode)(const an::ClipDesc&);
  bool partialMap;  // a map of some animation channels only, not in their order
  bool rig;         // a rig of seeded bind pose and hierarchy (qsa's start pose and conversion)
};

an::EncodedClip asaDefault(const an::ClipDesc& c) { return an::EncodeASA(c); }
an::EncodedClip asaSmall(const an::ClipDesc& c) { return an::EncodeASA(c, {8, 3}); }
an::EncodedClip mbaDefault(const an::ClipDesc& c) { return an::EncodeMBA(c); }
an::EncodedClip mbaSmall(const an::ClipDesc& c) { return an::EncodeMBA(c, {8}); }
an::EncodedClip nsaDefault(const an::ClipDesc& c) { return an::EncodeNSA(c); }
an::EncodedClip nsaSmall(const an::ClipDesc& c) { return an::EncodeNSA(c, {8, 3}); }
an::EncodedClip qsaDefault(const an::ClipDesc& c) { return an::EncodeQSA(c); }
an::EncodedClip qsaSmall(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.framesPerSection = 8;
  o.positionBits = 11;
  o.orientationBits = 17;
  return an::EncodeQSA(c, o);
}
an::EncodedClip qsaSplines(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.splines = true;
  return an::EncodeQSA(c, o);
}
an::EncodedClip qsaSplinesSmall(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.splines = true;
  o.knotSpacing = 3;
  o.framesPerSection = 10;
  return an::EncodeQSA(c, o);
}
// A parent's index is below its child's, and the root has 0xFFFFFFFF. Since i * 7 is a multiple of
// i, the last branch equals 3 % i: channel 3 gets parent 0, and channels from 4 on get parent 3
// (for i = 5, 38 % 5 = 3).
std::vector<u32> rigParents(u32 n) {
  std::vector<u32> p(n);
  for (u32 i = 0; i < n; ++i) p[i] = i == 0 ? 0xFFFFFFFFu : (i < 3 ? i - 1 : (i * 7 + 3) % i);
  return p;
}
an::EncodedClip qsaFromRig(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.framesPerSection = 9;
  o.startFromRig = true;
  // The encoder needs the hierarchy that Rig builds for sampling. Both come from rigParents, here
  // with one channel more than the clip has: 14 for a clip of 13.
  o.hierarchyParents = rigParents(u32(c.channels.size()) + 1);
  return an::EncodeQSA(c, o);
}
an::EncodedClip qsaSplinesFromIdentity(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.splines = true;
  o.framesPerSection = 12;
  o.startFromRig = true;
  o.startFromIdentity = true;
  o.hierarchyParents = rigParents(u32(c.channels.size()) + 1);
  return an::EncodeQSA(c, o);
}

const Case kCases[] = {
    {"asa", KR::ANIM_FORMAT_ASA, 66, 121, asaDefault, false, false},
    {"asa_small_sections", KR::ANIM_FORMAT_ASA, 13, 25, asaSmall, false, false},
    {"mba", KR::ANIM_FORMAT_MBA, 66, 121, mbaDefault, false, false},
    {"mba_small_sections", KR::ANIM_FORMAT_MBA, 13, 25, mbaSmall, false, false},
    {"mba_partial_map", KR::ANIM_FORMAT_MBA, 13, 25, mbaSmall, true, false},
    {"nsa", KR::ANIM_FORMAT_NSA, 66, 121, nsaDefault, false, false},
    {"nsa_small_sections", KR::ANIM_FORMAT_NSA, 13, 25, nsaSmall, false, false},
    {"nsa_partial_map", KR::ANIM_FORMAT_NSA, 13, 25, nsaSmall, true, false},
    {"qsa", KR::ANIM_FORMAT_QSA, 66, 121, qsaDefault, false, false},
    {"qsa_small_sections", KR::ANIM_FORMAT_QSA, 13, 25, qsaSmall, false, false},
    {"qsa_partial_map", KR::ANIM_FORMAT_QSA, 13, 25, qsaSmall, true, false},
    {"qsa_splines", KR::ANIM_FORMAT_QSA, 66, 121, qsaSplines, false, false},
    {"qsa_splines_small", KR::ANIM_FORMAT_QSA, 13, 25, qsaSplinesSmall, false, false},
    {"qsa_from_rig", KR::ANIM_FORMAT_QSA, 13, 25, qsaFromRig, false, true},
    {"qsa_splines_from_identity", KR::ANIM_FORMAT_QSA, 13, 25, qsaSplinesFromIdentity, false, true},
};

// The recorded hashes, by case: all channels, channel list, single channels, trajectory.
struct Recorded {
  const char* name;
  u64 all, list, single, trajectory;
};
// Rows are found by name, so their order is free. Some hashes agree: mba gives asa's bits under
// the same map, in the nsa and qsa rows a channel list gives the same buffer as no list, and the
// partial-map rows repeat the small-section trajectory, as the trajectory call takes no map.
const Recorded kRecorded[] = {
    {"asa", 0xdcb6c125e236a994ull, 0xeeb44edf026ab98aull, 0xed24a2300d1d94deull, 0x2047cb454a6060a4ull},
    {"asa_small_sections", 0x31ce41e7e6e6ca0cull, 0x7033b1f69e007a34ull, 0x1005e2a1b017a9efull, 0x81551213ae118043ull},
    {"mba", 0xdcb6c125e236a994ull, 0xeeb44edf026ab98aull, 0xed24a2300d1d94deull, 0x2047cb454a6060a4ull},
    {"mba_small_sections", 0x31ce41e7e6e6ca0cull, 0x7033b1f69e007a34ull, 0x1005e2a1b017a9efull, 0x81551213ae118043ull},
    {"mba_partial_map", 0xb4831a92f23e77bcull, 0xe1a725cc321ad031ull, 0x717c59543dd89103ull, 0x81551213ae118043ull},
    {"nsa", 0x9428f7678d9ec6a2ull, 0x9428f7678d9ec6a2ull, 0x08e595cfd2c90383ull, 0x1033ad39a1e24171ull},
    {"nsa_small_sections", 0x903da5b57947ada5ull, 0x903da5b57947ada5ull, 0x99fefef9cae50383ull, 0xe06b8ba3615e94c9ull},
    {"nsa_partial_map", 0xff50b64aa6e127dfull, 0xff50b64aa6e127dfull, 0x5c5f4a94e3550383ull, 0xe06b8ba3615e94c9ull},
    {"qsa", 0x4ed85af2cbe71513ull, 0x4ed85af2cbe71513ull, 0x08e595cfd2c90383ull, 0x1033ad39a1e24171ull},
    {"qsa_small_sections", 0x74f3fd681f8e4493ull, 0x74f3fd681f8e4493ull, 0x99fefef9cae50383ull, 0xe06b8ba3615e94c9ull},
    {"qsa_partial_map", 0x95438b15081d4cf7ull, 0x95438b15081d4cf7ull, 0x5c5f4a94e3550383ull, 0xe06b8ba3615e94c9ull},
    {"qsa_splines", 0x7174896513cba9feull, 0x7174896513cba9feull, 0x08e595cfd2c90383ull, 0x1033ad39a1e24171ull},
    {"qsa_splines_small", 0xbe6c88cef596d0dcull, 0xbe6c88cef596d0dcull, 0x99fefef9cae50383ull, 0xe06b8ba3615e94c9ull},
    {"qsa_from_rig", 0x4cb82f8ec6456882ull, 0x4cb82f8ec6456882ull, 0x99fefef9cae50383ull, 0xe06b8ba3615e94c9ull},
    {"qsa_splines_from_identity", 0x6126bba7e0258321ull, 0x6126bba7e0258321ull, 0x99fefef9cae50383ull, 0xe06b8ba3615e94c9ull},
};

struct Rig {
  ak::AlignedBlob blob;
  KR::AttribDataRig attrib{};
  explicit Rig(u32 n) : blob(bytes(n)) {
    // Located in place before anything reads it through m_rig, which points into blob, so the Rig
    // has to outlive the samples that use attrib. ASSERT cannot be used in a constructor, so a
    // failure here is reported but does not stop the test.
    EXPECT_TRUE(KR::AnimRigDef::locateAsset(blob.data(), blob.size()));
    attrib.m_rig = reinterpret_cast<KR::AnimRigDef*>(blob.data());
  }
  static std::vector<u8> bytes(u32 n) {
    std::mt19937 rng(17);
    ak::RigDesc d;
    d.parents = rigParents(n);
    d.bindPose.numChannels = n;
    for (u32 i = 0; i < n; ++i) {
      // Quaternion and vector come from one seeded generator, so the order of the draws is part of
      // the bind pose. Swapping them gives another rig than the one the hashes were recorded with.
      const KNP::Quat q = kinettest::randomQuat(rng);
      const KNP::Vector3 p = kinettest::randomVec(rng);
      d.bindPose.positions.push_back({p.x, p.y, p.z, 0});
      d.bindPose.attitudes.push_back({q.x, q.y, q.z, q.w});
      d.bindPose.usedChannels.push_back(i);
    }
    return ak::Rig(d);
  }
};

std::vector<f32> sampleTimes(u32 frames, f32 frequency) {
  const f32 last = f32(frames - 1);
  // Positions in frames, turned into seconds below. With 25 frames last is 24 and the filter keeps
  // positions up to 31, so 31.5 to 64.5 drop out; with 121 frames all of them stay.
  std::vector<f32> framePos = {0,    0.00001f, 0.00009f, 0.0002f, 0.5f,    1,           2.75f,  7.5f,
                               7.9999f, 8,   8.25f,    9,        31.5f,   32,          32.5f,  63.99f,
                               64,   64.5f,    last - 1, last - 0.5f, last - 0.0001f, last, last + 0.4f, last + 7};
  std::vector<f32> t;
  for (f32 f : framePos)
    if (f <= last + 7) t.push_back(f / frequency);
  t.push_back(-0.5f);
  t.push_back(-0.0f);
  t.push_back(std::numeric_limits<f32>::quiet_NaN());
  t.push_back(std::numeric_limits<f32>::infinity());
  t.push_back(-std::numeric_limits<f32>::infinity());
  // The generator's raw numbers are fixed by the C++ standard, but how uniform_real_distribution
  // turns them into floats is left to the library, so the recorded hashes depend on that too.
  std::mt19937 rng(23);
  std::uniform_real_distribution<f32> u(0, last / frequency);
  for (u32 i = 0; i < 40; ++i) t.push_back(u(rng));
  // Two steps a frame. x is a running sum, so its rounding error is part of the recorded times;
  // computing each time as i / 60 would give slightly different floats and other hashes.
  for (f32 x = 0; x < last / frequency; x += 1.0f / 60) t.push_back(x);
  return t;
}

// The output filled with a pattern first, so that every lane a sampler leaves alone is hashed too.
void prefill(const OwnedBuffer& out) {
  // Rounded up to whole groups of four to take in the padding lanes: 67 channels give 68, 14 give
  // 16. hashBuffer has to use the same count, or it would read lanes that were not filled.
  const u32 n = (out->getNumChannels() + 3) / 4 * 4;
  for (u32 i = 0; i < n; ++i) {
    out.pos(i) = {-7.25f, f32(i), 0.125f, 9.5f};
    out.att(i) = {0.5f, -0.5f, f32(i) * 0.01f, 3.0f};
  }
  out->getUsedFlags()->clearAll();
  // One stale used bit is left set, so that a sampler which stops resetting the flags gives
  // another hash. Channel 0 stands in when the buffer has no channel 2.
  out->getUsedFlags()->setBit(out->getNumChannels() > 2 ? 2 : 0);
}
void hashBuffer(Hash& h, const OwnedBuffer& out, bool full) {
  const u32 n = (out->getNumChannels() + 3) / 4 * 4;
  for (u32 i = 0; i < n; ++i) {
    h.add(out.pos(i));
    h.add(out.att(i));
  }
  // Read channel by channel, so flag bits past the last channel do not count. The sampler's return
  // value and isFull() go in separately, so a change in either one shows.
  for (u32 i = 0; i < out->getNumChannels(); ++i) h.add(u8(out->getUsedFlags()->isBitSet(i)));
  h.add(u8(full));
  h.add(u8(out->isFull()));
}

TEST(SamplerGolden, EveryFormatGivesTheRecordedBits) {
  kinettest::startRuntime();
  const u64 fingerprint = reciprocalFingerprint();
  const bool print = std::getenv("KINET_PRINT_SAMPLER_HASHES") != nullptr;
  if (print) std::printf("constexpr u64 kRecordedFingerprint = 0x%016llxull;\n", (unsigned long long)fingerprint);
  if (!print && fingerprint != kRecordedFingerprint)
    GTEST_SKIP() << "outputs were recorded with another reciprocal estimate";
  std::vector<u8> heap(1 << 18);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const an::ClipDesc desc = an::MakeTestClip(c.channels, c.frames, 30, 31, true);
    ak::AlignedBlob blob(c.encode(desc).bytes);
    // Validation gets the blob's size and locating does not, so the bounds have to be checked
    // first. Locating then works on the blob in place, and s reads the located bytes.
    ASSERT_TRUE(KR::validateAnimSource(c.type, blob.data(), blob.size()));
    ASSERT_TRUE(KR::locateAnimSource(c.type, blob.data()));
    const u32 rigChannels = c.channels + 1;
    an::RigToAnimMapDesc md = an::IdentityMapDesc(rigChannels);
    if (c.partialMap) {
      md = {};
      md.numRigChannels = rigChannels + 2;
      // rigChannels is 14 here, so animation channel a goes to rig channel 15 - a: 0 to 15, 2 to
      // 13, 11 to 4. Rig channels fall as animation channels rise, and ten of the 16 rig channels
      // have no entry.
      for (u16 a : {0, 2, 3, 5, 8, 11}) md.pairs.push_back({u16(rigChannels + 1 - a), a});
      std::sort(md.pairs.begin(), md.pairs.end(), [](const an::ChannelPair& x, const an::ChannelPair& y) {
        return x.animChannel < y.animChannel;
      });
    }
    ak::AlignedBlob mapBlob(an::RigToAnimMap(md));
    const auto* map = reinterpret_cast<const KR::RigToAnimMap*>(mapBlob.data());
    const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(blob.data());
    std::unique_ptr<Rig> rig;
    if (c.rig) rig = std::make_unique<Rig>(md.numRigChannels);
    const KR::AttribDataRig* rigAttrib = rig ? &rig->attrib : nullptr;
    OwnedBuffer out(md.numRigChannels);
    ASSERT_TRUE(KR::animSourceFits(s, map, out.b, rigAttrib));
    // Every second mapped rig channel, in the map's order.
    std::vector<u16> list;
    for (u32 e = 0; e < map->getNumEntries(); e += 2) list.push_back(map->getEntries()[e].rigChannel);
    Hash all, listed, single, trajectory;
    const KR::TrajectorySourceBase* traj = s->m_functionTable->getTrajectorySource(s);
    for (f32 t : sampleTimes(c.frames, 30)) {
      temp.reset();
      prefill(out);
      // The sample runs while the arguments are evaluated, so out holds the new pose before
      // hashBuffer reads it. Resetting the heap and laying the pattern anew keeps a result from
      // depending on the call before.
      hashBuffer(all, out, s->m_functionTable->sampleTransforms(s, t, rigAttrib, map, 0, nullptr, out.b, &temp));
      temp.reset();
      prefill(out);
      hashBuffer(listed, out,
                 s->m_functionTable->sampleTransforms(s, t, rigAttrib, map, u32(list.size()), list.data(), out.b, &temp));
      // Goes one past the last rig channel, so that the answer for a channel outside the rig is
      // recorded too. pos and att start from known values, which are hashed as they stand if the
      // call leaves them alone.
      for (u32 r = 0; r < md.numRigChannels + 1; ++r) {
        KR::Vector4f pos{1, 2, 3, 4}, att{5, 6, 7, 8};
        s->m_functionTable->sampleChannel(s, t, r, 0, map, &pos, &att);
        single.add(pos);
        single.add(att);
      }
      // Without a trajectory source the hash keeps its start value, which no recorded row holds,
      // so losing the source fails the comparison.
      if (traj) {
        KR::Vector4f pos{1, 2, 3, 4}, att{5, 6, 7, 8};
        // m_sample takes the attitude before the position, the other way round from sampleChannel.
        // Both are Vector4f pointers, so a swap would still compile.
        traj->m_sample(traj, t, &att, &pos);
        trajectory.add(pos);
        trajectory.add(att);
      }
    }
    if (print) {
      std::printf("    {\"%s\", 0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%016llxull},\n", c.name,
                  (unsigned long long)all.h, (unsigned long long)listed.h, (unsigned long long)single.h,
                  (unsigned long long)trajectory.h);
      continue;
    }
    // A case without a row ends the test at the ASSERT_NE. Differing hashes are EXPECTs, so one
    // run reports each mode and clip that moved.
    const Recorded* rec = nullptr;
    for (const Recorded& r : kRecorded)
      if (std::strcmp(r.name, c.name) == 0) rec = &r;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(all.h, rec->all) << "all channels";
    EXPECT_EQ(listed.h, rec->list) << "channel list";
    EXPECT_EQ(single.h, rec->single) << "single channels";
    EXPECT_EQ(trajectory.h, rec->trajectory) << "trajectory";
  }
}

}  // namespace
