/*
 * Hands out the timer and native string pools, each made on first use, and the mutex guarding pool
 * creation.
 */
#include "core/pool/core_pools.h"

#include "core/pool/pool_singleton.h"

namespace corvane {

std::mutex& PoolCreationMutex() {
  static constinit std::mutex mutex;
  return mutex;
}

NativeObjectPool<Timer>& GetTimerPool() { return PoolSingleton<Timer>::Get(); }
NativeObjectPool<NativeString>& GetNativeStringPool() { return PoolSingleton<NativeString>::Get(); }

}  // namespace corvane
