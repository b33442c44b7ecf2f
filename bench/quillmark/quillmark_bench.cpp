// ns per BeginSample/EndSample pair at call depths 1, 8 and 32, on a path seen before and on
// a path seen for the first time, beside a bare pair of reads of the profiler's clock.
// Each sample benchmark also reports pair_ns, clock_pair_ns (measured in the same run) and
// margin_ns = clock_pair_ns + 10 - pair_ns: positive when a pair costs less than two clock
// reads plus 10 ns.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/base/types.h"
#include "platform/os/dynamic_library.h"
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

double NsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

double ClockPairNs() {
  constexpr int kPairs = 200000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    benchmark::DoNotOptimize(quillmark::ClockNow());
    benchmark::DoNotOptimize(quillmark::ClockNow());
  }
  return NsSince(t0) / kPairs;
}

void BM_ClockReadPair(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmark::ClockNow());
    benchmark::DoNotOptimize(quillmark::ClockNow());
  }
}
BENCHMARK(BM_ClockReadPair);

// Opens depth - 1 enclosing samples, runs the loop's pairs at the given depth, closes them.
template <bool kFirstTime>
void SamplePair(benchmark::State& state) {
  Quillmark& q = Library();
  if (!q.ok()) {
    state.SkipWithError("libQuillmark not loaded");
    return;
  }
  const u32 depth = static_cast<u32>(state.range(0));
  static bool warmed = false;
  if (kFirstTime && !warmed) {
    // One untimed round first, so that no depth pays for the allocator's first growth alone.
    warmed = true;
    for (u32 id = 1000; id < 1000 + static_cast<u32>(state.max_iterations); ++id) {
      q.BeginSample(id);
      q.EndSample();
    }
  }
  q.UninitProfilerLibrary();  // a fresh tree, with this thread as the main thread
  q.InitProfilerLibrary();
  q.StartProfiling(0);
  for (u32 d = 1; d < depth; ++d) q.BeginSample(d);
  u32 id = 1000;
  if (!kFirstTime) {
    q.BeginSample(id);  // the path exists before the timed loop
    q.EndSample();
  }
  const double clockPair = ClockPairNs();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    q.BeginSample(id);
    q.EndSample();
    if (kFirstTime) ++id;
  }
  const double pair = NsSince(t0) / static_cast<double>(state.iterations());
  for (u32 d = 1; d < depth; ++d) q.EndSample();
  q.StopProfiling(1);
  q.UninitProfilerLibrary();  // frees the records of the first-time paths
  q.InitProfilerLibrary();
  state.counters["pair_ns"] = pair;
  state.counters["clock_pair_ns"] = clockPair;
  state.counters["margin_ns"] = clockPair + 10.0 - pair;
}

void BM_SamplePairSeenPath(benchmark::State& state) { SamplePair<false>(state); }
void BM_SamplePairFirstTimePath(benchmark::State& state) { SamplePair<true>(state); }

BENCHMARK(BM_SamplePairSeenPath)->ArgName("depth")->Arg(1)->Arg(8)->Arg(32);
// Every pair adds a record under the same parent; a fixed count bounds the memory.
BENCHMARK(BM_SamplePairFirstTimePath)->ArgName("depth")->Arg(1)->Arg(8)->Arg(32)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
