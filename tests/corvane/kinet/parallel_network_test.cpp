// Instances of one definition updated on parallel threads share only the definition, the
// registry and the task table; each gets the same result as a serial run.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/corvane/kinet/kinet_network_harness.h"

namespace {

TEST(ParallelNetworks, InstancesOfOneDefinitionUpdateOnTheirOwnThreads) {
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const auto& ids = kinetstandins::registerStandIns();
  const auto desc = kinetstandins::standInTree(ids, 32, true);
  const std::vector<u8> stored = assetkit::network::NetworkDef(desc);
  assetkit::network::AlignedBlob blob(stored);
  auto* def = reinterpret_cast<KR::NetworkDef*>(blob.data());
  ASSERT_TRUE(KR::NetworkDef::locate(def, blob.size()));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2;
  struct Instance : kinettest::ThreadInstance {
    f32 rootX = -1;
  };
  std::vector<std::unique_ptr<Instance>> instances;
  // Creation and release happen on the main thread, as the manager does them.
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    auto in = std::make_unique<Instance>();
    in->create(def);
    ASSERT_NE(in->net, nullptr);
    in->net->addPostUpdateAccessAttrib(in->net->getRootNodeID(), KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
    instances.push_back(std::move(in));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int f = 0; f < 100; ++f)
        for (int k = 0; k < kPerThread; ++k) {
          Instance& in = *instances[t * kPerThread + k];
          in.temp.reset();
          in.net->startUpdate(1.0f / 60);
          while (in.net->executeTasks(nullptr) != 0) {
          }
        }
      for (int k = 0; k < kPerThread; ++k) {
        Instance& in = *instances[t * kPerThread + k];
        const KR::TransformBuffer* pose = in.net->getCurrentTransformBuffer();
        in.rootX = pose ? pose->getPosQuatChannelPos(1)->x : -2;
      }
    });
  for (std::thread& t : threads) t.join();
  for (const auto& in : instances) {
    EXPECT_EQ(in->rootX, instances[0]->rootX);
    EXPECT_GT(in->rootX, 0.0f);
    EXPECT_EQ(in->net->getNumEmittedRequests(), 1u);
    in->release();
  }
}

}  // namespace
