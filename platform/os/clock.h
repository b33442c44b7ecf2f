#pragma once
// High-resolution counter.
#include "common/base/types.h"

namespace os {

// Monotonic counter; ticks of CounterFrequency() per second.
u64 ReadCounter();
u64 CounterFrequency();

// Wall-clock seconds since 1970 (for log lines and file stamps).
i64 WallClockSeconds();

}  // namespace os
