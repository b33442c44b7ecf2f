// The network debug interface forwarding to a recording client.
#include <gtest/gtest.h>

#include <memory>

#include "kinet/krNetworkDebugInterface.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/support/recording_debug_client.h"

namespace {

using namespace KR;
using kinettest::NetworkHarness;
namespace si = kinetstandins;

// Each test gets a fresh interface and one recording client that keeps every report as a string
// and counts calls per slot. The client list comes from a global accessor, so it is emptied before
// and after each test to keep one test's client out of the next.
class DebugInterfaceTest : public kinettest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    debug = std::make_unique<NetworkDebugInterface>();
    debug->init();
    getDebugClientList()->clear();
    ASSERT_TRUE(getDebugClientList()->add(&client));
  }
  // Call this after the harness has created its network, since it hands that network to the
  // interface.
  void bind(NetworkHarness& h, u32 flags) {
    h.dispatcher()->setDebugInterface(debug.get());
    // The 7 opens the target in every expected string, as in 7@1. The part after the @ is 0 before
    // the first update and 1 and 2 after the next two.
    debug->setClient(7, h.net(), getDebugClientList());
    debug->setOutputFlags(flags);
  }
  void TearDown() override {
    debug->term();
    // The list holds the address of a fixture member, so it has to let go before the fixture is
    // destroyed.
    getDebugClientList()->clear();
  }
  std::unique_ptr<NetworkDebugInterface> debug;
  testsupport::RecordingDebugClient client;
};

TEST_F(DebugInterfaceTest, FlagsZeroCallNothing) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 8, true)));
  bind(h, 0);
  for (int f = 0; f < 3; ++f) h.update();
  debug->logFloat(1, "x", 1.0f);
  debug->logScalarValue("y", 2.0f);
  EXPECT_EQ(client.total(), 0u);
  EXPECT_EQ(debug->getNumTimings(), 0u);
}

TEST_F(DebugInterfaceTest, QueuedTasksAreReportedWithTheirParameters) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));  // pass 1 > add 2 > poses 3, 4
  bind(h, DEBUG_OUTPUT_TASK_QUEUING);
  h.update();
  // Producers first: pose 3, pose 4, add 2, the copy at the root.
  const std::vector<std::string> expected = {
      "task 7@1 300 StandInPoseTask 3",
      "param 7@1 300 ATTRIB_SEMANTIC_TRANSFORM_BUFFER 3 65535 1 out 0",
      "param 7@1 300 ATTRIB_SEMANTIC_RIG 0 65535 4294967295 in 65535",
      "param 7@1 300 ATTRIB_SEMANTIC_CP_FLOAT 3 65535 4294967295 in 65535",
      "taskEnd 7@1 300",
  };
  // Stops the test here if too few calls came in, because the loop below indexes the recorded
  // calls by the expected count.
  ASSERT_GE(client.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(client.calls[i], expected[i]);
  EXPECT_EQ(client.slotCalls[5], 4u);
  EXPECT_EQ(client.slotCalls[7], 4u);
  // Both poses and the add report three parameters each and the root copy two, 11 in all.
  EXPECT_EQ(client.slotCalls[6], 3u + 3u + 3u + 2u);
  EXPECT_EQ(client.calls.back(), "taskEnd 7@1 302");
  // Once the last task has ended no task is current, which reads as all bits set.
  EXPECT_EQ(debug->getCurrentTaskID(), 0xFFFFFFFFu);
}

TEST_F(DebugInterfaceTest, TimingsSumPerNodeAndKindUpTo1024Records) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  bind(h, DEBUG_OUTPUT_TIMINGS);
  h.update();
  u32 kinds[2] = {};
  for (u32 i = 0; i < debug->getNumTimings(); ++i) ++kinds[debug->getTiming(i).m_kind];
  EXPECT_EQ(kinds[0], 3u);  // execution of nodes 2 to 4: the root copy is elided
  EXPECT_EQ(kinds[1], 4u);  // their queuing
  // Emptying the records makes the first pair added below land at index 0.
  debug->clearTimings();
  // A record is keyed by node and kind: 1.5 and 2.0 for node 3, kind 0 add up to 3.5 in one
  // record, while kind 1 opens a second.
  EXPECT_TRUE(debug->addTiming(3, 0, 1.5f));
  EXPECT_TRUE(debug->addTiming(3, 0, 2.0f));
  EXPECT_TRUE(debug->addTiming(3, 1, 4.0f));
  ASSERT_EQ(debug->getNumTimings(), 2u);
  EXPECT_EQ(debug->getTiming(0).m_ms, 3.5f);
  // Node numbers 100 + n are all new, so every call takes one more record until the store is full.
  for (u32 n = debug->getNumTimings(); n < NetworkDebugInterface::kMaxTimings; ++n)
    ASSERT_TRUE(debug->addTiming(NodeID(100 + n), 0, 1.0f));
  EXPECT_FALSE(debug->addTiming(9, 0, 1.0f));  // a new pair when full is dropped
  EXPECT_TRUE(debug->addTiming(3, 0, 1.0f));   // an existing pair still adds
  EXPECT_EQ(debug->getTiming(0).m_ms, 4.5f);
  EXPECT_EQ(debug->getNumTimings(), NetworkDebugInterface::kMaxTimings);
}

