// Corvane's job system and update scheduler. Fake jobs can only be injected inside the
// library, so the first half drives the internal core library linked into the host; the second
// half loads libCorvane and drives the scheduler through its exports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/jobs/job_system.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/thread.h"
#include "tools/host/host.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// A frame's fake jobs: each records that it ran, and whether its prerequisites had finished.
struct FakeFrame {
  // The atomics are there because jobs may run on several threads. They also make a Node
  // impossible to copy or move, so the vector has to be built at its final size and can't grow
  // later.
  struct Node {
    std::vector<int> prerequisites;
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
  };
  struct Arg {
    FakeFrame* frame;
    int index;
  };
  // Builds a repeatable random graph. Each node after the first draws zero to two prerequisites
  // with rng() % i, so node 5 can depend only on nodes 0 to 4. Edges always point to lower
  // indices, which rules out cycles that would never finish. The same prerequisite can be drawn
  // twice: two draws for node 1 both give node 0.
  explicit FakeFrame(int n, unsigned seed) : nodes(n) {
    std::mt19937 rng(seed);
    for (int i = 1; i < n; ++i)
      for (int e = static_cast<int>(rng() % 3); e > 0; --e) nodes[i].prerequisites.push_back(static_cast<int>(rng() % i));
  }
  // The body of every fake job. The done flag is stored last with release order and read with
  // acquire order, so a job that sees a prerequisite as done also sees its finished work. A
  // prerequisite not yet done is only counted, and the job still completes, so a scheduling error
  // shows up in the result instead of as a hang.
  static void Run(void* argument, i32) {
    auto* a = static_cast<Arg*>(argument);
    Node& n = a->frame->nodes[a->index];
    for (int p : n.prerequisites)
      if (!a->frame->nodes[p].done.load(std::memory_order_acquire)) a->frame->outOfOrder.fetch_add(1);
    n.runs.fetch_add(1);
    n.done.store(true, std::memory_order_release);
  }
  // The frame-build hook; context is the FakeFrame registered with it. All jobs are created in a
  // first pass because a dependency needs the ids of both its ends.
  static void AddJobs(void* context, JobGroup& g, FrameBuildRecord&) {
    auto* f = static_cast<FakeFrame*>(context);
    std::vector<i32> ids(f->nodes.size());
    for (size_t i = 0; i < f->nodes.size(); ++i) {
      ids[i] = JobSystem::CreateJob(g);
      Job* job = JobSystem::GetJob(g, ids[i]);
      // Taken from the group's allocator because a local variable would be gone once this hook
      // returns, while the job still reads the argument when it runs.
      auto* arg = static_cast<Arg*>(JobSystem::Allocate(g, sizeof(Arg)));
      *arg = {f, static_cast<int>(i)};
      job->function = &Run;
      job->argument = arg;
    }
    // The waiting job comes first and its prerequisite second. Swapping them would reverse the
    // graph and make Run count jobs as out of order.
    for (size_t i = 0; i < f->nodes.size(); ++i)
      for (int p : f->nodes[i].prerequisites) JobSystem::AddDependency(g, ids[i], ids[p]);
  }
  // Requiring exactly one run catches both a lost job (0) and a repeated one (2). Call it only
  // after WaitAll, when no job is still changing the counters.
  bool AllOnceInOrder() const {
    for (auto& n : nodes)
      if (n.runs.load() != 1) return false;
    return outOfOrder.load() == 0;
  }
  std::vector<Node> nodes;
  std::atomic<int> outOfOrder{0};
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool InternalRun() {
  std::printf("  fake jobs through the scheduler of the internal core library (linked into the host)\n");
  SetMainThreadId(os::CurrentThreadId());
  UpdateScheduler& s = GetUpdateScheduler();
  s.RestartThread();
  bool ok = true;
  constexpr int kFrames = 10, kJobs = 400;
  for (u32 mode : {0u, 1u}) {
    s.SetJobExecMode(mode);
    bool allGood = true;
    std::printf("    mode %u, %d jobs a frame, frame times (ms):", mode, kJobs);
    for (int frame = 0; frame < kFrames; ++frame) {
      // The seed depends on mode and frame, so frame 3 of mode 1 uses 1003 on each run and a
      // failure can be reproduced. The hook holds a pointer to this local, which is why WaitAll
      // must return before the loop body ends.
      FakeFrame fake(kJobs, 1000u * mode + frame);
      s.SetFrameBuildHook(&FakeFrame::AddJobs, &fake);
      auto t0 = Clock::now();
      s.KickFrameUpdate();
      s.WaitAll();
      std::printf(" %.3f", Ms(Clock::now() - t0));
      allGood &= fake.AllOnceInOrder();
    }
    std::printf("\n");
    char what[96];
    std::snprintf(what, sizeof what, "mode %u: every job ran once, after all its prerequisites, in %d frames", mode, kFrames);
    ok &= host::Check(allGood, what);
  }
  // The hook still points at the last FakeFrame, which no longer exists. Clearing it keeps any
  // later frame build from reading it.
  s.SetFrameBuildHook(nullptr, nullptr);
  ShutdownUpdateScheduler();
  return ok;
}

bool ExportRun(const host::HostContext& ctx) {
  std::printf("  libCorvane through its exports\n");
  os::DynamicLibrary lib;
  if (!host::Check(lib.Open(ctx.LibraryPath("Corvane")), "libCorvane loads")) {
    std::printf("    %s\n", lib.Error().c_str());
    return false;
  }
  auto restart = lib.Function<void (*)()>("RestartThread");
  auto setMode = lib.Function<u32 (*)(u32)>("SetJobExecMode");
  auto post = lib.Function<void (*)(u8)>("PostUpdateAnimationSystem");
  auto wait = lib.Function<void (*)()>("WaitAllWorkerUpdated");
  auto finish = lib.Function<void (*)()>("FinishWriteCompositeMatrixBuffer");
  auto wsq = lib.Function<u32 (*)()>("TestWSQOverflow");
  auto enqueue = lib.Function<u32 (*)(u32, f32)>("EnqueueSkeletonUpdate");
  // Lookups give null for a missing name, so all seven pointers are tested together before any is
  // called.
  if (!host::Check(restart && setMode && post && wait && finish && wsq && enqueue, "scheduler exports found")) return false;
  bool ok = true;
  ok &= host::Check(wsq() == 0, "TestWSQOverflow: every take succeeds across the 2^31 and 2^32 wraps");
  // Only modes 0 and 1 are used elsewhere. A refused call returns all bits set, the unsigned form
  // of -1.
  ok &= host::Check(setMode(2) == 0xFFFFFFFFu, "SetJobExecMode(2) is refused");
  ok &= host::Check(enqueue(0xFFFFFFFFu, 0.016f) == 0xFFFFFFFFu, "EnqueueSkeletonUpdate of an invalid handle fails");
  // The second call covers a restart when the thread has already been started.
  restart();
  restart();
  for (u32 mode : {0u, 1u}) {
    ok &= host::Check(setMode(mode) == 0, mode ? "SetJobExecMode(1)" : "SetJobExecMode(0)");
    double worst = 0, total = 0;
    // No skeleton has been enqueued successfully, so the times show the bare cost of the post,
    // wait and finish cycle. The mean divides by this same 100.
    for (int frame = 0; frame < 100; ++frame) {
      auto t0 = Clock::now();
      post(0);
      wait();
      finish();
      double ms = Ms(Clock::now() - t0);
      worst = std::max(worst, ms);
      total += ms;
    }
    std::printf("    mode %u: 100 empty frames (post, wait, finish): mean %.3f ms, worst %.3f ms\n", mode, total / 100, worst);
  }
  return ok;
}

// Uses &= instead of &&, so the export half runs and reports even when the internal half has
// failed.
int RunDemo(const host::HostContext& ctx) {
  bool ok = InternalRun();
  ok &= ExportRun(ctx);
  return ok ? 0 : 1;
}

}  // namespace

HOST_DEMO("corvane-jobs", 20, RunDemo);
