// Instances of one sync-event blend definition over two playback nodes, each with its own
// weight, updated on parallel threads: each ends as a serial run of the same weight ends (the
// events it crossed and its kept sync-event track, byte for byte). Built by the
// ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "tests/corvane/nodes/node_graph_util.h"

namespace {

using namespace KR;
using namespace nodetest;

struct Instance : kinettest::ThreadInstance {
  u32 events = 0;
  std::vector<u8> track;
};

constexpr int kFrames = 60;

void run(Instance& in) {
  for (int f = 0; f < kFrames; ++f) {
    in.temp.reset();
    in.net->startUpdate(1.0f / 30, false, true, false, true, true);
    while (in.net->executeTasks(nullptr) != 0) {
    }
    const AttribData* a = in.net->getAttribData(ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1, INVALID_NODE_ID,
                                                in.net->getCurrentFrameNo(), ANIMATION_SET_ANY);
    if (a && a->m_type == ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER)
      in.events += static_cast<const AttribDataSampledEventsBuffer*>(a)->m_discreteBuffer->m_numTriggeredEvents;
  }
  const NodeBinEntry* e = NodeBinFindEntry(in.net->getNodeBin(1), ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, INVALID_NODE_ID,
                                           VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  if (e && e->m_attribDataHandle.m_attribData) {
    const SyncEventTrack& t =
        static_cast<const AttribDataSyncEventTrack*>(e->m_attribDataHandle.m_attribData)->m_syncEventTrack;
    const u8* p = reinterpret_cast<const u8*>(&t);
    in.track.assign(p, p + sizeof(SyncEventTrack));
  }
}

TEST(ParallelBlends, SyncEventBlendInstancesMatchASerialRun) {
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const auto& ids = si::registerStandIns();
  auto clip = si::makeClip(740, 0.9f, {{"steps", 81, 91, {{0.0f, 0.0f, 1}, {0.4f, 0.0f, 2}}}});
  ASSERT_NE(clip, nullptr);
  ak::AlignedBlob blob(ak::NetworkDef(syncBlendOfTwoClips(ids, *clip, 930)));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  constexpr int kThreads = 4, kPerThread = 2;
  // Creation, binding and release on the main thread, as the manager does them; the weight of
  // instance i is i / 7 (so both ends pass a clip through).
  auto make = [&](int i) {
    auto in = std::make_unique<Instance>();
    in->create(def);
    EXPECT_NE(in->net, nullptr);
    if (!in->net) return in;
    EXPECT_EQ(si::bindClipEverywhere(in->net, *clip), 2u);
    setControl(in->net, 4, f32(i) / f32(kThreads * kPerThread - 1));
    in->net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1);
    return in;
  };
  std::vector<std::unique_ptr<Instance>> parallel;
  for (int i = 0; i < kThreads * kPerThread; ++i) parallel.push_back(make(i));
  for (const auto& in : parallel) ASSERT_NE(in->net, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) run(*parallel[t * kPerThread + k]);
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<Instance> serial = make(i);
    ASSERT_NE(serial->net, nullptr);
    run(*serial);
    EXPECT_GT(serial->events, 0u);
    EXPECT_EQ(parallel[i]->events, serial->events);
    ASSERT_FALSE(serial->track.empty());
    EXPECT_EQ(parallel[i]->track, serial->track);
    for (Instance* in : {parallel[i].get(), serial.get()}) in->release();
  }
}

}  // namespace
