#pragma once
// The high-resolution performance counter and the helpers that convert its ticks.
#include "common/base/types.h"

namespace corvane {

// Low 32 bits of the performance counter (log-store timestamps, the cloth system).
u32 ReadPerformanceCounter();

// ticks x 1e9 / frequency in 64-bit arithmetic; the frequency is read once and kept.
i64 TicksToNanoseconds(u32 ticks);
// The same for a full 64-bit tick count, without overflow.
u64 TicksToNanoseconds64(u64 ticks);

// The full 64-bit counter and its frequency (the animation runtime's dispatcher timing).
u64 ProfileReadCounter();
u64 ProfileReadFrequency();
// ticks x 1000 / frequency in double precision, as a float. The frequency is the one stored
// with SetProfileFrequency, or the counter's own until then.
f32 ProfileTicksToMs(u64 ticks);
void SetProfileFrequency(u64 frequency);

// One sequentially consistent read-modify-write; the new value.
u32 AtomicIncrement(u32* counter);
u32 AtomicDecrement(u32* counter);

}  // namespace corvane