TEST_F(DebugInterfaceTest, MessagesAreReportedWithTheirTarget) {
  auto desc = si::standInTree(*ids, 4, true);
  // The node after the first requesting emitter is the target expected in the second update; the
  // first update reports 65535 alone.
  const u16 counter = u16(desc.updateTables.requestEmitterNodes[0] + 1);
  NetworkHarness h;
  ASSERT_TRUE(h.create(desc));
  bind(h, DEBUG_OUTPUT_MESSAGES);
  h.update();
  h.update();
  const std::vector<std::string> expected = {
      "message 7@1 5 65535 1",
      "message 7@2 5 " + std::to_string(counter) + " 1",
      "message 7@2 5 65535 1",
  };
  EXPECT_EQ(client.calls, expected);
}

TEST_F(DebugInterfaceTest, ValuesNeedAnOpenScope) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 2)));
  bind(h, DEBUG_OUTPUT_NODE_VALUES | DEBUG_OUTPUT_SCALARS);
  const f32 v[3] = {1, 2, 3};
  debug->logFloat(1, "alone", 1.0f);
  // A scope pushed with 2 takes no values unless its last argument is true, yet the push succeeds
  // and still needs its pop.
  ASSERT_TRUE(debug->pushScope(2, "closed", 1));
  debug->logFloat(1, "closed", 1.0f);
  debug->popScope();
  ASSERT_TRUE(debug->pushScope(2, "enabled", 1, true));
  debug->logVector3(1, "v", v);
  debug->popScope();
  // Pushed with 1, a scope takes values without the extra argument. Its 4 shows up in the scalar's
  // string ahead of the name, and the 9 given to the scalar call comes last.
  ASSERT_TRUE(debug->pushScope(1, "scope", 4));
  debug->logFloat(1, "f", 0.5f);
  debug->logScalarValue("s", 2.0f, 9);
  debug->popScope();
  const std::vector<std::string> expected = {"vector3 7@0 1 v 1 2 3", "float 7@0 1 f 0.5", "scalar 7@0 2 4 s 2 9"};
  EXPECT_EQ(client.calls, expected);
  getDebugClientList()->notifyAll();
  EXPECT_EQ(client.slotCalls[10], 1u);
}

TEST_F(DebugInterfaceTest, PointsNeedFlag64AndTheDrawFilter) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  const f32 p[3] = {1, 2, 3};
  const u8 red[4] = {255, 0, 0, 255};
  bind(h, DEBUG_OUTPUT_NODE_VALUES);
  // Node values alone do not let points through.
  debug->drawPoint(p, 1.0f, red);
  EXPECT_EQ(client.slotCalls[12], 0u);
  debug->setOutputFlags(DEBUG_OUTPUT_SCALARS);
  // With no filter set, the point is drawn under whichever node is current, here 5.
  debug->setCurrentNodeID(5);
  debug->drawPoint(p, 1.0f, red);
  debug->setDrawNodeFilter(4);
  debug->drawPoint(p, 2.0f, red);  // another node: filtered out
  debug->setCurrentNodeID(4);
  debug->drawPoint(p, 0.5f, red);
  ASSERT_EQ(client.calls.size(), 2u);
  EXPECT_EQ(client.calls[0], "point 7@0 5 1 2 3 1 255 0 0 255");
  EXPECT_EQ(client.calls[1], "point 7@0 4 1 2 3 0.5 255 0 0 255");
}

TEST_F(DebugInterfaceTest, KeptDebugOutputsOutliveTheUpdate) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  bind(h, DEBUG_OUTPUT_ATTRIB_LIFESPANS);
  // Only node 2 is asked to keep its transform buffer, so after the update its bin still has an
  // entry while node 3's is empty.
  h.net()->setNodeDebugOutputSemantic(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, true);
  h.update();
  const NodeBinEntry* e = h.net()->getNodeBin(2)->m_attributes;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_address.m_semantic, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  EXPECT_EQ(e->m_lifespan, 1);
  EXPECT_EQ(h.net()->getNodeBin(3)->m_attributes, nullptr);  // not in node 3's set
  // The lifespan flag by itself sends nothing to the client.
  EXPECT_EQ(client.total(), 0u);
  EXPECT_STREQ(getDebugOutputCategoryName(0), "Task Queuing");
  EXPECT_STREQ(getDebugOutputCategoryName(5), "Connections");
  // Category 5 is the last with a name; the index after it gives null.
  EXPECT_EQ(getDebugOutputCategoryName(6), nullptr);
}

}  // namespace
