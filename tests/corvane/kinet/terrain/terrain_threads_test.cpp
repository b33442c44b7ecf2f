// Predictive uneven-terrain characters walking on worker threads over one ground-query
// stand-in world: each casts its own rays (one a leg a frame) and predicts its own footfalls.
// Also built by the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/corvane/kinet/terrain/terrain_predictive_run.h"

namespace {

using namespace terraintest;

TEST(UnevenTerrainThreads, PredictiveCharactersShareOneWorld) {
  terrain::TerrainWorld world = ground([](double z) { return z > 1.2 ? 0.2 * (z - 1.2) : 0.0; });
  constexpr u32 kCharacters = 4, kFrames = 120;
  // Made on this thread: the runtime and the stand-ins are set up once, before the workers run.
  std::vector<std::unique_ptr<PredictiveRun>> runs;
  for (u32 c = 0; c < kCharacters; ++c) {
    runs.push_back(std::make_unique<PredictiveRun>(&world, walking(0.6f + 0.1f * f32(c))));
    runs.back()->probes(true);
  }
  world.resetQueryCount();
  std::vector<std::thread> threads;
  std::vector<u32> finite(kCharacters, 0);
  for (u32 c = 0; c < kCharacters; ++c)
    threads.emplace_back([&, c] {
      for (u32 f = 0; f < kFrames; ++f) finite[c] += finitePose(runs[c]->frame(1.0f / 60)) ? 1 : 0;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(world.queryCount(), u64(2 * kCharacters * kFrames));
  for (u32 c = 0; c < kCharacters; ++c) {
    EXPECT_EQ(finite[c], kFrames) << c;
    EXPECT_TRUE(runs[c]->prediction()->limb(0)->curveValid) << c;
    EXPECT_TRUE(runs[c]->prediction()->limb(1)->curveValid) << c;
  }
}

}  // namespace
