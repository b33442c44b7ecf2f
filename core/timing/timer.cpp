/*
 * Measures intervals with timers that live in the shared timer pool and are named by handles.
 * Starting a timer stores the 64-bit counter, and reading the elapsed time subtracts that value
 * without stopping the timer.
 */
#include "core/timing/timer.h"

#include "core/pool/core_pools.h"
#include "core/timing/timing.h"

namespace corvane {

u32 CreateTimerHandle() { return GetTimerPool().Create(); }

u32 StartTimer(u32 handle) {
  Timer* timer = GetTimerPool().Find(handle);
  if (!timer) return 0xFFFFFFFFu;
  timer->start = ProfileReadCounter();
  return 0;
}

f32 TimeElapsedMs(u32 handle) {
  const Timer* timer = GetTimerPool().Find(handle);
  if (!timer) return -1.0f;
  // 64-bit counts: a 32-bit count would wrap after about 4.29 s.
  const u64 ns = TicksToNanoseconds64(ProfileReadCounter() - timer->start);
  return static_cast<f32>(static_cast<f64>(ns) * 1e-9) * 1000.0f;
}

u32 ReleaseTimerHandle(u32 handle) { return GetTimerPool().Release(handle) ? 0 : 0xFFFFFFFFu; }

}  // namespace corvane
