#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fennick/foundation/task/manager/taskmanager.h"
#include "fennick/foundation/task/refreshtokentask.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

constexpr auto kWait = std::chrono::seconds(20);  // bound on waits; never reached when right

std::atomic<i64> gNow{1000000};
i64 FakeNow() { return gNow.load(); }

struct Probe {
  std::mutex mutex;
  std::condition_variable cv;
  int runs = 0;
  std::vector<i64> runTimes;
  bool deleted = false;
  bool WaitRuns(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kWait, [&] { return runs >= n; });
  }
};

class CountingTask : public ORSKTask {
 public:
  CountingTask(Probe* probe, std::string name, u32 period) : probe_(probe), name_(std::move(name)), period_(period) {}
  ~CountingTask() override {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    probe_->deleted = true;
  }
  void DoTask() override {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    ++probe_->runs;
    probe_->runTimes.push_back(TaskNowSeconds());
    probe_->cv.notify_all();
  }
  std::string GetName() override { return name_; }
  u32 GetPeriod() override { return period_; }

 private:
  Probe* probe_;
  std::string name_;
  u32 period_;
};

class FennickTasks : public FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    gNow = 1000000;
    SetTaskClockForTesting(&FakeNow);
  }
  void TearDown() override {
    ShutdownTaskManager();
    EXPECT_EQ(ORSKThreadTimer::LiveThreadsForTesting(), 0);
    SetTaskClockForTesting(nullptr);
  }
  // Tasks report to probes that outlive the manager's shutdown in TearDown.
  Probe probe_;
  Probe second_;
};

TEST_F(FennickTasks, A240SecondTaskRunsOnEveryFourthTick) {
  ORSKTaskManager* manager = ORSKTaskManager::GetInstance();
  Probe& probe = probe_;
  manager->AddTask(new CountingTask(&probe, "refreshTokenTask", 240));
  std::vector<int> ranAt;
  for (int tick = 1; tick <= 12; ++tick) {
    gNow = 1000000 + 60 * tick;
    int before = probe.runs;
    manager->RunLoop();
    if (probe.runs > before) ranAt.push_back(tick);
  }
  EXPECT_EQ(ranAt, (std::vector<int>{4, 8, 12}));
}

TEST_F(FennickTasks, SameNameReplacesAndRestartsTheWait) {
  ORSKTaskManager* manager = ORSKTaskManager::GetInstance();
  Probe& first = probe_;
  Probe& second = second_;
  manager->AddTask(new CountingTask(&first, "t", 240));
  gNow = 1000000 + 180;
  manager->AddTask(new CountingTask(&second, "t", 240));
  EXPECT_TRUE(first.deleted);
  EXPECT_TRUE(LogContains("same name task,delete old task"));
  for (int tick = 4; tick <= 7; ++tick) {
    gNow = 1000000 + 60 * tick;
    manager->RunLoop();
    EXPECT_EQ(second.runs, tick == 7 ? 1 : 0) << tick;
  }
  EXPECT_EQ(first.runs, 0);
  manager->RemoveTask("t");
  EXPECT_TRUE(second.deleted);
  EXPECT_TRUE(LogContains("remove task success :t"));
}

TEST_F(FennickTasks, RefusalsAndMissingNamesOnlyLog) {
  ORSKTaskManager* manager = ORSKTaskManager::GetInstance();
  manager->AddTask(nullptr);
  Probe& probe = probe_;
  auto* unnamed = new CountingTask(&probe, "", 1);
  manager->AddTask(unnamed);
  delete unnamed;  // not taken
  manager->RemoveTask("");
  manager->RemoveTask("absent");
  manager->StopTimer();
  EXPECT_TRUE(LogContains("add task is null"));
  EXPECT_TRUE(LogContains("add task name is empty"));
  EXPECT_TRUE(LogContains("remove task name is null"));
  EXPECT_TRUE(LogContains("no find this task :absent"));
  EXPECT_TRUE(LogContains("task manager timer is empty"));
  EXPECT_FALSE(manager->HasTimer());
}

