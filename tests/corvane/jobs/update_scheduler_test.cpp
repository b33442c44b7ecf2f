#include "core/scheduler/update_scheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

#include "character/bone_name_database.h"
#include "character/skeleton.h"
#include "character/skeleton_network_binding.h"
#include "character/skeleton_update_jobs.h"
#include "common/base/teardown.h"
#include "core/jobs/worker_slot.h"
#include "plugin/pools/native_pools.h"
#include "export/src/kinet_manager.h"
#include "tests/corvane/jobs/jobs_test_util.h"
#include "tools/assetkit/character/skeleton_writer.h"

extern "C" void WaitAllWorkerUpdated();
extern "C" u32 TestWSQOverflow();

namespace {

using namespace corvane;
using jobstest::Graph;
using jobstest::LogCapture;
using jobstest::Watchdog;

class SchedulerTest : public ::testing::Test {
 protected:
  // The library's unload after each test: the workers, once started, run until it, so the
  // next test's scheduler is made again and starts its workers afresh.
  void TearDown() override {
    UpdateScheduler::SetWorkerHooksForTesting({});
    s.SetFrameBuildHook(nullptr, nullptr);
    base::RunTeardown();
  }
  // The next frames add this graph's jobs to their update group.
  void Inject(Graph* graph) {
    s.SetFrameBuildHook([](void* c, JobGroup& g, FrameBuildRecord&) { static_cast<Graph*>(c)->AddTo(g); }, graph);
  }
  void Frame() {
    s.KickFrameUpdate();
    s.WaitAll();
  }
  // A built skeleton of a few bones with the given update mode, bound to the network.
  Skeleton* NewSkeleton(u32 updateMode, KinetNetwork* network = nullptr) {
    NativeHandle h = GetSkeletonPool().Create();
    Skeleton* sk = GetSkeletonPool().Find(h);
    Build(*sk);
    sk->updateMode = updateMode;
    if (network) BindSkeletonToNetworkRig(sk, network, {});
    return sk;
  }
  void Build(Skeleton& sk) {
    namespace ak = assetkit::character;
    ak::SkeletonMemory& m = memory.emplace_back(ak::MakeSkeletonMemory(
        ak::TreeRig(4), 2, [](const std::string& n) { return GetBoneNameDataBase().GetOrAddId(n.c_str()); }));
    SkeletonInit in;
    in.boneCount = m.boneCount;
    in.nameIds = m.nameIds.data();
    in.bindTransforms = reinterpret_cast<const BoneTransform*>(m.bindTransforms.data());
    in.parents = m.parents.data();
    in.localTransforms = reinterpret_cast<BoneTransform*>(m.localTransforms.data());
    in.localScales = reinterpret_cast<Vector4*>(m.localScales.data());
    in.engineTransforms = reinterpret_cast<BoneTransform*>(m.engineTransforms.data());
    in.modelTransforms = reinterpret_cast<BoneTransform*>(m.modelTransforms.data());
    in.standardBoneIndices = m.standardBoneIndices.data();
    in.parentIndices = m.parentIndices.data();
    in.topOrder = m.topOrder.data();
    in.bindPose = reinterpret_cast<BoneTransform*>(m.bindPose.data());
    sk.Init(in);
  }
  // Whether the skeleton's update job ran since the last look: the update composes bone 1's
  // model transform over the marker left here.
  static bool Updated(Skeleton* sk) {
    const bool ran = sk->modelTransforms[1].position.x != kMarker;
    sk->modelTransforms[1].position.x = kMarker;
    return ran;
  }
  static constexpr f32 kMarker = -12345.0f;

  std::deque<assetkit::character::SkeletonMemory> memory;

