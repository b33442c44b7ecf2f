// Sampling and blending from many threads: the fast slerp's constants raced on their first use,
// worker threads sampling one located clip of each format at once, and no general-heap
// allocation while sampling or blending.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krRegistry.h"
#include "kinet/krRuntimeMath.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tests/support/counting_new.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
using namespace kinettest;

// blob is built from enc.bytes, so enc has to stay declared before it. The clip is located once,
// here, and the tests then share it between samples and threads.
struct Located {
  an::EncodedClip enc;
  ak::AlignedBlob blob;
  u8 type;
  Located(an::EncodedClip e, u8 t) : enc(std::move(e)), blob(enc.bytes), type(t) {
    EXPECT_TRUE(KR::validateAnimSource(type, blob.data(), blob.size()));
    EXPECT_TRUE(KR::locateAnimSource(type, blob.data()));
  }
  const KR::AnimSourceBase* source() const { return reinterpret_cast<const KR::AnimSourceBase*>(blob.data()); }
};

// The keyframe formats leave the fourth float of an interpolated position as it was: start every
// sample from zeros so that whole buffers compare.
void clearPositions(const OwnedBuffer& b) {
  // Clears whole groups of four, padding included: 31 channels give 32 positions, 512 bytes.
  // Workers reuse their buffers while each reference sample had a fresh one, so leftover floats
  // would otherwise count as mismatches.
  std::memset(b->getPosQuatChannelPos(0), 0, 16 * size_t((b->getNumChannels() + 3) & ~3u));
}

// Positions, attitudes, used bits and full flag (the block's own pointers differ per buffer).
std::vector<u8> contentOf(const OwnedBuffer& b) {
  const size_t m = 16 * size_t((b->getNumChannels() + 3) & ~3u);
  // Positions take m bytes, attitudes another m, then come the flag words and one byte for the
  // full flag. With 24 channels m is 384, so the flags begin at byte 768.
  std::vector<u8> v(2 * m + 4 * b->getUsedFlags()->m_numWords + 1);
  std::memcpy(v.data(), b->getPosQuatChannelPos(0), m);
  std::memcpy(v.data() + m, b->getPosQuatChannelQuat(0), m);
  std::memcpy(v.data() + 2 * m, b->getUsedFlags()->m_data, 4 * b->getUsedFlags()->m_numWords);
  v.back() = b->isFull();
  return v;
}

std::vector<std::unique_ptr<Located>> allFormats(u32 channels) {
  // 40 frames at 30 a second last 1.3 s, so the latest time the workers ask for, 15 * 0.09 = 1.35
  // s, lies past the end.
  const an::ClipDesc clip = an::MakeTestClip(channels, 40, 30, 11, true);
  an::QsaOptions splines;
  splines.splines = true;
  std::vector<std::unique_ptr<Located>> out;
  out.push_back(std::make_unique<Located>(an::EncodeASA(clip), KR::ANIM_FORMAT_ASA));
  out.push_back(std::make_unique<Located>(an::EncodeMBA(clip), KR::ANIM_FORMAT_MBA));
  out.push_back(std::make_unique<Located>(an::EncodeNSA(clip), KR::ANIM_FORMAT_NSA));
  out.push_back(std::make_unique<Located>(an::EncodeQSA(clip), KR::ANIM_FORMAT_QSA));
  out.push_back(std::make_unique<Located>(an::EncodeQSA(clip, splines), KR::ANIM_FORMAT_QSA));
  return out;
}

// This is a first use only while nothing earlier in the process has called the fast slerp, so a
// test that samples must not be put ahead of it. Threads are compared bit for bit with thread 0,
// not with expected values.
TEST(SamplingThreads, TheSlerpConstantsFirstUseRaces) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<KNP::Quat> results(kThreads * 4);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const KNP::Quat from[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
      const KNP::Quat to[4] = {{0, 0.6f, 0, 0.8f}, {0.6f, 0, 0, 0.8f}, {0, 0, 0.6f, 0.8f}, {0, 0, 1, 0}};
      // c holds the dot product of each pair. As from is the identity, that is the w of to: 0.8
      // three times, then 0.
      const f32 t[4] = {0.5f, 0.25f, 0.75f, 0.5f}, c[4] = {0.8f, 0.8f, 0.8f, 0};
      ready.fetch_add(1);
      // Each thread counts itself in and spins until all eight have, so that the slerps start
      // close together. Each writes its own four results, so no lock is needed.
      while (ready.load() < kThreads) {
      }
      KR::fastSlerp4(from, to, t, c, &results[4 * i]);
    });
  for (std::thread& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(std::memcmp(&results[0], &results[4 * i], sizeof(KNP::Quat) * 4), 0);
}