TEST_F(FennickTasks, StartOnARunningTimerReturnsMinusOne) {
  Probe& probe = probe_;
  auto* timer = new ORSKThreadTimer(
      0.005, [](void* context, ORSKThreadTimer*) { static_cast<Probe*>(context)->runs += 0; }, &probe);
  EXPECT_EQ(timer->start(), 0);
  EXPECT_EQ(timer->start(), -1);
  EXPECT_TRUE(LogContains("timer is running,this call will return"));
  timer->stop();  // its thread deletes it
  ORSKThreadTimer::WaitForAllThreads();
  EXPECT_TRUE(LogContains("timer runloop end"));
}

TEST_F(FennickTasks, TimerThreadRunsTasksAndStopThenStartIgnoresTheOldTimer) {
  ORSKTaskManager* manager = ORSKTaskManager::GetInstance();
  manager->SetTimerPeriodForTesting(0.002);
  Probe& probe = probe_;
  manager->AddTask(new CountingTask(&probe, "every", 0));
  manager->Change("onResume");  // starts the timer
  EXPECT_TRUE(manager->HasTimer());
  ASSERT_TRUE(probe.WaitRuns(3));
  manager->StartTimer();  // a second start of the same timer changes nothing
  EXPECT_TRUE(LogContains("timer is running,this call will return"));
  manager->Change("onPause");  // stops it
  EXPECT_FALSE(manager->HasTimer());
  ORSKThreadTimer::WaitForAllThreads();
  // A callback from a timer that is no longer the manager's does nothing.
  ORSKThreadTimer stale(60.0, nullptr, nullptr);
  int runs = probe.runs;
  ORSKTaskManager::onTaskTimer(manager, &stale);
  ORSKTaskManager::onTaskTimer(nullptr, &stale);
  EXPECT_EQ(probe.runs, runs);
  EXPECT_TRUE(LogContains("this timer is stop, it do nothing"));
  EXPECT_TRUE(LogContains("context is empty!"));
  manager->StartTimer();
  EXPECT_TRUE(LogContains("will create a ThreadTimer"));
  ASSERT_TRUE(probe.WaitRuns(runs + 2));
}

TEST_F(FennickTasks, ManyStartStopCyclesLeaveNoTimerBehind) {
  ORSKTaskManager* manager = ORSKTaskManager::GetInstance();
  manager->SetTimerPeriodForTesting(0.001);
  for (int i = 0; i < 50; ++i) {
    manager->StartTimer();
    if (i % 3 == 0) std::this_thread::yield();
    manager->StopTimer();
  }
  ORSKThreadTimer::WaitForAllThreads();
  EXPECT_EQ(ORSKThreadTimer::LiveThreadsForTesting(), 0);
  EXPECT_FALSE(manager->HasTimer());
}

TEST_F(FennickTasks, ATimerThatCannotStartIsDroppedAndTheNextStartTriesAgain) {
  ORSKTaskManager* manager = ORSKTaskManager::GetInstance();
  manager->SetTimerPeriodForTesting(0.002);
  ORSKThreadTimer::SetFailStartForTesting(true);
  manager->StartTimer();
  EXPECT_FALSE(manager->HasTimer());
  EXPECT_TRUE(LogContains("task manager timer start fail:"));
  ORSKThreadTimer::SetFailStartForTesting(false);
  Probe& probe = probe_;
  manager->AddTask(new CountingTask(&probe, "every", 0));
  manager->StartTimer();
  EXPECT_TRUE(manager->HasTimer());
  ASSERT_TRUE(probe.WaitRuns(1));
}

