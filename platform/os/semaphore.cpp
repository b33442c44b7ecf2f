/*
 * Keeps a count under one mutex and lets threads sleep until it rises above zero; a successful
 * wait takes one unit in the same locked section that saw it.
 */
#include "platform/os/semaphore.h"

#include <chrono>

namespace os {

void Semaphore::Signal(u32 n) {
  {
    std::lock_guard lock(mutex_);
    count_ += n;
  }
  if (n == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
}

void Semaphore::Wait() {
  std::unique_lock lock(mutex_);
  // The condition is tested again after each wake-up, since another thread may have taken the unit
  // first.
  cv_.wait(lock, [&] { return count_ > 0; });
  --count_;
}

bool Semaphore::TryWait() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

bool Semaphore::WaitFor(u32 timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

u32 Semaphore::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace os
