#pragma once
// A handle pool made on first use and destroyed with the objects it holds by the library's
// clean-up (base::AtTeardown), in reverse order of creation among the library's singletons.
#include <atomic>
#include <mutex>

#include "common/base/teardown.h"
#include "core/pool/native_object_pool.h"

namespace corvane {

// One mutex for making any of the pools; they are made once each.
std::mutex& PoolCreationMutex();

template <typename T>
struct PoolSingleton {
  static inline std::atomic<NativeObjectPool<T>*> pool{nullptr};

  static NativeObjectPool<T>& Get() {
    NativeObjectPool<T>* p = pool.load(std::memory_order_acquire);
    if (p) return *p;
    std::lock_guard<std::mutex> lock(PoolCreationMutex());
    p = pool.load(std::memory_order_relaxed);
    if (!p) {
      p = new NativeObjectPool<T>;
      base::AtTeardown(&Destroy);
      pool.store(p, std::memory_order_release);
    }
    return *p;
  }
  static void Destroy() { delete pool.exchange(nullptr, std::memory_order_acq_rel); }
};

}  // namespace corvane
