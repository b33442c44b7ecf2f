// The twelve C exports of the profiler library, and its start at load and end at unload.
// InitProfilerLibrary may come from any thread (it makes that thread the main thread); the
// calls that read or change the tree are refused off the main thread, the sample calls
// ignore other threads silently.
#include "common/base/types.h"
#include "profiler/performance_analysis.h"
#include "profiler/profiler_log.h"
#include "profiler/quillmark_export.h"

namespace quillmark {
namespace {

// The library's whole state. Loading the library opens "Profiler.log" in the current directory
// and initialises the profiler on the loading thread; unloading shuts it down, writes the last
// line and only then closes the log.
struct QuillmarkLibrary {
  ProfilerLog log;
  PerformanceAnalysis profiler{log};

  QuillmarkLibrary() {
    log.Open("Profiler.log");
    try {
      profiler.Init();
    } catch (...) {
      log.Error("PerformanceAnalysis::Init failed: out of memory");
    }
  }
  ~QuillmarkLibrary() {
    try {
      profiler.Uninit();
    } catch (...) {
    }
    log.Close();
  }
};

QuillmarkLibrary g_library;

PerformanceAnalysis& Profiler() { return g_library.profiler; }
ProfilerLog& Log() { return g_library.log; }

}  // namespace
}  // namespace quillmark

using quillmark::Log;
using quillmark::Profiler;

QUILLMARK_EXPORT void InitProfilerLibrary() {
  try {
    Log().Debug("InitProfilerLibrary");
    Profiler().Init();
  } catch (...) {
    Log().Error("InitProfilerLibrary failed: out of memory");
  }
}

QUILLMARK_EXPORT void UninitProfilerLibrary() {
  try {
    Log().Debug("UninitProfilerLibrary");
    if (!Profiler().ThreadRuleAllows("UninitProfilerLibrary")) return;
    Profiler().Uninit();
  } catch (...) {
  }
}

QUILLMARK_EXPORT void AddFuncIdName(const char* name, u32 id) {
  try {
    if (!name) {
      Log().Error("AddFuncIdName: no name for id %u", id);
      return;
    }
    Profiler().AddFuncIdName(id, name);
  } catch (...) {
    Log().Error("AddFuncIdName failed for id %u: out of memory", id);
  }
}

QUILLMARK_EXPORT void StartProfiling(i32 frame) {
  try {
    Log().Debug("StartProfiling frame: %d", frame);
    if (!Profiler().ThreadRuleAllows("StartProfiling")) return;
    Profiler().Start(frame);
  } catch (...) {
  }
}

QUILLMARK_EXPORT void StopProfiling(i32 frame) {
  try {
    Log().Debug("StopProfiling frame: %d", frame);
    if (!Profiler().ThreadRuleAllows("StopProfiling")) return;
    Profiler().Stop(frame);
  } catch (...) {
  }
}

QUILLMARK_EXPORT void StartProfiling2(i32 frame) {
  try {
    Log().Debug("StartProfiling2 frame: %d", frame);
    if (!Profiler().ThreadRuleAllows("StartProfiling2")) return;
    Profiler().Start(frame);
  } catch (...) {
  }
}

QUILLMARK_EXPORT void StopProfiling2(i32 frame) {
  try {
    Log().Debug("StopProfiling2 frame: %d", frame);
    if (!Profiler().ThreadRuleAllows("StopProfiling2")) return;
    Profiler().Stop(frame);
    Profiler().CloseOpenSamples();
  } catch (...) {
  }
}

QUILLMARK_EXPORT i32 SaveSampleResult(const char* fileName) {
  try {
    Log().Debug("SaveSampleResult filename: %s", fileName ? fileName : "<null>");
    if (!Profiler().ThreadRuleAllows("SaveSampleResult")) return -1;
    return Profiler().SaveSampleResult(fileName);
  } catch (...) {
    Log().Error("SaveSampleResult failed: out of memory, filename: %s", fileName ? fileName : "<null>");
    return -1;
  }
}

QUILLMARK_EXPORT void BeginSample(u32 id) {
  try {
    auto& p = Profiler();
    if (p.IsMainThread()) p.BeginOnMainThread(id);
  } catch (...) {
    // Out of memory for a new call path: the sample is not recorded.
  }
}

QUILLMARK_EXPORT void EndSample() {
  auto& p = Profiler();
  if (p.IsMainThread()) p.EndOnMainThread();
}

QUILLMARK_EXPORT void BeginSample2(u32 id) {
  try {
    auto& p = Profiler();
    if (p.IsMainThread() && p.IsActive()) p.BeginOnMainThread(id);
  } catch (...) {
  }
}

QUILLMARK_EXPORT void EndSample2() {
  auto& p = Profiler();
  if (p.IsMainThread() && p.IsActive()) p.EndOnMainThread();
}
