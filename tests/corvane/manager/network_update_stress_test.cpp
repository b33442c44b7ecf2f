// Workers update network instances through the scheduler while the main thread creates and
// releases instances between frames, as the game does.
#include <atomic>
#include <map>
#include <thread>

#include "core/scheduler/update_scheduler.h"
#include "export/src/network.h"
#include "kinet/krNetwork.h"
#include "tests/corvane/manager/manager_test_util.h"
#include "tests/corvane/jobs/jobs_test_util.h"
#include "tools/kinet_standins/kinet_standins.h"

extern "C" {
u32 KinetCreateNetworkDefFromKNB(const char*, const void*, u32);
i32 KinetGetPendingNetworkId(const char*, u32, i32);
i32 KinetUnloadNetwork(u32);
i32 KinetReleaseAll();
i32 CreateNetwork(const char*, u32, i32);
i32 ReleaseNetwork(u32);
i32 GetWorldTransforms(u32, f32*, u32);
i32 GetBoneSize(u32);
void SetFloatControlParam(u32, i32, f32);
u32 EnqueueNetworkUpdate(i32, f32);
void PostUpdateAnimationSystem(u8);
void WaitAllWorkerUpdated();
void FinishWriteCompositeMatrixBuffer();
}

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

// The network family from 4 and 16 other threads while the main thread runs frames over its
// instances: every call is refused with its failure value and one log line, so no instance
// or definition changes under a running frame.
class NetworkExportThreads : public UpdateStress, public ::testing::WithParamInterface<int> {};

TEST_P(NetworkExportThreads, AreRefusedOffTheMainThreadWhileFramesRun) {
  jobstest::Watchdog dog("network exports from other threads", 240);
  corvanetest::LogCapture log;
  corvane::GetUpdateScheduler().RestartThread();
  ak::AlignedBlob blob(kb::Bundle(StandInBundle()), 16, 0);
  const u32 size = static_cast<u32>(blob.size());
  ASSERT_NE(KinetCreateNetworkDefFromKNB("Crowd", blob.data(), size), 0u);
  std::vector<i32> live;
  for (int i = 0; i < 6; ++i) {
    live.push_back(CreateNetwork("Crowd", 0, KinetGetPendingNetworkId("Crowd", 0, 0)));
    ASSERT_GT(live.back(), 0);
  }
  const u32 bytes = static_cast<u32>(GetBoneSize(static_cast<u32>(live[0]))) * 32;
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0}, calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < GetParam(); ++t) {
    threads.emplace_back([&, t] {
      std::vector<f32> out(bytes / 4);
      for (int i = 0; !done.load() || i < 4; ++i) {
        const u32 target = static_cast<u32>(live[static_cast<size_t>(i + t) % live.size()]);
        accepted += KinetCreateNetworkDefFromKNB("Other", blob.data(), size) != 0;
        accepted += KinetGetPendingNetworkId("Crowd", 0, 0) != 0;
        accepted += CreateNetwork("Crowd", 0, -1) != 0;
        accepted += EnqueueNetworkUpdate(static_cast<i32>(target), 0.016f) != 0xFFFFFFFFu;
        accepted += GetWorldTransforms(target, out.data(), bytes) != -1;
        accepted += KinetUnloadNetwork(target) != -1;
        accepted += ReleaseNetwork(target) != 0;
        accepted += KinetReleaseAll() != -1;
        SetFloatControlParam(target, 1, 0.5f);
        calls += 8;
      }
    });
  }
  for (int frame = 0; frame < 60; ++frame) {
    for (i32 id : live) ASSERT_EQ(EnqueueNetworkUpdate(id, 1.0f / 30), 0u);
    PostUpdateAnimationSystem(0);
    WaitAllWorkerUpdated();
  }
  done = true;
  for (auto& th : threads) th.join();
  FinishWriteCompositeMatrixBuffer();  // flushes the queued refusals
  EXPECT_EQ(accepted.load(), 0) << "of " << calls.load();
  for (i32 id : live) {
    KinetNetwork* network = M().GetNetwork(id);
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->updateCount, 61u) << id;  // the update at creation, then every frame
  }
  EXPECT_EQ(M().GetNetworkDef("Other"), 0u);
  const std::vector<std::string> texts = log.Texts(2);
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) EXPECT_NE(text.find("can onlybe called in mainthread"), std::string::npos) << text;
  EXPECT_EQ(KinetReleaseAll(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, NetworkExportThreads, ::testing::Values(4, 16));

}  // namespace
}  // namespace managertest
