// Handle pool costs on the main thread, the path every Create*/Release* export and every
// accessor takes.
//   PoolCreateRelease: one Create and one Release of a default-constructed object.
//   PoolFind/live: Find over that many live handles, one after the other.
//   TimerExports: CreateTimer, StartTimerRecord, GetTimeElapse and ReleaseTimer once each.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/log/log.h"
#include "core/pool/native_object_pool.h"
#include "core/scheduler/update_scheduler.h"
#include "core/timing/timer.h"
#include "platform/os/thread.h"

namespace {

using namespace corvane;

struct Payload {
  u64 value = 0;
};

void BM_PoolCreateRelease(benchmark::State& state) {
  NativeObjectPool<Payload> pool;
  for (auto _ : state) {
    const NativeHandle h = pool.Create();
    benchmark::DoNotOptimize(h);
    pool.Release(h);
  }
  state.counters["time_per_pair"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PoolCreateRelease);

void BM_PoolFind(benchmark::State& state) {
  NativeObjectPool<Payload> pool;
  std::vector<NativeHandle> handles(static_cast<size_t>(state.range(0)));
  for (NativeHandle& h : handles) h = pool.Create();
  for (auto _ : state) {
    for (NativeHandle h : handles) benchmark::DoNotOptimize(pool.Find(h));
  }
  state.counters["time_per_find"] = benchmark::Counter(static_cast<double>(handles.size()) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PoolFind)->ArgName("live")->Arg(1)->Arg(64)->Arg(4096);

void BM_TimerExports(benchmark::State& state) {
  for (auto _ : state) {
    const u32 t = CreateTimerHandle();
    StartTimer(t);
    benchmark::DoNotOptimize(TimeElapsedMs(t));
    ReleaseTimerHandle(t);
  }
  state.counters["time_per_timer"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TimerExports);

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
