// The basic and the predictive uneven-terrain nodes in running networks over the stand-in chain
// (pelvis 1, both legs 2 - 3 - 4): their queuing functions bind the measurement, the probes and
// the leg IK, the carried states survive from frame to frame, every frame casts one ray per leg
// when the character properties allow it and none otherwise (the stand-in pose has no footstep
// tracks, so the predictive node probes only its feet), and with every ray missing the nodes run
// on with the animation's feet. Also built by the ThreadSanitizer build: characters share one
// world.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "kinet/krCharacterControllerInterface.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krUnevenTerrainState.h"
#include "tests/corvane/nodes/terrain_network_util.h"
#include "tools/terrain/terrain_world.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

using terrainnet::properties;
using terrainnet::terrainGraph;

class CountingMiss final : public CharacterControllerInterface {
 public:
  std::atomic<u32> casts{0};
  bool castRay(const f32*, const f32*, f32 (*)[4], Network*) override {
    casts.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
};

bool finite(const TransformBuffer* b) {
  for (u32 i = 0; b && i < b->getNumChannels(); ++i) {
    const Vector4f p = *b->getPosQuatChannelPos(i), q = *b->getPosQuatChannelQuat(i);
    for (f32 v : {p.x, p.y, p.z, q.x, q.y, q.z, q.w})
      if (!std::isfinite(v)) return false;
  }
  return b != nullptr;
}

TEST(UnevenTerrainNetwork, TheNodeProbesOnceALegAFrameAndCarriesItsState) {
  smallnodes::startNodeRuntime();
  for (bool predictive : {false, true}) {
    SCOPED_TRACE(predictive);
    terrain::TerrainWorld world(terrain::makeField(-10, -10, 0.5, 40, 40, [](double x, double) { return -0.05 * x; }),
                                {});
    smallnodes::Graph g = terrainGraph(predictive);
    kinettest::NetworkHarness h;
    h.controller = static_cast<CharacterControllerInterface*>(&world);
    ASSERT_TRUE(h.create(g.desc()));
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    h.update();
    EXPECT_EQ(world.queryCount(), 0u);  // the character properties are created with probes off
    ASSERT_NE(properties(h.net()), nullptr);
    properties(h.net())->m_groundProbeEnabled = 1;
    for (u32 f = 0; f < 6; ++f) {
      world.resetQueryCount();
      h.update(1.0f / 60);
      EXPECT_EQ(world.queryCount(), 2u) << f;
      EXPECT_TRUE(finite(h.rootPose())) << f;
    }
    const NodeBinEntry* state = NodeBinFindEntry(h.net()->getNodeBin(3), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                                 INVALID_NODE_ID, u32(-3), ANIMATION_SET_ANY);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->m_attribDataHandle.m_attribData->m_type, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE);
    EXPECT_EQ(static_cast<const AttribDataBasicUnevenTerrainIKState*>(state->m_attribDataHandle.m_attribData)->m_valid,
              1);
    if (!predictive) continue;
    // The carried prediction and lifting states: no footstep tracks, so every step is unknown.
    const NodeBinEntry* prediction = NodeBinFindEntry(h.net()->getNodeBin(3), ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_STATE,
                                                      INVALID_NODE_ID, u32(-3), ANIMATION_SET_ANY);
    ASSERT_NE(prediction, nullptr);
    ASSERT_EQ(prediction->m_attribDataHandle.m_attribData->m_type, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE);
    const auto* p = static_cast<const AttribDataPredictiveUnevenTerrainIKPredictionState*>(
        prediction->m_attribDataHandle.m_attribData);
    EXPECT_EQ(p->limb(0)->nextStepEvent, 0xFFFFFFFFu);
    EXPECT_EQ(p->limb(1)->predictionValid, 0);
    const NodeBinEntry* lifting = NodeBinFindEntry(h.net()->getNodeBin(3), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE_2,
                                                   INVALID_NODE_ID, u32(-3), ANIMATION_SET_ANY);
    ASSERT_NE(lifting, nullptr);
    EXPECT_EQ(lifting->m_attribDataHandle.m_attribData->m_type, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE);
  }
}

