// Steady frames of a network stacking the IK nodes call no heap: the solvers' temporary arrays
// come from the network's temporary memory and the lock-foot state lives in the node's bin.
#include "tests/support/counting_new.h"

#include <gtest/gtest.h>

#include "tests/corvane/nodes/ik_network_util.h"
#include "tests/support/counting_runtime_memory.h"

namespace {

TEST(IKSteadyFrames, AStackOfIKNodesAllocatesNothing) {
  testsupport::countRuntimeMemory();
  smallnodes::startNodeRuntime();
  using iknet::Kind;
  smallnodes::Graph g =
      iknet::stack({Kind::HipsIK, Kind::TwoBone, Kind::LockFoot, Kind::HeadLook, Kind::ModifyJoint}, {2.5f, 6, 1, 0});
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  for (u32 f = 0; f < 10; ++f) h.update();
  const size_t peak = h.temp().peakUsed();
  const testsupport::HeapCalls calls = testsupport::heapCallsOfFrames(100, [&](u32) { h.update(); });
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(calls.runtime, 0u);
  EXPECT_EQ(h.temp().peakUsed(), peak);
  ASSERT_NE(h.rootPose(), nullptr);
}

}  // namespace
