#pragma once
// Process-wide objects created on first use by a double-checked getter with a mutex of their
// own. Each one is freed when the library unloads, after the library's threads were drained, in
// the reverse order of creation; until then every getter hands out the same object.
#include <atomic>
#include <mutex>

namespace Nimbra::ORSK {

// Unload: registered clean-ups run newest first.
void RegisterUnloadCleanup(void (*cleanup)());
void RunUnloadCleanups();

template <typename T>
class ORSKSingleton {
 public:
  static T* GetInstance() {
    T* instance = instance_.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard<std::mutex> lock(mutex_);
    instance = instance_.load(std::memory_order_relaxed);
    if (!instance) {
      instance = new T();
      instance_.store(instance, std::memory_order_release);
      RegisterUnloadCleanup(&Destroy);
    }
    return instance;
  }

  // The instance when it exists, without creating it.
  static T* Existing() { return instance_.load(std::memory_order_acquire); }

  // Takes the instance away from the getter; the caller deletes it.
  static T* Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    return instance_.exchange(nullptr, std::memory_order_acq_rel);
  }

  static void Destroy() { delete Release(); }

 private:
  static inline std::atomic<T*> instance_{nullptr};
  static inline std::mutex mutex_;
};

}  // namespace Nimbra::ORSK