TEST(UnevenTerrainNetwork, EveryRayMissingLeavesTheAnimatedFeet) {
  smallnodes::startNodeRuntime();
  smallnodes::Graph plain;
  kinettest::NetworkHarness ref;
  ASSERT_TRUE(ref.create(plain.desc()));
  ASSERT_TRUE(ref.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  for (u32 run = 0; run < 4; ++run) {
    const bool predictive = run >= 2;
    CharacterControllerInterface* cc =
        run % 2 == 0 ? static_cast<CharacterControllerInterface*>(&NullCharacterController::instance())
                     : static_cast<CharacterControllerInterface*>(new CountingMiss);
    smallnodes::Graph g = terrainGraph(predictive);
    kinettest::NetworkHarness h;
    h.controller = cc;
    ASSERT_TRUE(h.create(g.desc()));
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    h.update();
    properties(h.net())->m_groundProbeEnabled = 1;
    for (u32 f = 0; f < 4; ++f) {
      h.update(1.0f / 30);
      ref.update(1.0f / 30);
      ASSERT_TRUE(finite(h.rootPose()));
      // The straight stand-in legs are solved back onto the animation's own ankles.
      const TransformBuffer* a = h.rootPose();
      const TransformBuffer* b = ref.rootPose();
      ASSERT_NE(b, nullptr);
      for (u32 i = 0; i < 2; ++i) {
        const Vector4f pa = *a->getPosQuatChannelPos(i), pb = *b->getPosQuatChannelPos(i);
        EXPECT_NEAR(pa.y, pb.y, 1e-4f) << i;
      }
    }
    if (auto* counting = dynamic_cast<CountingMiss*>(cc)) {
      EXPECT_EQ(counting->casts.load(), 8u);
      delete counting;
    }
  }
}

// A chain naming a joint outside the definition's rig is refused when the definition is
// located; one inside it is taken.
TEST(UnevenTerrainNetwork, ChainJointsOutsideTheRigRefuseTheDefinition) {
  smallnodes::startNodeRuntime();
  struct Case {
    const char* name;
    void (*edit)(ak::UnevenTerrainChainDesc&);
    bool accepted;
  };
  const Case cases[] = {
      {"inside", [](ak::UnevenTerrainChainDesc&) {}, true},
      {"pelvis outside", [](ak::UnevenTerrainChainDesc& c) { c.hipsJoint = 8; }, false},
      {"hip outside", [](ak::UnevenTerrainChainDesc& c) { c.limbs[1].hip = 40; }, false},
      {"knee outside", [](ak::UnevenTerrainChainDesc& c) { c.limbs[0].knee = 0xFFFFFFFFu; }, false},
      {"foot joint outside", [](ak::UnevenTerrainChainDesc& c) { c.limbs[0].footJoints = {4, 9}; }, false},
  };
  for (bool predictive : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      smallnodes::Graph g = terrainGraph(predictive, c.edit);
      kinettest::NetworkHarness h;
      EXPECT_EQ(h.create(g.desc()), c.accepted);
    }
}

// Characters on worker threads share one world; each casts its own rays.
TEST(UnevenTerrainNetwork, CharactersShareOneWorldFromSeveralThreads) {
  smallnodes::startNodeRuntime();
  terrain::TerrainWorld world(terrain::makeField(-10, -10, 0.5, 40, 40, [](double, double z) { return 0.1 * z; }), {});
  constexpr u32 kThreads = 4, kFrames = 20;
  std::vector<std::unique_ptr<kinettest::NetworkHarness>> nets;
  // Half the characters run the predictive node.
  smallnodes::Graph basic = terrainGraph(false), predictive = terrainGraph(true);
  for (u32 t = 0; t < kThreads; ++t) {
    smallnodes::Graph& g = t % 2 ? predictive : basic;
    nets.push_back(std::make_unique<kinettest::NetworkHarness>());
    nets.back()->controller = static_cast<CharacterControllerInterface*>(&world);
    ASSERT_TRUE(nets.back()->create(g.desc()));
    nets.back()->update();
    properties(nets.back()->net())->m_groundProbeEnabled = 1;
  }
  world.resetQueryCount();
  std::vector<std::thread> threads;
  for (u32 t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (u32 f = 0; f < kFrames; ++f) nets[t]->update(1.0f / 60);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(world.queryCount(), u64(2 * kThreads * kFrames));
}

}  // namespace