TEST(SamplingThreads, WorkersSampleOneClipAtOnce) {
  startRuntime();
  constexpr u32 kChannels = 23;
  const auto clips = allFormats(kChannels);
  ak::AlignedBlob map(an::RigToAnimMap(an::IdentityMapDesc(kChannels + 1)));
  const auto* m = reinterpret_cast<const KR::RigToAnimMap*>(map.data());
  constexpr int kThreads = 4, kTimes = 16;
  // Reference samples on this thread.
  std::vector<std::vector<u8>> reference;
  // Clips outside, times inside: a worker finds time k of clip c at c * kTimes + k, so clip 2 at
  // time 3 is entry 35.
  for (const auto& c : clips)
    for (int k = 0; k < kTimes; ++k) {
      OwnedBuffer out(kChannels + 1);
      std::vector<u8> heap(4096);
      KNP::FastHeapAllocator temp;
      temp.init(heap.data(), heap.size(), 16);
      clearPositions(out);
      c->source()->m_functionTable->sampleTransforms(c->source(), k * 0.09f, nullptr, m, 0, nullptr, out.b, &temp);
      reference.push_back(contentOf(out));
    }
  std::atomic<int> mismatches{0};
  // The runtime's memory layer is set up on the main thread; each worker gets its output here.
  std::vector<std::unique_ptr<OwnedBuffer>> outs;
  for (int i = 0; i < kThreads; ++i) outs.push_back(std::make_unique<OwnedBuffer>(kChannels + 1));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Output, heap and allocator belong to one worker; the clips, the map and the reference are
      // shared.
      const OwnedBuffer& out = *outs[i];
      std::vector<u8> heap(4096);
      KNP::FastHeapAllocator temp;
      temp.init(heap.data(), heap.size(), 16);
      for (int round = 0; round < 20; ++round)
        for (size_t c = 0; c < clips.size(); ++c)
          for (int k = (i + round) % kTimes, n = 0; n < kTimes; ++n, k = (k + 1) % kTimes) {
            temp.reset();
            clearPositions(out);
            const KR::AnimSourceBase* s = clips[c]->source();
            s->m_functionTable->sampleTransforms(s, k * 0.09f, nullptr, m, 0, nullptr, out.b, &temp);
            if (contentOf(out) != reference[c * kTimes + k]) mismatches.fetch_add(1);
            KR::Vector4f att, pos;
            const KR::TrajectorySourceBase* traj = s->m_functionTable->getTrajectorySource(s);
            // Run for the sake of concurrent trajectory sampling; its result is not compared.
            traj->m_sample(traj, k * 0.09f, &att, &pos);
          }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(SamplingThreads, SamplingAndBlendingAllocateNothingFromTheGeneralHeap) {
  startRuntime();
  constexpr u32 kChannels = 30;
  const auto clips = allFormats(kChannels);
  ak::AlignedBlob map(an::RigToAnimMap(an::IdentityMapDesc(kChannels + 1)));
  const auto* m = reinterpret_cast<const KR::RigToAnimMap*>(map.data());
  OwnedBuffer a(kChannels + 1), b(kChannels + 1), out(kChannels + 1);
  std::vector<u8> heap(1 << 14);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  std::vector<f32> alphas(kChannels, 0.5f);
  const i64 before = KNP::Memory::totalAllocatedBytes();
  // Clips, map, buffers, alphas and temporary heap are made before the count starts. A vector
  // built inside the lambda would count as a call to new and fail the test.
  const testsupport::HeapCalls calls = testsupport::heapCallsOf([&] {
    for (int k = 0; k < 10; ++k)
      for (const auto& c : clips) {
        // One reset serves both samples below, so the 16 KiB heap has to hold what the two take
        // together.
        temp.reset();
        const KR::AnimSourceBase* s = c->source();
        s->m_functionTable->sampleTransforms(s, k * 0.1f, nullptr, m, 0, nullptr, a.b, &temp);
        s->m_functionTable->sampleTransforms(s, k * 0.1f + 0.05f, nullptr, m, 0, nullptr, b.b, &temp);
        KR::blendTransformBuffsInterpAttInterpPos(out.b, a.b, b.b, 0.3f);
        KR::featherBlendTransformBuffsAddAttAddPos(out.b, a.b, b.b, 0.3f, kChannels, alphas.data());
        // Comes after the first two blends, which read a as it was sampled; the next pass samples
        // into a again.
        a.use(0x3FF0F);
        KR::blendTransformBuffsInterpAttAddPos(out.b, a.b, b.b, 0.6f);
      }
  });
  // Two separate counts: calls to new, and the total of the runtime's own memory layer.
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), before);
}

}  // namespace
