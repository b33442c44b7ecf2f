#pragma once
// The scheduler's wake semaphore: a count in front of an operating-system semaphore. The count
// is at most 3 (the workers); below 0 it is minus the number of sleepers. A wake that finds a
// worker on its way to sleep leaves a token, so the worker does not block: no wake-up is lost.
#include <algorithm>
#include <atomic>

#include "common/base/types.h"
#include "platform/os/semaphore.h"

namespace corvane {

class PlatformSemaphore {
 public:
  static constexpr i32 kMaxCount = 3;

  // Wakes n sleepers or leaves up to kMaxCount tokens.
  void Signal(i32 n) {
    if (n <= 0) return;
    i32 old = count_.load(std::memory_order_relaxed);
    i32 fresh;
    do {
      fresh = static_cast<i32>(std::min<i64>(kMaxCount, static_cast<i64>(old) + n));
      if (fresh == old) return;
    } while (!count_.compare_exchange_weak(old, fresh, std::memory_order_acq_rel, std::memory_order_relaxed));
    // One release for each step from old to fresh that starts below 0.
    const i32 releases = std::min(fresh, 0) - old;
    if (releases > 0) os_.Signal(static_cast<u32>(releases));
  }

  // Takes a token, or sleeps until a Signal hands one over.
  void Wait() {
    i32 old = count_.load(std::memory_order_relaxed);
    // Never below -2147483647.
    while (old > -2147483647 && !count_.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    if (old - 1 < 0) os_.Wait();
  }

  i32 Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<i32> count_{0};
  os::Semaphore os_{0};
};

}  // namespace corvane
