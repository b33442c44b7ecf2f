// The shared node functions inside a running network: pass-through queuing seen by the task
// recorder, children updated through the shared update-connections, deletion and init.
#include <gtest/gtest.h>

#include "kinet/krRegistrations.h"
#include "kinet/nodes/krNodeShare.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/support/task_queue_recorder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;
namespace si = kinetstandins;

class NodeShareTest : public kinettest::StandInTest {
 protected:
  // pass(1) over pose(2), the pass node made of the shared functions.
  ak::NetworkDesc shared() const {
    ak::NetworkDesc d = si::standInTree(*ids, 2);
    const Manager& m = Manager::getInstance();
    d.queueTables[si::kPassTable][ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = m.getQueueFnID(queuePassThroughChild0);
    d.nodes[1].updateConnectionsFn = m.getUpdateConnectionsFnID(nodeShareUpdateConnectionsChildren);
    d.nodes[1].deleteInstanceFn = m.getDeleteInstanceFnID(nodeShareDeleteInstanceWithChildren);
    return d;
  }
};

TEST_F(NodeShareTest, PassThroughOfAChildSemanticReadsTheChild) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(shared()));
  Network* net = h.net();
  ASSERT_EQ(net->getRootNodeID(), 1);
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  h.temp().reset();
  net->startUpdate(1.0f / 30, false, true, false, false, false);
  kinettest::TaskQueueRecorder rec;
  rec.record(net);
  const u32 passID = Manager::getInstance().getPassThroughTaskID(ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  const kinettest::RecordedTask* t = rec.find(passID, 1);
  ASSERT_NE(t, nullptr) << rec.describe();
  EXPECT_EQ(t->flags[0], 0);
  EXPECT_EQ(t->flags[1], 1);
  EXPECT_EQ(t->flags[2], 0);
  EXPECT_EQ(t->flags[3], 1);
  ASSERT_EQ(t->params.size(), 2u);
  const kinettest::RecordedParam& in = t->params[0];
  EXPECT_TRUE(in.flags & TPARAM_FLAG_INPUT);
  EXPECT_EQ(in.address.m_owningNodeID, 2);
  EXPECT_EQ(in.address.m_targetNodeID, 1);
  EXPECT_EQ(in.address.m_semantic, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  EXPECT_EQ(in.address.m_validFrame, net->getCurrentFrameNo());
  const kinettest::RecordedParam& out = t->params[1];
  EXPECT_TRUE(out.flags & TPARAM_FLAG_OUTPUT);
  EXPECT_EQ(out.address.m_owningNodeID, 1);
  EXPECT_EQ(out.address.m_semantic, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  EXPECT_GE(out.lifespan, 1);
  KR::Task* external = nullptr;
  u32 rounds = 0;
  while (net->executeTasks(&external) != 0 && rounds < 100) ++rounds;
  // The shared update-connections brought the child up to date; the update finishes (the copy
  // itself is the runtime's reference task).
  EXPECT_TRUE(net->isNodeActive(2));
  EXPECT_EQ(net->getExecuteStatus(), 0u);
}

TEST_F(NodeShareTest, DeleteWithChildrenClearsTheChildrenAndTheBin) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(shared()));
  Network* net = h.net();
  h.update();
  ASSERT_TRUE(net->getNodeConnections(2)->m_flags & NodeConnections::FLAG_ACTIVE);
  nodeShareDeleteInstanceWithChildren(net->getNetworkDef()->getNodeDef(1), net, 0);
  EXPECT_FALSE(net->getNodeConnections(2)->m_flags & NodeConnections::FLAG_ACTIVE);
  EXPECT_EQ(net->getNodeBin(1)->m_attributes, nullptr);
  // Init invalidates the active children.
  nodeShareInitInstanceInvalidateAllChildren(net->getNetworkDef()->getNodeDef(1), net);
  const NodeConnections* c = net->getNodeConnections(1);
  EXPECT_EQ(c->m_numActiveChildNodes, 0);
  for (u16 i = 0; i < c->m_maxNumActiveChildNodes; ++i) EXPECT_EQ(c->m_activeChildNodeIDs[i], INVALID_NODE_ID);
  // The NULL functions change nothing.
  nodeShareDeleteInstanceNULL(net->getNetworkDef()->getNodeDef(1), net, 0);
  EXPECT_EQ(nodeShareUpdateConnectionsNULL(net->getNetworkDef()->getNodeDef(2), net), 2);
  // The shared update follows the active list only, which is now empty.
  h.update();
  EXPECT_FALSE(net->isNodeActive(2));
}

}  // namespace
