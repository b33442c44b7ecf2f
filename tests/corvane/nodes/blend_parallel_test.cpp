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

// Builds the graph that the instances share. Nodes get their ids from push order: network 0, blend
// 1, playback nodes 2 and 3, control 4. The child lists and the control connection name these ids
// as plain numbers, so moving or adding a push_back means renumbering them all.
ak::NetworkDesc syncBlend(const si::StandInIDs& ids, const si::StandInClip& clip) {
  std::vector<ak::GraphNode> g;
  g.push_back(networkGraphNode(ids, {1}));
  ak::GraphNode b;
  b.node.typeID = 113;
  b.node.parent = 0;
  b.node.children = {2, 3};
  b.node.cpConnections = {{4, 0}};
  // The children sit at weights 0 and 1, so a control value between 0 and 1 moves from the first
  // clip to the second.
  b.node.attribs = {{ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 1})},
                    {ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, 0, ak::UInt(0)},
                    {ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, 0, ak::UInt(0)},
                    {ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  b.updateConnections = "nodeBlend2SyncEventsUpdateConnections";
  b.findGeneratingNode = "nodeBlend2SyncEventsFindGeneratingNodeForSemantic";
  b.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  for (u16 s : {ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_SEMANTIC_FRACTION_POS,
                ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    b.queueFns.push_back({s, "nodeBlend2SyncEventsQueueTimePos"});
  b.queueFns.push_back({ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, "nodeBlend2SyncEventsQueueSyncEventTrack"});
  b.queueFns.push_back({ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, "nodeBlend2SyncEventsQueueBlend2DurationEventTrackSets"});
  b.queueFns.push_back({ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeBlend2SyncEventsQueueSampledEventsBuffers"});
  g.push_back(b);
  for (u16 i = 0; i < 2; ++i) {
    ak::GraphNode p;
    p.node = si::playbackNode(ids, 1, clip, 930 + i, true);
    p.updateConnections = "nodeAnimSyncEventsUpdateConnections";
    p.findGeneratingNode = "nodeAnimSyncEventsFindGeneratingNodeForSemantic";
    p.deleteInstance = "nodeShareDeleteInstanceNoChildren";
    for (u16 s : {ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS,
                  ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
      p.queueFns.push_back({s, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"});
    p.queueFns.push_back({ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack"});
    g.push_back(p);
  }
  g.push_back(controlGraphNode());
  return buildNodeGraph(g, 1, {4});
}

// Everything one update writes to is held here, one set per instance. The definition is the part
// that instances share.
struct Instance {
  // One mebibyte (1 << 20 bytes) backing temp, which is given this vector's data pointer, so it
  // must not be resized afterwards.
  std::vector<u8> heap = std::vector<u8>(1 << 20);
  KNP::FastHeapAllocator temp;
  KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
  DispatcherBasic* dispatcher = nullptr;
  Network* net = nullptr;
  u32 events = 0;
  std::vector<u8> track;
};

// 60 frames of 1/30 s make 2 s, a little over two lengths of the 0.9 s clip, so looping is covered
// too.
constexpr int kFrames = 60;

// Plays one instance from start to end and leaves the results in events and track. It touches no
// instance but its own, which lets several threads call it at once.
void run(Instance& in) {
  for (int f = 0; f < kFrames; ++f) {
    // Drops the previous frame's temporary data, so the events buffer has to be read before the
    // loop comes round again.
    in.temp.reset();
    in.net->startUpdate(1.0f / 30, false, true, false, true, true);
    while (in.net->executeTasks(nullptr) != 0) {
    }
    const AttribData* a = in.net->getAttribData(ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1, INVALID_NODE_ID,
                                                in.net->getCurrentFrameNo(), ANIMATION_SET_ANY);
    // A frame without a buffer, or with an attribute of another type, adds nothing to the count.
    if (a && a->m_type == ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER)
      in.events += static_cast<const AttribDataSampledEventsBuffer*>(a)->m_discreteBuffer->m_numTriggeredEvents;
  }
  // The kept track is not tied to the last frame, so the lookup accepts an entry from any frame.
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
  ak::AlignedBlob blob(ak::NetworkDef(syncBlend(ids, *clip)));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  // The definition lives inside the blob's bytes, so it is located once, before any network is
  // created from it, and the blob must outlive them all.
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  constexpr int kThreads = 4, kPerThread = 2;
  // Creation, binding and release on the main thread, as the manager does them; the weight of
  // instance i is i / 7 (so both ends pass a clip through).
  auto make = [&](int i) {
    // Held by pointer because the network is given the addresses of temp and persistent, which
    // must not move when the vector of instances grows.
    auto in = std::make_unique<Instance>();
    in->temp.init(in->heap.data(), in->heap.size(), 16);
    in->dispatcher = DispatcherBasic::create();
    in->net = Network::create(def, in->dispatcher, &in->temp, &in->persistent, nullptr);
    // An ASSERT cannot be used in a lambda that returns a value, so a failed creation comes back
    // with a null net and the caller asserts on it.
    EXPECT_NE(in->net, nullptr);
    if (!in->net) return in;
    EXPECT_EQ(si::bindClipEverywhere(in->net, *clip), 2u);
    setControl(in->net, 4, f32(i) / f32(kThreads * kPerThread - 1));
    in->net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1);
    return in;
  };
  std::vector<std::unique_ptr<Instance>> parallel;
  for (int i = 0; i < kThreads * kPerThread; ++i) parallel.push_back(make(i));
  // Checked before a thread exists: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  for (const auto& in : parallel) ASSERT_NE(in->net, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Thread t owns instances 2t and 2t + 1, so thread 3 runs 6 and 7 and no instance is updated
      // by two threads.
      for (int k = 0; k < kPerThread; ++k) run(*parallel[t * kPerThread + k]);
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<Instance> serial = make(i);
    ASSERT_NE(serial->net, nullptr);
    run(*serial);
    // Without this, two runs that crossed no events at all would compare as equal.
    EXPECT_GT(serial->events, 0u);
    EXPECT_EQ(parallel[i]->events, serial->events);
    ASSERT_FALSE(serial->track.empty());
    EXPECT_EQ(parallel[i]->track, serial->track);
    for (Instance* in : {parallel[i].get(), serial.get()}) {
      // The network goes first, while the dispatcher and the allocators it was created with still
      // exist.
      Network::releaseAndFree(in->net);
      in->dispatcher->destroy();
    }
  }
}

}  // namespace
