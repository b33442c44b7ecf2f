// Steady frames of a network allocate nothing: neither through the runtime's memory callbacks
// nor through the general heap. Global operator new is replaced in this executable to count
// (tests/support/counting_runtime_memory.h).
#include <gtest/gtest.h>

#include "kinet/krAnimSource.h"
#include "kinet/krDispatcher.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tests/corvane/kinet/task_param_record.h"
#include "tests/support/counting_runtime_memory.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"

namespace {

// Counts calls to the general heap and to the runtime's allocator while networks update or single
// tasks run, and expects both counts to be zero. Each test installs the counting before it starts
// the runtime, does its setup outside the counted lambdas and compares the totals at the end. The
// two network tests run three uncounted updates, count 500 more, and also require the peak of
// temporary memory to stay where the warm-up left it. The task test bypasses the network: it fills
// parameter records by hand and calls functions straight from the task table.
TEST(NetworkSteadyFrames, AllocateNothingAfterTheFirst) {
  testsupport::countRuntimeMemory();
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const auto& ids = kinetstandins::registerStandIns();
  kinettest::NetworkHarness h(4 << 20);
  ASSERT_TRUE(h.create(kinetstandins::standInTree(ids, 64, true)));
  h.net()->addPostUpdateAccessAttrib(h.net()->getRootNodeID(), KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
  for (int f = 0; f < 3; ++f) h.update();
  // Taken after the warm-up, so a later frame that needs more temporary memory than the first
  // three breaks the equality below, even if it never touches the heap.
  const size_t peak = h.temp().peakUsed();
  const testsupport::HeapCalls calls = testsupport::heapCallsOfFrames(500, [&](u32) { h.update(); });
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(calls.runtime, 0u);
  EXPECT_EQ(h.temp().peakUsed(), peak);
  EXPECT_NE(h.rootPose(), nullptr);
}

// Sampling and blend tasks on located clips and prepared records: the task calls themselves
// touch neither the heap nor the runtime's allocator (temporaries come from frame memory).
TEST(SamplingAndBlendTasks, AllocateNothing) {
  namespace an = assetkit::animation;
  namespace ak = assetkit::network;
  testsupport::countRuntimeMemory();
  kinettest::startRuntime();
  KR::DispatcherBasic* dispatcher = KR::DispatcherBasic::create();
  ASSERT_NE(dispatcher, nullptr);
  // Backing store for the frame allocator: 1 << 18 is 262144 bytes. It has to outlive the
  // allocator and the dispatcher that uses it.
  std::vector<u8> heap(1 << 18);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  dispatcher->setAllocators(&temp, &temp);
  constexpr u32 kChannels = 30;
  const an::ClipDesc clip = an::MakeTestClip(kChannels, 20, 30, 2, true);
  an::QsaOptions qsa;
  qsa.framesPerSection = 8;
  struct Format {
    std::vector<u8> bytes;
    u8 type;
    // Base of three task ids, 4 apart because the four formats sit side by side: +0 writes
    // transforms, +4 the trajectory delta, +8 both. For the format with base 3 the ids are 3, 7
    // and 11.
    u32 firstTask;
  } formats[] = {{an::EncodeASA(clip, {8, 3}).bytes, KR::ANIM_FORMAT_ASA, 2},
                 {an::EncodeMBA(clip, {8}).bytes, KR::ANIM_FORMAT_MBA, 3},
                 {an::EncodeNSA(clip, {8, 3}).bytes, KR::ANIM_FORMAT_NSA, 4},
                 {an::EncodeQSA(clip, qsa).bytes, KR::ANIM_FORMAT_QSA, 5}};
  // One entry more than the clip's 30 channels, so the map and the transform buffers are sized for
  // 31.
  const ak::AlignedBlob map(an::RigToAnimMap(an::IdentityMapDesc(kChannels + 1)));
  const u64 bufferBytes = KR::AttribDataTransformBuffer::getMemoryRequirements(kChannels + 1).size;
  const u64 deltaBytes = KR::AttribDataTrajectoryDeltaTransform::getMemoryRequirements().size;
  testsupport::HeapCalls calls;
  for (Format& f : formats) {
    // The source attribute points into this blob, so it must live until the three tasks of this
    // format have run.
    ak::AlignedBlob blob(f.bytes);
    ASSERT_TRUE(KR::Manager::getInstance().findAnimationFormat(f.type)->locate(blob.data()));
    // QSA records have one more slot. In the transforms record it comes before the output, which
    // moves from 2 to 3; in the combined record it is the last one.
    const bool rig = f.type == KR::ANIM_FORMAT_QSA;
    kinettest::ParamRecord transforms(rig ? 4 : 3), delta(4), both(rig ? 5 : 4);
    auto* pos = transforms.input<KR::AttribDataPlaybackPos>(0, KR::ATTRIB_TYPE_PLAYBACK_POS);
    // The previous position lies after the current one, so the delta tasks get an interval from
    // 0.6 to 0.1 instead of a forward step.
    pos->m_previousPosAdj = 0.6f;
    pos->m_currentPosAdj = 0.1f;
    auto* src = transforms.input<KR::AttribDataSourceAnim>(1, KR::ATTRIB_TYPE_SOURCE_ANIM);
    src->m_anim = blob.data();
    src->m_rigToAnimMap = reinterpret_cast<const KR::RigToAnimMap*>(map.data());
    transforms.output(rig ? 3 : 2, bufferBytes);
    delta.output(0, deltaBytes);
    both.output(0, bufferBytes);
    // These records put the output in slot 0 and take the inputs in the opposite order to the
    // transforms record: source in 1, position in 2.
    for (kinettest::ParamRecord* r : {&delta, &both}) {
      (*r)[1] = transforms[1];
      (*r)[2] = transforms[0];
      r->input<KR::AttribDataBool>(3, KR::ATTRIB_TYPE_BOOL)->m_value = 1;
    }
    // Just the task calls are counted, since building the blobs and records uses vectors. The sum
    // runs on over the formats and the blends and is checked once at the end.
    calls += testsupport::heapCallsOf([&] {
      KR::getTaskTableFunction(f.firstTask)(transforms.get());
      KR::getTaskTableFunction(f.firstTask + 4)(delta.get());
      KR::getTaskTableFunction(f.firstTask + 8)(both.get());
    });
    ASSERT_EQ(transforms.attrib(rig ? 3 : 2)->getType(), KR::ATTRIB_TYPE_TRANSFORM_BUFFER);
    ASSERT_EQ(delta.attrib(0)->getType(), KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    ASSERT_EQ(both.attrib(0)->getType(), KR::ATTRIB_TYPE_TRANSFORM_BUFFER);
  }
  kinettest::OwnedBuffer s[4] = {kinettest::OwnedBuffer(kChannels + 1), kinettest::OwnedBuffer(kChannels + 1),
                                 kinettest::OwnedBuffer(kChannels + 1), kinettest::OwnedBuffer(kChannels + 1)};
  // The fixed seed gives the same random poses on each run.
  std::mt19937 rng(1);
  for (auto& b : s) kinettest::fillRandom(b, rng), b.use(~0ull);
  struct Blend {
    u32 id;
    u32 sources;
  } blends[] = {{24, 2}, {104, 2}, {33, 4}, {42, 3}, {52, 4}, {129, 2}};
  for (const Blend& b : blends) {
    // Slot 0 is the output, the sources follow, then the weights. Id 129 has 2 + 3 = 5 slots:
    // output, sources in 1 and 2, weights in 3, channel alphas in 4.
    kinettest::ParamRecord p(b.sources + (b.id == 129 ? 3 : 2));
    p.get()->m_dispatcher = dispatcher;
    p.output(0, bufferBytes);
    for (u32 i = 0; i < b.sources; ++i) p.buffer(i + 1, s[i].b);
    // This task reads a float array with one value per source in the slot where the others take
    // two weights.
    if (b.id == 52)
      p.floats(b.sources + 1, KR::ATTRIB_TYPE_FLOAT_ARRAY, {1, 2, 3, 4});
    else
      p.weights(b.sources + 1, {0.3f, 0.6f});
    if (b.id == 129) p.floats(b.sources + 2, KR::ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS, {0.5f, 0.5f});
    // Each blend starts with an empty frame allocator, so temporaries do not pile up over the
    // loop.
    temp.reset();
    calls += testsupport::heapCallsOf([&] { KR::getTaskTableFunction(b.id)(p.get()); });
    ASSERT_EQ(p.attrib(0)->getType(), KR::ATTRIB_TYPE_TRANSFORM_BUFFER) << b.id;
  }
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(calls.runtime, 0u);
  dispatcher->destroy();
}

// The playback node with its sync track, time and event tasks: the first update builds the
// permanent attributes, later ones allocate nothing.
TEST(NetworkSteadyFrames, PlaybackWithEventsAllocatesNothingAfterTheFirst) {
  testsupport::countRuntimeMemory();
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const auto& ids = kinetstandins::registerStandIns();
  auto clip = kinetstandins::makeClip(710, 0.8f, {{"feet", 1, 2, {{0.1f, 0.0f, 1}, {0.6f, 0.0f, 2}}}},
                                      {{"curve", 3, 4, {{0.0f, 0.0f, 5}, {1.0f, 1.0f, 6}}}},
                                      {{"steps", 5, 6, {{0.2f, 0.3f, 7}}}});
  ASSERT_NE(clip, nullptr);
  // Declared after the clip and so destroyed before it, which keeps the bound clip alive as long
  // as the network.
  kinettest::NetworkHarness h(4 << 20);
  ASSERT_TRUE(h.create(kinetstandins::playbackNetwork(ids, *clip, true)));
  ASSERT_TRUE(kinetstandins::bindClip(h.net(), 1, *clip));
  h.net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1);
  // The warm-up passes the same arguments as the counted frames, so both do the same kind of work.
  for (int f = 0; f < 3; ++f) h.update(0.05f, false, false, true);
  const size_t peak = h.temp().peakUsed();
  const testsupport::HeapCalls calls =
      testsupport::heapCallsOfFrames(500, [&](u32) { h.update(0.05f, false, false, true); });
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(calls.runtime, 0u);
  EXPECT_EQ(h.temp().peakUsed(), peak);
}

}  // namespace
