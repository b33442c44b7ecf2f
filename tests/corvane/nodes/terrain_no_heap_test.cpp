// Steady frames of a network with the basic or the predictive uneven-terrain node, probing the
// ground-query stand-in, call no heap: the nodes' records live in their bins and the task
// parameters' memory.
#include "tests/support/counting_new.h"

#include <gtest/gtest.h>

#include "tests/corvane/nodes/terrain_network_util.h"
#include "tests/support/counting_runtime_memory.h"
#include "tools/terrain/terrain_world.h"

namespace {

TEST(UnevenTerrainSteadyFrames, TheBasicAndPredictiveNodesAllocateNothing) {
  testsupport::countRuntimeMemory();
  smallnodes::startNodeRuntime();
  for (bool predictive : {false, true}) {
    SCOPED_TRACE(predictive);
    terrain::TerrainWorld world(terrain::makeField(-10, -10, 0.5, 40, 40, [](double x, double) { return -0.05 * x; }),
                                {});
    smallnodes::Graph g = terrainnet::terrainGraph(predictive);
    kinettest::NetworkHarness h;
    h.controller = static_cast<KR::CharacterControllerInterface*>(&world);
    ASSERT_TRUE(h.create(g.desc()));
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    h.update();
    terrainnet::properties(h.net())->m_groundProbeEnabled = 1;
    for (u32 f = 0; f < 10; ++f) h.update(1.0f / 60);
    const size_t peak = h.temp().peakUsed();
    world.resetQueryCount();
    const testsupport::HeapCalls calls = testsupport::heapCallsOfFrames(100, [&](u32) { h.update(1.0f / 60); });
    EXPECT_EQ(calls.news, 0u);
    EXPECT_EQ(calls.runtime, 0u);
    EXPECT_EQ(h.temp().peakUsed(), peak);
    EXPECT_EQ(world.queryCount(), 200u);
    ASSERT_NE(h.rootPose(), nullptr);
  }
}

}  // namespace
