// Workers update network instances through the scheduler while the main thread creates and
// releases instances between frames, as the game does.
#include <map>

#include "core/scheduler/update_scheduler.h"
#include "export/src/network.h"
#include "kinet/krNetwork.h"
#include "tests/corvane/manager/manager_test_util.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace managertest {
namespace {

namespace si = kinetstandins;
using corvane::KinetNetwork;

kb::BundleDesc StandInBundle() {
  ak::NetworkDesc d = si::standInTree(si::registerStandIns(), 7);
  ak::RigDesc r;
  for (u32 i = 0; i < 6; ++i) {
    r.parents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
    r.boneNames.push_back(std::string("b") + static_cast<char>('0' + i));
  }
  kb::BundleDesc b;
  b.entries = {Entry(kb::kTypeRig, si::kRigObjectID, ak::Rig(r)), Entry(kb::kTypeNetworkDef, 0x300, ak::NetworkDef(d))};
  return b;
}

class UpdateStress : public ManagerFixture {
 protected:
  void TearDown() override {
    corvane::ShutdownUpdateScheduler();
    ManagerFixture::TearDown();
  }
};

TEST_F(UpdateStress, WorkersUpdateInstancesWhileTheMainThreadCreatesAndReleasesBetweenFrames) {
  corvane::UpdateScheduler& s = corvane::GetUpdateScheduler();
  s.RestartThread();
  ASSERT_NE(Load("Crowd", StandInBundle()), 0u);
  // The definition stays loaded while one pending id waits on it.
  const i32 keeper = M().GetPendingNetworkId("Crowd", 0, 0);
  std::vector<i32> live;
  std::map<i32, u32> createdAt;  // frame of each instance's creation
  u32 created = 0;
  for (int frame = 0; frame < 60; ++frame) {
    // Between frames: one new instance, and every third frame the oldest goes.
    const i32 id = M().CreateNetwork("Crowd", 0, M().GetPendingNetworkId("Crowd", 0, 0));
    ASSERT_GT(id, 0) << frame;
    live.push_back(id);
    createdAt[id] = static_cast<u32>(frame);
    ++created;
    if (frame % 3 == 2) {
      ASSERT_EQ(M().ReleaseNetwork(live.front()), 0u);
      live.erase(live.begin());
    }
    for (i32 n : live) s.EnqueueNetwork(M().GetNetwork(n), 1.0f / 30);
    s.KickFrameUpdate();
    // A release in the middle of a frame waits for the workers first.
    if (frame % 10 == 5) {
      ASSERT_EQ(M().ReleaseNetwork(live.back()), 0u);
      live.pop_back();
    }
    s.WaitAll();
  }
  for (i32 n : live) {
    KinetNetwork* network = M().GetNetwork(n);
    ASSERT_NE(network, nullptr);
    EXPECT_TRUE(network->IsReady());
    // The first update at creation, then one in every frame since.
    EXPECT_EQ(network->updateCount, 1u + (60u - createdAt[n])) << n;
    EXPECT_EQ(network->updateState, 0);
  }
  EXPECT_EQ(M().ReleaseAll(), 0u);
  EXPECT_FALSE(M().IsPending(keeper));
  EXPECT_EQ(M().NumNetworks(), 0u);
  EXPECT_GT(created, 0u);
}

}  // namespace
}  // namespace managertest
