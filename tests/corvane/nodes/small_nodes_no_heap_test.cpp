// Steady frames of a network of control-parameter, operator and switch nodes allocate nothing:
// neither through the runtime's memory callbacks nor through the general heap. Global operator
// new is replaced in this executable to count (tests/support/counting_runtime_memory.h).
#include <gtest/gtest.h>

#include "tests/corvane/nodes/small_node_graph.h"
#include "tests/support/counting_runtime_memory.h"

namespace {

TEST(SmallNodesSteadyFrames, AllocateNothing) {
  testsupport::countRuntimeMemory();
  smallnodes::startNodeRuntime();
  smallnodes::Chain c;
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(smallnodes::operatorChain(c)));
  // Warm-up: the outputs are made and the switch settles on its last child.
  for (int f = 0; f < 240; ++f) h.update(1.0f / 60);
  const testsupport::HeapCalls calls = testsupport::heapCallsOfFrames(300, [&](u32) {
    h.update(1.0f / 60);
    smallnodes::floatOut(h.net(), c.random);
  });
  EXPECT_EQ(calls.news, 0u);
  EXPECT_EQ(calls.runtime, 0u);
}

}  // namespace
