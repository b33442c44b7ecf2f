#pragma once
// The process-wide profiler: builds the call tree of the main thread's samples and times it
// between a start and a stop. Only the main thread (the one of the last initialise) records,
// and only it may start, stop, save or shut down, since those read or change the tree: the
// exports check ThreadRuleAllows first. The tree is not locked. The name table is, so that
// names may be registered from any thread.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "common/base/types.h"
#include "platform/os/thread.h"
#include "profiler/call_tree.h"
#include "profiler/profile_clock.h"
#include "profiler/profile_report.h"
#include "profiler/profiler_log.h"

namespace quillmark {

// The calling thread's OS id (for messages; it asks the OS).
inline u32 CallingThreadId() { return os::CurrentThreadId(); }

// A word that tells the calling thread from every other live thread, read without a call and
// without a thread-local of any model (the library is loaded at run time, where initial-exec
// thread-locals may not fit): the thread pointer itself.
inline uintptr_t CallingThreadKey() {
#if defined(__x86_64__) || defined(__aarch64__)
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
  return static_cast<uintptr_t>(pthread_self());
#endif
}

class PerformanceAnalysis {
 public:
  explicit PerformanceAnalysis(ProfilerLog& log) : log_(log) {}
  PerformanceAnalysis(const PerformanceAnalysis&) = delete;
  PerformanceAnalysis& operator=(const PerformanceAnalysis&) = delete;

  // Empties the name table, creates the tree when not initialised, and makes the calling
  // thread the main thread.
  void Init();
  // Frees the tree; samples are ignored until the next Init.
  void Uninit();

  void Start(i32 frame);
  void Stop(i32 frame);
  // Forgets any open sample: the next begin starts at the root.
  void CloseOpenSamples() {
    current_ = nullptr;
    unrecorded_ = 0;
  }

  void AddFuncIdName(u32 id, const char* name);
  // 0, a tinyxml2 error code, or -1 when not initialised.
  i32 SaveSampleResult(const char* fileName);

  bool IsMainThread() const { return CallingThreadKey() == mainThreadKey_.load(std::memory_order_relaxed); }
  // True on the main thread, and while not initialised (there is no tree to race on then);
  // otherwise logs one "ERROR" line naming the call and returns false.
  bool ThreadRuleAllows(const char* call);
  // Checked only on the main thread, which is the only writer.
  bool IsActive() const { return active_; }

  // Begin and end steps for a caller already known to be on the main thread. A begin whose new
  // call path finds no memory is not recorded, nor is any sample inside it; those begins are
  // counted, and their ends only undo the count, so the recorded samples stay nested as called.
  void BeginOnMainThread(u32 id) {
    if (unrecorded_ != 0) {
      ++unrecorded_;
      return;
    }
    CallRecord* parent = current_ ? current_ : tree_.root();
    current_ = parent;
    const u64 now = clock_.Now();
    if (CallRecord* child = parent->children.Find(id)) {
      child->start = now;
      current_ = child;
    } else {
      try {
        current_ = tree_.AddChild(*parent, id, now);
      } catch (const std::bad_alloc&) {
        unrecorded_ = 1;
      }
    }
  }
  void EndOnMainThread() {
    if (unrecorded_ != 0) {
      --unrecorded_;
      return;
    }
    CallRecord* record = current_;
    // Nothing open, or an end without its begin reaching the root: nothing to close.
    if (!record || record == tree_.root()) return;
    const u64 now = clock_.Now();
    record->end = now;
    if (active_) {
      record->ExeCount += 1;
      record->AccTime += Milliseconds(record->start, now);
    }
    current_ = record->parent;
  }

  // For tests of the library itself.
  const CallTree& tree() const { return tree_; }
  const ProfileClock& clock() const { return clock_; }
  bool initialised() const { return initialised_; }

 private:
  ProfilerLog& log_;
  const ProfileClock clock_;
  bool initialised_ = false;
  bool active_ = false;
  CallTree tree_;
  CallRecord* current_ = nullptr;
  // Begins not recorded (out of memory) whose ends are still to come.
  u64 unrecorded_ = 0;
  i32 startFrame_ = 0;
  // Read by every sample call on any thread, written by Init and Uninit on the main thread;
  // relaxed: a thread only has to tell whether the id is its own.
  std::atomic<u32> mainThreadId_{0};
  // The main thread's CallingThreadKey, 0 while there is none (as mainThreadId_).
  std::atomic<uintptr_t> mainThreadKey_{0};
  std::mutex namesMutex_;
  FunctionNames names_;
};

}  // namespace quillmark
