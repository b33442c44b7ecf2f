#pragma once
// Counting semaphore.
#include <condition_variable>
#include <mutex>

#include "common/base/types.h"

namespace os {

class Semaphore {
 public:
  explicit Semaphore(u32 initial = 0) : count_(initial) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Signal(u32 n = 1);
  void Wait();
  bool TryWait();
  // Waits at most timeoutMs milliseconds; false when it timed out.
  bool WaitFor(u32 timeoutMs);
  u32 Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  u32 count_;
};

}  // namespace os
