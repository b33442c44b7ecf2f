// Job system and update scheduler costs.
//   EmptyJobsInline/N, EmptyJobChainInline/N: one thread creates N empty jobs (flat, or each
//     waiting for the one before), builds the group, runs it inline (each job's ready
//     dependants next, without the ready stack) and releases it; time_per_job covers all of it.
//   EmptyJobsScheduled/N, EmptyJobChainScheduled/N: the same graphs run by the scheduler on
//     one thread: the ready chain goes onto the ready stack and WaitGroup pops and runs every
//     job (mode 0: ready dependants go back onto the stack), then releases the group. The
//     one-job rows state their goal.
//   Frame/characters/mode: kick to the end of WaitAllWorkerUpdated for that many characters,
//     each a fixed-cost network job and a skeleton job that waits for it, on the three workers
//     and the helping main thread, in execution mode 0 or 1.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/goal.h"

#include "core/jobs/job_system.h"
#include "core/jobs/worker_slot.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "platform/os/thread.h"

namespace {

using namespace corvane;

void Empty(void*, i32) {}

JobSystem& BenchJobs() {
  static JobSystem* jobs = [] {
    auto* j = new JobSystem;
    j->Reset();
    return j;
  }();
  return *jobs;
}

// Runs a built group on this thread: each job's ready dependants run next, in order.
void RunHere(JobSystem& jobs, JobGroup& group) {
  Job* head = group.readyFirst;
  Job* tail = group.readyLast;
  while (head) {
    Job* current = head;
    head = current == tail ? nullptr : current->next.load(std::memory_order_relaxed);
    if (!head) tail = nullptr;
    Job *first, *last;
    u32 count;
    jobs.RunJob(current, kMainThreadSlot, &first, &last, &count);
    if (!count) continue;
    if (tail)
      tail->next.store(first, std::memory_order_relaxed);
    else
      head = first;
    tail = last;
  }
}

void EmptyJobs(benchmark::State& state, bool chain) {
  JobSystem& jobs = BenchJobs();
  const i32 n = static_cast<i32>(state.range(0));
  for (auto _ : state) {
    JobGroupHandle h = jobs.CreateGroup();
    JobGroup& g = *jobs.GetGroup(h);
    for (i32 i = 0; i < n; ++i) {
      const i32 id = JobSystem::CreateJob(g);
      JobSystem::GetJob(g, id)->function = &Empty;
      if (chain && i) JobSystem::AddDependency(g, id, id - 1);
    }
    JobSystem::BuildGroup(g);
    RunHere(jobs, g);
    benchmark::DoNotOptimize(g.state.load());
    jobs.ReleaseGroup(h);
  }
  state.counters["time_per_job"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EmptyJobsInline(benchmark::State& state) { EmptyJobs(state, false); }
void BM_EmptyJobChainInline(benchmark::State& state) { EmptyJobs(state, true); }
BENCHMARK(BM_EmptyJobsInline)->ArgName("jobs")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_EmptyJobChainInline)->ArgName("jobs")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void ScheduledJobs(benchmark::State& state, bool chain) {
  UpdateScheduler& s = GetUpdateScheduler();
  if (s.WorkersRunning()) {
    state.SkipWithError("the workers already run; this measures the scheduler on one thread");
    return;
  }
  JobSystem& jobs = s.Jobs();
  const i32 n = static_cast<i32>(state.range(0));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    JobGroupHandle h = jobs.CreateGroup();
    JobGroup& g = *jobs.GetGroup(h);
    for (i32 i = 0; i < n; ++i) {
      const i32 id = JobSystem::CreateJob(g);
      JobSystem::GetJob(g, id)->function = &Empty;
      if (chain && i) JobSystem::AddDependency(g, id, id - 1);
    }
    JobSystem::BuildGroup(g);
    s.StartOnReadyStack(g);
    s.WaitGroup(h);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["time_per_job"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // A one-job group against the peer's one task added and waited for, on one thread.
  static const bench::Goal kOneJob{"ns", false, 50.0, 50.0, "one task added and waited for"};
  if (n == 1 && state.iterations() > 0) bench::LabelGoal(state, "one-job group", kOneJob, seconds * 1e9 / static_cast<double>(state.iterations()));
}

void BM_EmptyJobsScheduled(benchmark::State& state) { ScheduledJobs(state, false); }
void BM_EmptyJobChainScheduled(benchmark::State& state) { ScheduledJobs(state, true); }
// Registered before Frame, which starts the workers.
BENCHMARK(BM_EmptyJobsScheduled)->ArgName("jobs")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_EmptyJobChainScheduled)->ArgName("jobs")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// About half a microsecond of arithmetic, the same every time.
void FixedCost(void* argument, i32) {
  float x = static_cast<float>(reinterpret_cast<uintptr_t>(argument) & 0xFF);
  for (int i = 0; i < 256; ++i) x = x * 0.999f + 0.5f;
  benchmark::DoNotOptimize(x);
}

void AddCharacters(void* context, JobGroup& g, FrameBuildRecord&) {
  const i32 characters = *static_cast<i32*>(context);
  for (i32 c = 0; c < characters; ++c) {
    const i32 network = JobSystem::CreateJob(g);
    const i32 skeleton = JobSystem::CreateJob(g);
    JobSystem::GetJob(g, network)->function = &FixedCost;
    JobSystem::GetJob(g, skeleton)->function = &FixedCost;
    JobSystem::AddDependency(g, skeleton, network);
  }
}

void BM_Frame(benchmark::State& state) {
  static i32 characters = 0;
  UpdateScheduler& s = GetUpdateScheduler();
  s.RestartThread();
  s.SetJobExecMode(static_cast<u32>(state.range(1)));
  characters = static_cast<i32>(state.range(0));
  s.SetFrameBuildHook(&AddCharacters, &characters);
  for (auto _ : state) {
    s.KickFrameUpdate();
    s.WaitAll();
  }
  s.SetFrameBuildHook(nullptr, nullptr);
  state.counters["time_per_job"] = benchmark::Counter(static_cast<double>(2 * characters) * state.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Frame)->ArgNames({"characters", "mode"})->ArgsProduct({{1, 10, 100, 1000}, {0, 1}})->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  SetMainThreadId(os::CurrentThreadId());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutdownUpdateScheduler();
  return 0;
}
