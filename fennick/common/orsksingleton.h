#pragma once
// Process-wide objects created on first use by a double-checked getter with a mutex of their
// own. They are never destroyed by the getter: the library's unload decides what dies and when.
#include <atomic>
#include <mutex>

namespace Nimbra::ORSK {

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
    }
    return instance;
  }

  // The instance when it exists, without creating it.
  static T* Existing() { return instance_.load(std::memory_order_acquire); }

  // Unload only: takes the instance away from the getter; the caller deletes it.
  static T* Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    return instance_.exchange(nullptr, std::memory_order_acq_rel);
  }

 private:
  static inline std::atomic<T*> instance_{nullptr};
  static inline std::mutex mutex_;
};

}  // namespace Nimbra::ORSK