class BlockingTask : public ORSKTask {
 public:
  BlockingTask(std::atomic<bool>* entered, std::atomic<bool>* release, std::atomic<bool>* alive)
      : entered_(entered), release_(release), alive_(alive) {
    alive_->store(true);
  }
  ~BlockingTask() override { alive_->store(false); }
  void DoTask() override {
    entered_->store(true);
    for (int i = 0; i < 20000 && !release_->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stillAliveAtEnd = alive_->load();
  }
  std::string GetName() override { return "refreshTokenTask"; }
  u32 GetPeriod() override { return 0; }
  bool stillAliveAtEnd = false;

 private:
  std::atomic<bool>* entered_;
  std::atomic<bool>* release_;
  std::atomic<bool>* alive_;
};

TEST_F(FennickTasks, AddingARunningTasksNameWaitsForItsDoTask) {
  ORSKTaskManager* manager = ORSKTaskManager::GetInstance();
  std::atomic<bool> entered{false}, release{false}, firstAlive{false}, secondAlive{false};
  auto* first = new BlockingTask(&entered, &release, &firstAlive);
  manager->AddTask(first);
  std::thread runner([&] { manager->RunLoop(); });
  for (int i = 0; i < 20000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(entered.load());
  std::atomic<bool> added{false};
  std::thread adder([&] {
    manager->AddTask(new BlockingTask(&entered, &release, &secondAlive));
    added.store(true);
  });
  // The adder is now blocked on the task mutex; give it a moment to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added.load());
  EXPECT_TRUE(firstAlive.load());
  release.store(true);
  runner.join();
  adder.join();
  EXPECT_TRUE(added.load());
  EXPECT_FALSE(firstAlive.load());
  EXPECT_TRUE(secondAlive.load());
}

struct RefreshCase {
  const char* name;
  bool bound;
  bool found;
  i32 retCode;
  const char* channel;
  const char* channelInfo;
  i64 expiresIn;
  bool refreshed;
  const char* line;
};

TEST_F(FennickTasks, RefreshThresholdsTable) {
  const RefreshCase cases[] = {
      {"Pyxo at 540", true, true, 0, "Pyxo", "info", 540, true, "Start to refresh token"},
      {"Pyxo at 541", true, true, 0, "Pyxo", "info", 541, false, "No need to refresh"},
      {"Chirrup at 60", true, true, 0, "Chirrup", "info", 60, true, "Start to refresh token"},
      {"Chirrup at 61", true, true, 0, "Chirrup", "info", 61, false, "No need to refresh"},
      {"Steam at 300", true, true, 0, "Steam", "info", 300, true, "Start to refresh token"},
      {"other at 301", true, true, 0, "pyxo", "info", 301, false, "No need to refresh"},
      {"expired", true, true, 0, "Pyxo", "info", -10, true, "Start to refresh token"},
      {"bad retCode", true, true, 3, "Pyxo", "info", 0, false, "invalid login ret"},
      {"empty channelInfo", true, true, 0, "Pyxo", "", 0, false, "invalid login ret"},
      {"no stored result", true, false, 0, "Pyxo", "info", 0, false, "fail to getLoginRet"},
      {"unbound", false, true, 0, "Pyxo", "info", 0, false, "fail to getLoginRet"},
  };
  for (const auto& c : cases) {
    int refreshes = 0;
    RefreshLoginState state;
    state.retCode = c.retCode;
    state.channel = c.channel;
    state.channelInfo = c.channelInfo;
    state.tokenExpire = gNow.load() + c.expiresIn;
    if (c.bound) {
      BindRefreshTokenHooks({[&](RefreshLoginState& out) {
                               out = state;
                               return c.found;
                             },
                             [&](const RefreshLoginState& in) {
                               EXPECT_EQ(in.channel, c.channel);
                               ++refreshes;
                             }});
    } else {
      BindRefreshTokenHooks({});
    }
    size_t before = CountMessages(c.line);
    ORSKRefreshTokenTask task;
    task.DoTask();
    EXPECT_EQ(refreshes, c.refreshed ? 1 : 0) << c.name;
    EXPECT_EQ(CountMessages(c.line), before + 1) << c.name;
  }
  ORSKRefreshTokenTask task;
  EXPECT_EQ(task.GetName(), "refreshTokenTask");
  EXPECT_EQ(task.GetPeriod(), 240u);
  BindRefreshTokenHooks({});
}

}  // namespace
