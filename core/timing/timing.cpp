/*
 * Reads the performance counter and converts its ticks, using a frequency that is fetched on first
 * use and then kept.
 */
#include "core/timing/timing.h"

#include <atomic>

#include "platform/os/clock.h"

namespace corvane {

namespace {
u64 Frequency() {
  static const u64 frequency = os::CounterFrequency();
  return frequency;
}
std::atomic<u64> gProfileFrequency{0};
}  // namespace

u32 ReadPerformanceCounter() { return static_cast<u32>(os::ReadCounter()); }

// The largest u32 times 1e9 is about 4.29e18, which still fits in an i64.
i64 TicksToNanoseconds(u32 ticks) { return static_cast<i64>(ticks) * 1000000000ll / static_cast<i64>(Frequency()); }

u64 TicksToNanoseconds64(u64 ticks) {
  // At 10,000,000 ticks a second, 25,000,000 ticks give 2 whole seconds plus 5,000,000 x 1e9 / 1e7
  // = 500,000,000 ns.
  const u64 f = Frequency();
  // Whole seconds and the remainder separately, so ticks x 1e9 never overflows.
  return ticks / f * 1000000000ull + ticks % f * 1000000000ull / f;
}

u64 ProfileReadCounter() { return os::ReadCounter(); }
u64 ProfileReadFrequency() { return Frequency(); }

void SetProfileFrequency(u64 frequency) { gProfileFrequency.store(frequency, std::memory_order_relaxed); }

f32 ProfileTicksToMs(u64 ticks) {
  u64 f = gProfileFrequency.load(std::memory_order_relaxed);
  // Zero means that no frequency has been stored.
  if (f == 0) f = Frequency();
  return static_cast<f32>(static_cast<f64>(ticks) * 1000.0 / static_cast<f64>(f));
}

u32 AtomicIncrement(u32* counter) { return std::atomic_ref<u32>(*counter).fetch_add(1, std::memory_order_seq_cst) + 1; }
u32 AtomicDecrement(u32* counter) { return std::atomic_ref<u32>(*counter).fetch_sub(1, std::memory_order_seq_cst) - 1; }

}  // namespace corvane
