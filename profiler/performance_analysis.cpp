/*
 * Runs a profiling session: Init creates the tree, Start zeroes its numbers and stamps the root,
 * Stop turns the root's stamps into total time and a frame count, and SaveSampleResult passes tree
 * and names to the report writer. Init also notes the calling thread, which ThreadRuleAllows
 * compares with later callers. The other methods do not test the thread themselves, so that check
 * has to come first.
 */
#include "profiler/performance_analysis.h"

namespace quillmark {

bool PerformanceAnalysis::ThreadRuleAllows(const char* call) {
  if (mainThreadKey_.load(std::memory_order_relaxed) == 0 || IsMainThread()) return true;
  // The key alone decided above; the ids are fetched only for the message.
  const u32 main = mainThreadId_.load(std::memory_order_relaxed);
  const u32 caller = CallingThreadId();
  log_.Error("%s ignored: called on thread %lu, not on the main thread %lu", call, static_cast<unsigned long>(caller),
             static_cast<unsigned long>(main));
  return false;
}

void PerformanceAnalysis::Init() {
  {
    std::lock_guard<std::mutex> lock(namesMutex_);
    names_.clear();
  }
  if (!initialised_) {
    active_ = false;
    startFrame_ = 0;
    tree_.Reset();
    current_ = nullptr;
    unrecorded_ = 0;
    // Set after Reset, which may throw, so a failed Init leaves the profiler uninitialised and can
    // be repeated.
    initialised_ = true;
  }
  const u32 tid = CallingThreadId();
  mainThreadId_.store(tid, std::memory_order_relaxed);
  mainThreadKey_.store(CallingThreadKey(), std::memory_order_relaxed);
  log_.Debug("PerformanceAnalysis::Init main_tid: %lu", static_cast<unsigned long>(tid));
}

void PerformanceAnalysis::Uninit() {
  if (initialised_) {
    mainThreadId_.store(0, std::memory_order_relaxed);
    mainThreadKey_.store(0, std::memory_order_relaxed);
    active_ = false;
    startFrame_ = 0;
    current_ = nullptr;
    unrecorded_ = 0;
    initialised_ = false;
    tree_.Clear();
  }
  log_.Debug("PerformanceAnalysis::Uninit");
}

void PerformanceAnalysis::Start(i32 frame) {
  if (!initialised_) return;
  // The records stay in place, so current_ remains valid when a sample is open across Start.
  tree_.ZeroNumbers();
  active_ = true;
  startFrame_ = frame;
  tree_.root()->start = clock_.Now();
}

void PerformanceAnalysis::Stop(i32 frame) {
  if (!active_) {
    log_.Error("PerformanceAnalysis::Start not called.");
    return;
  }
  active_ = false;
  CallRecord& root = *tree_.root();
  const u64 now = clock_.Now();
  root.end = now;
  root.AccTime = Milliseconds(root.start, now);
  // A frame before the start frame counts no frames rather than wrapping around.
  const i64 frames = static_cast<i64>(frame) - static_cast<i64>(startFrame_);
  root.ExeCount = frames > 0 ? static_cast<u64>(frames) : 0;
}

void PerformanceAnalysis::AddFuncIdName(u32 id, const char* name) {
  std::lock_guard<std::mutex> lock(namesMutex_);
  names_[id] = name;
}

i32 PerformanceAnalysis::SaveSampleResult(const char* fileName) {
  if (!initialised_) {
    log_.Error("SaveProfilerResult failed: PerformanceAnalysis not inited.");
    return -1;
  }
  int result;
  {
    // Held for the whole write because the writer looks names up throughout; a thread registering
    // a name waits until it ends.
    std::lock_guard<std::mutex> lock(namesMutex_);
    result = WriteProfileReport(*tree_.root(), names_, fileName);
  }
  // A report that cannot be written is also logged.
  if (result != 0) {
    log_.Error("SaveSampleResult failed: cannot write filename: %s error: %d", fileName ? fileName : "<null>", result);
  }
  return result;
}

}  // namespace quillmark
