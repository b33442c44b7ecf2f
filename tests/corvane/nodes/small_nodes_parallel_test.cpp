// Instances of one definition of control-parameter, operator and switch nodes, updated on
// parallel threads, equal a serial run frame by frame.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/corvane/nodes/small_node_graph.h"

namespace {

using namespace KR;
using namespace smallnodes;

constexpr int kFrames = 60;

// Compared exactly, without a tolerance: a parallel run has to give the very same floats. active
// is a child's node ID, or 0xFFFF when no child is active.
struct Sample {
  f32 smooth, random;
  u16 active;
  bool operator==(const Sample& o) const { return smooth == o.smooth && random == o.random && active == o.active; }
};

TEST(SmallNodesParallel, InstancesOnTheirOwnThreadsEqualASerialRun) {
  startNodeRuntime();
  Chain c;
  const std::vector<u8> stored = ak::NetworkDef(operatorChain(c));
  ak::AlignedBlob blob(stored);
  // Located once, in place, then shared by all five networks; the blob has to outlive them.
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  // Each instance has its own allocators and dispatcher. It is held by pointer because temp keeps
  // the address of heap.
  struct Instance {
    std::vector<u8> heap = std::vector<u8>(1 << 20);
    KNP::FastHeapAllocator temp;
    KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
    DispatcherBasic* dispatcher = nullptr;
    Network* net = nullptr;
    std::vector<Sample> samples;
  };
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < kThreads + 1; ++i) {
    auto in = std::make_unique<Instance>();
    in->temp.init(in->heap.data(), in->heap.size(), 16);
    in->dispatcher = DispatcherBasic::create();
    in->net = Network::create(def, in->dispatcher, &in->temp, &in->persistent, nullptr);
    ASSERT_NE(in->net, nullptr);
    instances.push_back(std::move(in));
  }
  auto run = [&](Instance& in) {
    for (int f = 0; f < kFrames; ++f) {
      // Temporary memory is reused every frame, so the sample is taken before the next reset.
      in.temp.reset();
      in.net->startUpdate(1.0f / 60);
      while (in.net->executeTasks(nullptr) != 0) {
      }
      const NodeConnections* conn = in.net->getNodeConnections(c.sw);
      // Braces evaluate left to right, so every instance updates smooth before random.
      in.samples.push_back({floatOut(in.net, c.smooth), floatOut(in.net, c.random),
                            conn->m_numActiveChildNodes ? conn->m_activeChildNodeIDs[0] : u16(0xFFFF)});
    }
  };
  run(*instances[0]);  // the serial reference
  std::vector<std::thread> threads;
  // t is captured by value, since the loop changes it while threads start.
  for (int t = 1; t <= kThreads; ++t) threads.emplace_back([&, t] { run(*instances[t]); });
  for (std::thread& t : threads) t.join();
  const std::vector<Sample>& ref = instances[0]->samples;
  ASSERT_EQ(ref.size(), size_t(kFrames));
  // The smoothed product rises towards 0.85: the switch moves from child 0 to its last child.
  EXPECT_NE(ref.front().active, ref.back().active);
  // Instance 0 matches itself trivially; it is in the loop to be released too. The network goes
  // before the dispatcher it was created with.
  for (const auto& in : instances) {
    EXPECT_TRUE(in->samples == ref);
    Network::releaseAndFree(in->net);
    in->dispatcher->destroy();
  }
}

}  // namespace
