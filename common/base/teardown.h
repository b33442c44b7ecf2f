#pragma once
// The clean-up list of a library's singletons. Whatever the library makes once and keeps (a
// pool, a registry, a manager, a queue) registers the step that frees it at the moment it is
// made, with one call:
//
//   base::AtTeardown(&DestroyMyRegistry);
//
// RunTeardown (the library's unload) runs the steps last-registered first, so everything is
// freed in reverse order of creation. A step may cause another registration (something it
// frees makes something); that step runs in the same pass. Afterwards the list is empty and
// the singletons, made again on their next use, register again.
//
// Header-only with hidden visibility: every shared library has a list of its own. The list is
// constant-initialised and trivially destructible, so it can be used from the first static
// initialiser to the last static destructor of the image.
#include <atomic>
#include <cstddef>
#include <mutex>

namespace base {

using TeardownStep = void (*)();

inline constexpr size_t kMaxTeardownSteps = 128;

namespace detail {
struct TeardownList {
  std::mutex mutex;
  TeardownStep steps[kMaxTeardownSteps] = {};
  size_t count = 0;
  std::atomic<bool> running{false};
};
inline constinit TeardownList gTeardownList;
}  // namespace detail

// Registers a step; false (nothing registered) when the list is full, so the singleton then
// lives until the process ends.
inline bool AtTeardown(TeardownStep step) {
  if (!step) return false;
  detail::TeardownList& list = detail::gTeardownList;
  std::lock_guard<std::mutex> lock(list.mutex);
  if (list.count == kMaxTeardownSteps) return false;
  list.steps[list.count++] = step;
  return true;
}

// Runs and removes every step, newest first. Steps run without the list's lock.
inline void RunTeardown() {
  detail::TeardownList& list = detail::gTeardownList;
  list.running.store(true, std::memory_order_release);
  for (;;) {
    TeardownStep step;
    {
      std::lock_guard<std::mutex> lock(list.mutex);
      if (list.count == 0) break;
      step = list.steps[--list.count];
    }
    step();
  }
  list.running.store(false, std::memory_order_release);
}

// True while RunTeardown runs: lazily made singletons that only serve others may decline to
// be made again then.
inline bool TeardownRunning() { return detail::gTeardownList.running.load(std::memory_order_acquire); }

// Steps registered now.
inline size_t TeardownStepCount() {
  detail::TeardownList& list = detail::gTeardownList;
  std::lock_guard<std::mutex> lock(list.mutex);
  return list.count;
}

}  // namespace base
