// Steady frames of a scatter-blend 2D network allocate nothing, inside the triangulation and
// outside it (the projections), and instances updated on parallel threads give the poses of a
// serial run. Global operator new is replaced in this executable to count
// (tests/support/counting_new.h).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "kinet/krTransformBuffer.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/nodes/scatter_blend_graph.h"
#include "tests/support/counting_new.h"

namespace {

namespace ak = assetkit::network;
namespace si = kinetstandins;

// The parameter point of frame f: a loop that leaves the grid on every side.
void pointOf(u32 f, f32& x, f32& y) {
  const f32 t = f32(f % 64) / 64.0f * 6.2831853f;
  x = 1.0f + 1.6f * std::cos(t);
  y = 1.0f + 1.3f * std::sin(3 * t);
}

ak::ScatterBlend2DDesc gridDef(i32 mode) {
  ak::ScatterBlend2DDesc d = ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1, 2});
  d.subdivisionLevel = 1;
  d.bsp = true;
  d.maxTrianglesPerCell = 2;
  d.projectionMode = mode;
  d.projectionVector = {1, 1};
  return d;
}

f32 frame(kinettest::NetworkHarness& h, u32 f) {
  f32 x, y;
  pointOf(f, x, y);
  nodetest::setControl(h.net(), 11, x);
  nodetest::setControl(h.net(), 12, y);
  h.update();
  const KR::TransformBuffer* pose = h.rootPose();
  return pose ? pose->getPosQuatChannelPos(1)->x : -1.0f;
}

class ScatterBlendFramesTest : public kinettest::StandInTest {};

TEST_F(ScatterBlendFramesTest, SteadyFramesAllocateNothing) {
  for (i32 mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    kinettest::NetworkHarness h;
    ASSERT_TRUE(h.create(nodetest::scatter2DGraph(*ids, gridDef(mode))));
    h.net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
    for (u32 f = 0; f < 70; ++f) frame(h, f);
    const testsupport::HeapCalls calls = testsupport::heapCallsOfFrames(200, [&](u32 f) { frame(h, f); });
    EXPECT_EQ(calls.news, 0u);
    EXPECT_GE(frame(h, 5), 0.0f);  // the pose came through
  }
}

TEST_F(ScatterBlendFramesTest, ParallelInstancesMatchASerialRun) {
  constexpr u32 kInstances = 4, kFrames = 96;
  std::vector<std::unique_ptr<kinettest::NetworkHarness>> hs;
  for (u32 i = 0; i < kInstances; ++i) {
    hs.push_back(std::make_unique<kinettest::NetworkHarness>());
    ASSERT_TRUE(hs.back()->create(nodetest::scatter2DGraph(*ids, gridDef(i32(i % 4)))));
    hs.back()->net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
  }
  // A serial reference of each instance's definition.
  std::vector<std::vector<f32>> serial(kInstances), parallel(kInstances);
  for (u32 i = 0; i < kInstances; ++i) {
    kinettest::NetworkHarness ref;
    ASSERT_TRUE(ref.create(nodetest::scatter2DGraph(*ids, gridDef(i32(i % 4)))));
    ref.net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
    for (u32 f = 0; f < kFrames; ++f) serial[i].push_back(frame(ref, f));
  }
  std::vector<std::thread> threads;
  for (u32 i = 0; i < kInstances; ++i)
    threads.emplace_back([&, i] {
      for (u32 f = 0; f < kFrames; ++f) parallel[i].push_back(frame(*hs[i], f));
    });
  for (std::thread& t : threads) t.join();
  for (u32 i = 0; i < kInstances; ++i) EXPECT_EQ(parallel[i], serial[i]) << i;
}

}  // namespace
