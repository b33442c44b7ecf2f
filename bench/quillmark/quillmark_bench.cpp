// Time per BeginSample/EndSample pair through the built library at call depths 1, 8 and 32, on
// a path seen before and on a path seen for the first time (each pair adds a record), beside
// the cost of a pair of reads of the profiler's clock, of the bare time-stamp counter and of
// the OS counter. Every figure is the Time column: one iteration is one pair. The first-time
// rows state their goal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/goal.h"
#include "common/base/types.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/clock.h"
#include "platform/os/time_stamp_counter.h"
#include "profiler/profile_clock.h"

namespace {

struct Quillmark {
  os::DynamicLibrary lib;
  std::string logDirectory;
  void (*InitProfilerLibrary)() = nullptr;
  void (*UninitProfilerLibrary)() = nullptr;
  void (*StartProfiling)(i32) = nullptr;
  void (*StopProfiling)(i32) = nullptr;
  void (*BeginSample)(u32) = nullptr;
  void (*EndSample)() = nullptr;

  Quillmark() {
    // The library writes Profiler.log into the current directory: keep it out of the way.
    char cwd[PATH_MAX];
    char tmpl[] = "/tmp/quillmark-bench-XXXXXX";
    if (getcwd(cwd, sizeof cwd) && mkdtemp(tmpl) && chdir(tmpl) == 0) {
      logDirectory = tmpl;
      if (!lib.Open(QUILLMARK_PATH)) std::fprintf(stderr, "cannot load %s: %s\n", QUILLMARK_PATH, lib.Error().c_str());
      if (chdir(cwd) != 0) std::perror("chdir");
    }
    InitProfilerLibrary = lib.Function<void (*)()>("InitProfilerLibrary");
    UninitProfilerLibrary = lib.Function<void (*)()>("UninitProfilerLibrary");
    StartProfiling = lib.Function<void (*)(i32)>("StartProfiling");
    StopProfiling = lib.Function<void (*)(i32)>("StopProfiling");
    BeginSample = lib.Function<void (*)(u32)>("BeginSample");
    EndSample = lib.Function<void (*)()>("EndSample");
  }
  ~Quillmark() {
    lib.Close();
    std::error_code ec;
    if (!logDirectory.empty()) std::filesystem::remove_all(logDirectory, ec);
  }
  bool ok() const { return lib.IsOpen() && InitProfilerLibrary && BeginSample && EndSample; }
};

Quillmark& Library() {
  static Quillmark q;
  return q;
}

void BM_ProfileClockReadPair(benchmark::State& state) {
  const quillmark::ProfileClock clock;
  state.SetLabel(clock.source() == quillmark::ProfileClock::Source::TimeStampCounter ? "time-stamp counter"
                                                                                      : "OS counter");
  for (auto _ : state) {
    benchmark::DoNotOptimize(clock.Now());
    benchmark::DoNotOptimize(clock.Now());
  }
}
BENCHMARK(BM_ProfileClockReadPair);

void BM_TimeStampCounterReadPair(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(os::ReadTimeStampCounter());
    benchmark::DoNotOptimize(os::ReadTimeStampCounter());
  }
}
BENCHMARK(BM_TimeStampCounterReadPair);

void BM_OsCounterReadPair(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(os::ReadCounter());
    benchmark::DoNotOptimize(os::ReadCounter());
  }
}
BENCHMARK(BM_OsCounterReadPair);

// Opens depth - 1 enclosing samples, runs the loop's pairs at the given depth, closes them.
template <bool kFirstTime>
void SamplePair(benchmark::State& state) {
  Quillmark& q = Library();
  if (!q.ok()) {
    state.SkipWithError("libQuillmark not loaded");
    return;
  }
  const u32 depth = static_cast<u32>(state.range(0));
  q.UninitProfilerLibrary();  // a fresh tree, with this thread as the main thread
  q.InitProfilerLibrary();
  q.StartProfiling(0);
  for (u32 d = 1; d < depth; ++d) q.BeginSample(d);
  u32 id = 1000;
  if (!kFirstTime) {
    q.BeginSample(id);  // the path exists before the timed loop
    q.EndSample();
  }
  // First-time ids follow each other, as ids handed out in order do, or are scattered over
  // the whole id range (a multiplicative step), which defeats any locality of the child table.
  const u32 step = kFirstTime && state.range(1) != 0 ? 2654435761u : 1u;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    q.BeginSample(id);
    q.EndSample();
    if (kFirstTime) id += step;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  static const bench::Goal kFirstTimeGoal{"ns", false, 40.0, 0.0, nullptr};
  if (kFirstTime && state.iterations() > 0)
    bench::LabelGoal(state, "", kFirstTimeGoal, seconds * 1e9 / static_cast<double>(state.iterations()));
  for (u32 d = 1; d < depth; ++d) q.EndSample();
  q.StopProfiling(1);
  q.UninitProfilerLibrary();  // frees the records of the first-time paths
  q.InitProfilerLibrary();
}

void BM_SamplePairSeenPath(benchmark::State& state) { SamplePair<false>(state); }
void BM_SamplePairFirstTimePath(benchmark::State& state) { SamplePair<true>(state); }

BENCHMARK(BM_SamplePairSeenPath)->ArgName("depth")->Arg(1)->Arg(8)->Arg(32);
// Every pair adds a record under the same parent (200,000 of them); a fixed count bounds the
// memory.
BENCHMARK(BM_SamplePairFirstTimePath)
    ->ArgNames({"depth", "scattered"})
    ->ArgsProduct({{1, 8, 32}, {0, 1}})
    ->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
