// Instances of one state-machine definition updated on parallel threads take their transitions
// exactly as a serial run does.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kinet/nodes/krStateMachine.h"
#include "tests/corvane/kinet/state_machine_network.h"

namespace {

using namespace smtest;

// Each thread writes its own Instance: the network from the base, plus one position sample and one
// state index per frame. What the instances share is the definition.
struct Instance : kinettest::ThreadInstance {
  std::vector<f32> xs;
  std::vector<u16> states;
};

void run(Instance& in, int frames) {
  for (int f = 0; f < frames; ++f) {
    in.temp.reset();
    in.net->startUpdate(kDt);
    while (in.net->executeTasks(nullptr) != 0) {
    }
    const TransformBuffer* pose = in.net->getCurrentTransformBuffer();
    // A frame without a pose records -1, which keeps xs as long as states and fails the final
    // check for 1.0.
    in.xs.push_back(pose ? pose->getPosQuatChannelPos(1)->x : -1.0f);
    in.states.push_back(getStateMachineInstance(in.net, kSM)->m_activeStateIndex);
  }
}

TEST(StateMachineThreads, ParallelInstancesEqualASerialRun) {
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const si::StandInIDs& ids = si::registerStandIns();
  Options o;
  o.duration = 0.2f;
  // The blob holds the bytes that def points into. It is declared before the instances, so it is
  // destroyed after them.
  ak::AlignedBlob blob(ak::NetworkDef(makeNetwork(ids, o)));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  // The control parameter is up from the start: every instance transitions in its second frame.
  static_cast<AttribDataUInt*>(def->getNodeDef(kCP)->getAttribData(ATTRIB_SEMANTIC_CP_UINT, 0))->m_value = 1;
  constexpr int kInstances = 5;
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < kInstances; ++i) {
    auto in = std::make_unique<Instance>();
    in->create(def);
    ASSERT_NE(in->net, nullptr);
    in->net->addPostUpdateAccessAttrib(in->net->getRootNodeID(), ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
    instances.push_back(std::move(in));
  }
  run(*instances[0], 20);  // the serial reference
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads run. The vector can
  // be captured by reference since it no longer grows and the joins come before any result is
  // read.
  for (int i = 1; i < kInstances; ++i) threads.emplace_back([&, i] { run(*instances[i], 20); });
  for (std::thread& t : threads) t.join();
  // Equal runs that never changed state would prove nothing, so the reference itself must go from
  // state 2 to state 1.
  EXPECT_EQ(instances[0]->states.front(), 2);
  EXPECT_EQ(instances[0]->states.back(), 1);
  EXPECT_EQ(instances[0]->xs.back(), 1.0f);
  for (const auto& in : instances) {
    EXPECT_EQ(in->xs, instances[0]->xs);
    EXPECT_EQ(in->states, instances[0]->states);
    in->release();
  }
}

}  // namespace