  LogCapture log;
  UpdateScheduler& s = GetUpdateScheduler();
};

TEST_F(SchedulerTest, FramesRunEveryJobOnceInDependencyOrderInBothModes) {
  Watchdog dog("frames in both modes");
  s.RestartThread();
  for (u32 mode : {0u, 1u}) {
    ASSERT_TRUE(s.SetJobExecMode(mode));
    std::set<int> slots;
    for (int frame = 0; frame < 60; ++frame) {
      Graph graph(300);
      graph.MakeRandom(frame % 4, 77u * frame + mode);
      Inject(&graph);
      Frame();
      ASSERT_TRUE(graph.AllRanOnceInOrder()) << "mode " << mode << " frame " << frame;
      for (auto& n : graph.nodes) slots.insert(n.slot.load());
    }
    for (int slot : slots) EXPECT_TRUE(slot >= 0 && slot <= 3) << slot;
  }
  EXPECT_EQ(s.FramesPending(), 0);
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(SchedulerTest, QueuedObjectsProduceTheirJobsAndSkeletonsWaitForTheirNetwork) {
  Watchdog dog("queued objects");
  s.RestartThread();
  KinetNetwork shared, alone, notReady;
  shared.ready = alone.ready = 1;
  Skeleton* a = NewSkeleton(kUpdateModeOwnJob | kUpdateModeAnimator, &shared);
  Skeleton* b = NewSkeleton(kUpdateModeOwnJob | kUpdateModeAnimator, &shared);
  Skeleton* idle = NewSkeleton(0, &alone);
  for (Skeleton* sk : {a, b, idle}) Updated(sk);
  a->frameFlags = b->frameFlags = 0xFF;
  struct Seen {
    int skeletonJobs = 0, networkJobs = 0, skeletonsWaitingForNetwork = 0;
  } seen;
  s.SetFrameBuildHook(
      [](void* c, JobGroup& g, FrameBuildRecord& record) {
        auto* seen = static_cast<Seen*>(c);
        seen->skeletonJobs = static_cast<int>(record.skeletonJobs.size());
        seen->networkJobs = static_cast<int>(record.networkJobs.size());
        for (auto& e : record.skeletonJobs) {
          Job* job = JobSystem::GetJob(g, static_cast<i32>(e.value));
          u32* networkJob = record.networkJobs.Find(e.key->network);
          if (networkJob && job->prerequisites.size() == 1 && job->prerequisites[0] == static_cast<i32>(*networkJob))
            ++seen->skeletonsWaitingForNetwork;
        }
      },
      &seen);
  s.EnqueueSkeleton(a, 0.016f);
  s.EnqueueSkeleton(b, 0.016f);
  s.EnqueueSkeleton(idle, 0.016f);
  s.EnqueueNetwork(&shared, 0.016f);
  s.EnqueueNetwork(&alone, 0.f);
  s.EnqueueNetwork(&notReady, 0.016f);
  Frame();
  EXPECT_EQ(seen.skeletonJobs, 2);
  EXPECT_EQ(seen.networkJobs, 2);
  EXPECT_EQ(seen.skeletonsWaitingForNetwork, 2);
  EXPECT_TRUE(Updated(a));
  EXPECT_TRUE(Updated(b));
  EXPECT_FALSE(Updated(idle));
  EXPECT_EQ(shared.updateCount, 1u);  // one job per network, however many skeletons share it
  EXPECT_EQ(alone.updateCount, 1u);
  EXPECT_EQ(notReady.updateCount, 0u);
  EXPECT_EQ(a->frameFlags, 0);  // per-frame flags reset by the build
  EXPECT_EQ(s.QueuedSkeletonCount(), 0u);
  EXPECT_EQ(s.QueuedNetworkCount(), 0u);
}

TEST_F(SchedulerTest, EnqueueKeepsTheFirstTimeStepAndWaitAllEmptiesTheQueues) {
  Skeleton* sk = NewSkeleton(kUpdateModeOwnJob);
  Updated(sk);
  s.EnqueueSkeleton(sk, 0.5f);
  s.EnqueueSkeleton(sk, 0.25f);
  EXPECT_EQ(s.QueuedSkeletonDt(sk), 0.5f);
  EXPECT_EQ(s.QueuedSkeletonCount(), 1u);
  s.DequeueSkeleton(sk);
  EXPECT_LT(s.QueuedSkeletonDt(sk), 0.f);
  s.EnqueueSkeleton(sk, 0.25f);
  // Before RestartThread a post starts nothing and the wait returns at once.
  s.PostUpdate(0);
  EXPECT_EQ(s.FramesPending(), 0);
  s.WaitAll();
  EXPECT_EQ(s.QueuedSkeletonCount(), 0u);
  EXPECT_FALSE(Updated(sk));
}

// A skeleton released while it is queued must not reach the next frame build.
TEST_F(SchedulerTest, ReleasedSkeletonLeavesTheQueue) {
  Watchdog dog("released skeleton");
  s.RestartThread();
  NativeHandle h = GetSkeletonPool().Create();
  Skeleton* gone = GetSkeletonPool().Find(h);
  Build(*gone);
  Skeleton* kept = NewSkeleton(kUpdateModeOwnJob);
  Updated(kept);
  s.EnqueueSkeleton(gone, 0.016f);
  s.EnqueueSkeleton(kept, 0.016f);
  ASSERT_TRUE(GetSkeletonPool().Release(h));
  EXPECT_EQ(s.QueuedSkeletonCount(), 1u);
  EXPECT_LT(s.QueuedSkeletonDt(gone), 0.f);
  Frame();
  EXPECT_TRUE(Updated(kept));
}

TEST_F(SchedulerTest, ASkeletonWithoutUpdateModeOneGetsNoNetworkJob) {
  Watchdog dog("update mode gate");
  KinetNetwork network;
  network.ready = 1;
  Skeleton* sk = NewSkeleton(kUpdateModeOwnJob, &network);
  Updated(sk);
  s.UpdateSkeletonNow(sk, 0.016f);
  EXPECT_TRUE(Updated(sk));
  EXPECT_EQ(network.updateCount, 0u);
}

TEST_F(SchedulerTest, UpdateSkeletonNowBeforeRestartThreadRunsOnTheCallingThread) {
  Watchdog dog("update skeleton now without workers");
  KinetNetwork network;
  network.ready = 1;
  Skeleton* sk = NewSkeleton(kUpdateModeOwnJob | kUpdateModeAnimator, &network);
  Updated(sk);
  s.UpdateSkeletonNow(sk, 0.016f);
  EXPECT_TRUE(Updated(sk));
  EXPECT_EQ(network.updateCount, 1u);
  EXPECT_EQ(s.PendingJobs(), 0);
  // And with the workers running.
  s.RestartThread();
  s.UpdateSkeletonNow(sk, 0.016f);
  EXPECT_TRUE(Updated(sk));
  EXPECT_EQ(network.updateCount, 2u);
  EXPECT_TRUE(log.Texts().empty());
}

// Groups put on the ready stack while no worker runs, and run by the waiting main thread, leave
// the workers' pending count as they found it.
TEST_F(SchedulerTest, GroupsStartedWithoutWorkersKeepThePendingCountBalanced) {
  Watchdog dog("ready stack without workers");
  JobSystem& jobs = s.Jobs();
  auto startGroup = [&](Graph& graph, JobGroupHandle* h) {
    *h = jobs.CreateGroup();
    JobGroup* g = jobs.GetGroup(*h);
    ASSERT_NE(g, nullptr);
    graph.AddTo(*g);
    JobSystem::BuildGroup(*g);
    s.StartOnReadyStack(*g);
  };
  for (u32 mode : {0u, 1u}) {
    ASSERT_TRUE(s.SetJobExecMode(mode));
    for (int n : {1, 2, 9}) {
      Graph graph(n);
      for (int i = 1; i < n; ++i) graph.Edge(i, i - 1);
      JobGroupHandle h;
      startGroup(graph, &h);
      s.WaitGroup(h);
      EXPECT_TRUE(graph.AllRanOnceInOrder()) << "mode " << mode << ", " << n << " jobs";
      EXPECT_EQ(s.PendingJobs(), 0) << "mode " << mode << ", " << n << " jobs";
    }
  }
  ASSERT_TRUE(s.SetJobExecMode(0));
  // Workers started afterwards find the count as it was: they run a frame and go back to sleep.
  s.RestartThread();
  Graph frame(50);
  frame.MakeRandom(1, 5u);
  Inject(&frame);
  Frame();
  EXPECT_TRUE(frame.AllRanOnceInOrder());
  // The workers' own count is back to zero: they go back to sleep.
  for (int i = 0; i < 2000 && (s.PendingJobs() != 0 || s.ActiveWorkers() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(s.PendingJobs(), 0);
  EXPECT_EQ(s.ActiveWorkers(), 0);
  EXPECT_TRUE(log.Texts().empty());
}

// A one-job group that the main thread starts and waits for runs from the main thread's own
// single-job slot, beside the shared stack: alone, with more groups started behind it (which
// take the stack), and with the workers running frames between the updates.
TEST_F(SchedulerTest, OneJobGroupsRunFromTheMainThreadsOwnSlot) {
  Watchdog dog("one-job groups on the main thread's own slot", 30);
  JobSystem& jobs = s.Jobs();
  auto start = [&](Graph& graph) {
    const JobGroupHandle h = jobs.CreateGroup();
    JobGroup* g = jobs.GetGroup(h);
    EXPECT_NE(g, nullptr);
    if (!g) return h;
    graph.AddTo(*g);
    JobSystem::BuildGroup(*g);
    s.StartOnReadyStack(*g);
    return h;
  };
  for (u32 mode : {0u, 1u}) {
    ASSERT_TRUE(s.SetJobExecMode(mode));
    for (int round = 0; round < 3; ++round) {
      Graph one(1), two(1), chain(3);
      chain.Edge(1, 0);
      chain.Edge(2, 1);
      const JobGroupHandle a = start(one);    // the own slot
      const JobGroupHandle b = start(two);    // the slot is taken: the shared stack
      const JobGroupHandle c = start(chain);  // more than one job: the shared stack
      // Waits in any order run every group, each job once and on the main thread.
      if (round == 0) {
        s.WaitGroup(c), s.WaitGroup(b), s.WaitGroup(a);
      } else if (round == 1) {
        s.WaitGroup(a), s.WaitGroup(b), s.WaitGroup(c);
      } else {
        s.WaitGroup(b), s.WaitGroup(a), s.WaitGroup(c);
      }
      for (Graph* g : {&one, &two, &chain}) {
        EXPECT_TRUE(g->AllRanOnceInOrder()) << "mode " << mode << " round " << round;
        for (auto& n : g->nodes) EXPECT_EQ(n.slot.load(), kMainThreadSlot);
      }
      for (JobGroupHandle h : {a, b, c}) EXPECT_EQ(jobs.GetGroup(h), nullptr) << "a waited group is released";
      EXPECT_EQ(s.PendingJobs(), 0);
    }
  }
  ASSERT_TRUE(s.SetJobExecMode(0));
  // A group released without a wait leaves nothing runnable in the slot: the group made next
  // around the same node runs its job once, when it is started, and not while another group is
  // waited for.
  {
    Graph lost(1), next(1), other(1);
    jobs.ReleaseGroup(start(lost));
    const JobGroupHandle n = jobs.CreateGroup();
    JobGroup* g = jobs.GetGroup(n);
    ASSERT_NE(g, nullptr);
    next.AddTo(*g);
    JobSystem::BuildGroup(*g);
    s.WaitGroup(start(other));
    EXPECT_TRUE(other.AllRanOnceInOrder());
    EXPECT_EQ(next.nodes[0].runs.load(), 0);
    EXPECT_EQ(lost.nodes[0].runs.load(), 0);
    s.StartOnReadyStack(*g);
    s.WaitGroup(n);
    EXPECT_TRUE(next.AllRanOnceInOrder());
    EXPECT_EQ(lost.nodes[0].runs.load(), 0);
    EXPECT_EQ(s.PendingJobs(), 0);
  }
  // With the workers running, a skeleton updated at once is a one-job group the main thread runs
  // itself, between frames of many jobs on every slot.
  s.RestartThread();
  Skeleton* sk = NewSkeleton(kUpdateModeOwnJob);
  Graph frame(60);
  frame.MakeRandom(2, 7u);
  Inject(&frame);
  Updated(sk);
  for (int round = 0; round < 200; ++round) {
    frame.ResetRuns();
    s.KickFrameUpdate();
    s.UpdateSkeletonNow(sk, 0.016f);  // waits for the frame first
    ASSERT_TRUE(Updated(sk)) << round;
    ASSERT_TRUE(frame.AllRanOnceInOrder()) << round;
    s.WaitAll();
  }
  EXPECT_EQ(s.FramesPending(), 0);
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(SchedulerTest, ModeAboveOneIsRefusedAndKeepsTheMode) {
  ASSERT_TRUE(s.SetJobExecMode(1));
  EXPECT_FALSE(s.SetJobExecMode(2));
  EXPECT_EQ(s.JobExecMode(), 1u);
  EXPECT_EQ(TestWSQOverflow(), 0u);
}

TEST_F(SchedulerTest, WorkersAreNamedAndASecondRestartStartsNoMoreThreads) {
  Watchdog dog("restart");
  s.RestartThread();
  std::vector<u32> ids;
  for (i32 slot = 0; slot < 3; ++slot) {
    while (s.SlotThreadId(slot) == 0) os::YieldThread();
    ids.push_back(s.SlotThreadId(slot));
  }
  s.RestartThread();
  for (i32 slot = 0; slot < 3; ++slot) EXPECT_EQ(s.SlotThreadId(slot), ids[slot]);
  EXPECT_EQ(s.SlotThreadId(3), os::CurrentThreadId());
  EXPECT_EQ(GetWorkerIndex(), 3);

  static std::atomic<int> wrongName{0}, onWorker{0};
  Graph graph(200);
  graph.extra = [](Graph&, int, i32 slot) {
    if (slot == 3) return;
    onWorker.fetch_add(1);
    if (os::CurrentThreadName() != "KzAnimation" || GetWorkerIndex() != slot) wrongName.fetch_add(1);
  };
  Inject(&graph);
  for (int i = 0; i < 5; ++i) {
    graph.ResetRuns();
    Frame();
  }
  EXPECT_GT(onWorker.load(), 0);
  EXPECT_EQ(wrongName.load(), 0);
}

// A worker that has decided to sleep and not yet waited must not miss the wake of a push.
TEST_F(SchedulerTest, StressLostWakeUpWhileWorkersFallAsleep) {
  Watchdog dog("lost wake-up");
  static std::atomic<int> armed{0}, held{0};
  static std::atomic<bool> release{false};
  UpdateScheduler::WorkerHooks hooks;
  hooks.beforeSleep = [](i32) {
    if (!armed.load()) return;
    held.fetch_add(1);
    while (!release.load()) std::this_thread::yield();
    held.fetch_sub(1);
  };
  UpdateScheduler::SetWorkerHooksForTesting(hooks);
  s.RestartThread();
  Graph graph(50);
  graph.MakeRandom(2, 5);
  Inject(&graph);
  int forced = 0;
  for (int round = 0; round < 40; ++round) {
    graph.ResetRuns();
    release = false;
    armed = 1;
    // Idle workers woken without work stop between deciding to sleep again and waiting.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (held.load() < 3 && std::chrono::steady_clock::now() < until) {
      s.WakeWorkersForTesting(3);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    forced += held.load() == 3;
    armed = 0;
    // The push and its wake land while the workers are in that window.
    s.KickFrameUpdate();
    release = true;
    s.WaitAll();
    ASSERT_TRUE(graph.AllRanOnceInOrder()) << round;
  }
  EXPECT_GE(forced, 10);
}

// Groups pushed while workers really sleep, after idle gaps of varying length.
TEST_F(SchedulerTest, StressKicksAfterIdleGaps) {
  Watchdog dog("idle gaps");
  s.RestartThread();
  Graph graph(20);
  graph.MakeRandom(2, 9);
  Inject(&graph);
  for (int frame = 0; frame < 300; ++frame) {
    graph.ResetRuns();
    if (frame % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(frame % 200));
    if (frame % 50 == 0) s.SetJobExecMode(static_cast<u32>(frame / 50 % 2));
    Frame();
    ASSERT_TRUE(graph.AllRanOnceInOrder()) << frame;
  }
}

TEST_F(SchedulerTest, LateAndRepeatedKicks) {
  Watchdog dog("late kicks");
  static std::atomic<int> takes{0};
  UpdateScheduler::WorkerHooks hooks;
  // Workers come late to each group, so the main thread starts waiting first.
  hooks.beforeTakeGroup = [](i32) {
    takes.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  };
  UpdateScheduler::SetWorkerHooksForTesting(hooks);
  s.RestartThread();
  Graph graph(100);
  graph.MakeRandom(3, 11);
  Inject(&graph);

  // Deferred: nothing until the engine's frame callback kicks, once.
  s.PostUpdate(1);
  EXPECT_EQ(s.FramesPending(), 0);
  s.KickDeferredFrameUpdate();
  s.KickDeferredFrameUpdate();
  EXPECT_EQ(s.FramesPending(), 1);
  s.WaitAll();
  EXPECT_TRUE(graph.AllRanOnceInOrder());

  // A wait before the late kick returns at once; the kick then runs its own frame.
  graph.ResetRuns();
  s.PostUpdate(1);
  s.WaitAll();
  EXPECT_EQ(graph.nodes[0].runs.load(), 0);
  s.KickDeferredFrameUpdate();
  s.WaitAll();
  EXPECT_TRUE(graph.AllRanOnceInOrder());

  // A kick of a frame that was not closed closes it first.
  for (int i = 0; i < 20; ++i) {
    graph.ResetRuns();
    s.KickFrameUpdate();
    EXPECT_EQ(s.FramesPending(), 1);
    ASSERT_EQ(graph.clock.load() <= 100u, true);
    s.KickFrameUpdate();  // the first frame's jobs ran once, the second's are queued
    EXPECT_EQ(s.FramesPending(), 1);
    s.WaitAll();
    for (auto& n : graph.nodes) ASSERT_EQ(n.runs.load(), 2);
    ASSERT_EQ(graph.violations.load(), 0);
  }
  EXPECT_GT(takes.load(), 0);
}

TEST_F(SchedulerTest, NestedWaitsWhileAFrameIsInFlight) {
  Watchdog dog("nested waits");
  s.RestartThread();
  static std::atomic<int> syncsOnWorkers{0};
  Graph graph(200);
  graph.MakeRandom(2, 3);
  // A job that synchronises from a worker must not wait for its own frame.
  graph.extra = [](Graph&, int index, i32 slot) {
    if (index % 50 == 0 && slot != 3) {
      UpdateScheduler::SyncWithWorkers();
      syncsOnWorkers.fetch_add(1);
    }
  };
  Inject(&graph);
  KinetNetwork network;
  network.ready = 1;
  Skeleton* sk = NewSkeleton(kUpdateModeOwnJob | kUpdateModeAnimator, &network);
  Updated(sk);
  int updates = 0;
  for (int i = 0; i < 30; ++i) {
    graph.ResetRuns();
    s.KickFrameUpdate();
    switch (i % 3) {
      case 0: s.EnqueueSkeleton(sk, 0.1f); break;           // waits for the frame
      case 1: s.UpdateSkeletonNow(sk, 0.1f); break;         // waits, then its own group
      case 2: UpdateScheduler::SyncWithWorkers(); break;
    }
    ASSERT_TRUE(graph.AllRanOnceInOrder()) << i;
    s.WaitAll();
    updates += Updated(sk);
  }
  EXPECT_EQ(updates, 10);
  EXPECT_EQ(network.updateCount, 10u);
  EXPECT_GT(syncsOnWorkers.load(), 0);
}

// Workers are held inside their jobs; the waiting main thread runs the rest of the frame.
TEST_F(SchedulerTest, MainThreadCarriesTheFrameWhileWorkersAreHeld) {
  Watchdog dog("main thread helping");
  s.RestartThread();
  static std::atomic<int> started{0}, onMain{0};
  static std::atomic<bool> release{false};
  constexpr int kJobs = 60;
  Graph graph(kJobs);
  graph.extra = [](Graph&, int, i32 slot) {
    if (slot == 3) onMain.fetch_add(1);
    if (started.fetch_add(1) + 1 == kJobs) release = true;
    if (slot != 3)
      while (!release.load()) std::this_thread::yield();
  };
  Inject(&graph);
  for (u32 mode : {0u, 1u}) {
    s.SetJobExecMode(mode);
    for (int round = 0; round < 5; ++round) {
      graph.ResetRuns();
      started = 0;
      onMain = 0;
      release = false;
      Frame();
      ASSERT_TRUE(graph.AllRanOnceInOrder());
      // At most one job per worker was held; the main thread ran the others.
      EXPECT_GE(onMain.load(), kJobs - 3) << "mode " << mode;
    }
  }
}

TEST_F(SchedulerTest, WaitAllWorkerUpdatedOffTheMainThreadReturnsWithoutWaiting) {
  Watchdog dog("off-thread wait");
  s.RestartThread();
  static std::atomic<bool> release{false};
  Graph graph(1);
  graph.extra = [](Graph&, int, i32) {
    while (!release.load()) std::this_thread::yield();
  };
  Inject(&graph);
  s.KickFrameUpdate();
  std::thread other([] { WaitAllWorkerUpdated(); });
  other.join();
  EXPECT_EQ(s.FramesPending(), 1);
  release = true;
  WaitAllWorkerUpdated();
  EXPECT_EQ(s.FramesPending(), 0);
  EXPECT_TRUE(graph.AllRanOnceInOrder());
}

}  // namespace

namespace {

// A job that the helping main thread runs may synchronise with the workers (an object made
// or released from inside a job); it must not wait for the frame it is itself part of.
TEST_F(SchedulerTest, StressSyncFromAJobTheMainThreadRuns) {
  Watchdog dog("sync inside a main-thread job", 20);
  s.RestartThread();
  static std::atomic<int> started{0}, syncsOnMain{0};
  static std::atomic<bool> release{false};
  constexpr int kJobs = 40;
  Graph graph(kJobs);
  graph.extra = [](Graph&, int, i32 slot) {
    if (started.fetch_add(1) + 1 == kJobs) release = true;
    if (slot == 3) {
      UpdateScheduler::SyncWithWorkers();
      syncsOnMain.fetch_add(1);
    } else {
      // Workers stay in their first job, so the main thread runs the others.
      while (!release.load()) std::this_thread::yield();
    }
  };
  Inject(&graph);
  for (u32 mode : {0u, 1u}) {
    ASSERT_TRUE(s.SetJobExecMode(mode));
    for (int round = 0; round < 5; ++round) {
      graph.ResetRuns();
      started = 0;
      release = false;
      Frame();
      ASSERT_TRUE(graph.AllRanOnceInOrder()) << "mode " << mode;
    }
  }
  EXPECT_GT(syncsOnMain.load(), 0);
  EXPECT_EQ(s.FramesPending(), 0);
}

// When the frame's second group cannot be made (every frame tag taken), the kick gives the
// first one back instead of leaving it unbuilt for the wait to spin on.
TEST_F(SchedulerTest, KickWithoutTagsForBothGroupsStartsNothingAndDoesNotHang) {
  Watchdog dog("kick without frame tags", 20);
  s.RestartThread();
  std::vector<u32> tags;
  for (u32 t; (t = TaggedFrameAllocator::CreateTag(1)) != kNoFrameTag;) tags.push_back(t);
  ASSERT_FALSE(tags.empty());
  TaggedFrameAllocator::ReleaseTag(tags.back());  // one tag left: the update group takes it
  tags.pop_back();
  Graph graph(10);
  Inject(&graph);
  s.KickFrameUpdate();
  s.WaitAll();
  EXPECT_EQ(graph.nodes[0].runs.load(), 0);
  EXPECT_EQ(s.FramesPending(), 0);
  EXPECT_GT(log.Count("JobSystem Error! invalid id!"), 0u);
  for (u32 t : tags) TaggedFrameAllocator::ReleaseTag(t);
  // With tags back the frames run again.
  for (int i = 0; i < 3; ++i) {
    graph.ResetRuns();
    Frame();
    ASSERT_TRUE(graph.AllRanOnceInOrder());
  }
}

// A thread other than the main thread that synchronises (an off-thread create, which is
// logged and carried out) waits for the frame but leaves its groups to the main thread: two
// releases of one group would put its id twice into the free ring.
TEST_F(SchedulerTest, StressOffThreadSyncWhileTheMainThreadWaits) {
  Watchdog dog("off-thread sync", 60);
  s.RestartThread();
  Graph graph(30);
  graph.MakeRandom(2, 21);
  Inject(&graph);
  std::atomic<bool> done{false};
  std::atomic<int> syncs{0};
  std::thread other([&] {
    while (!done.load()) {
      UpdateScheduler::SyncWithWorkers();
      syncs.fetch_add(1);
    }
  });
  for (int frame = 0; frame < 400; ++frame) {
    graph.ResetRuns();
    Frame();
    ASSERT_TRUE(graph.AllRanOnceInOrder()) << frame;
    // Every group is back in the pool, each id once.
    ASSERT_EQ(s.Jobs().FreeGroupIds(), s.Jobs().GroupCount()) << frame;
  }
  done = true;
  other.join();
  EXPECT_GT(syncs.load(), 0);
  EXPECT_LE(s.Jobs().GroupCount(), 4u);
}

// The unload clean-up stops the workers in the middle of a frame: the frame is finished
// first, so no group is left in the queue for a later wait to spin on.
TEST_F(SchedulerTest, ShutdownDuringAFrameFinishesTheFrame) {
  Watchdog dog("shutdown during a frame", 20);
  s.RestartThread();
  Graph graph(50);
  graph.MakeRandom(2, 4);
  s.SetFrameBuildHook(
      [](void* c, JobGroup& g, FrameBuildRecord&) {
        // The frame build is still going when the clean-up starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        static_cast<Graph*>(c)->AddTo(g);
      },
      &graph);
  s.KickFrameUpdate();
  ShutdownUpdateScheduler();
  s.WaitAll();
  EXPECT_TRUE(graph.AllRanOnceInOrder());
  EXPECT_EQ(s.FramesPending(), 0);
}

}  // namespace
