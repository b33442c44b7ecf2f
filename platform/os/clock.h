#pragma once
// High-resolution counter.
#include "common/base/types.h"

namespace os {

// Monotonic counter; ticks of CounterFrequency() per second.
u64 ReadCounter();
u64 CounterFrequency();

// Wall-clock seconds since 1970 (for log lines and file stamps).
i64 WallClockSeconds();

// Local calendar time with milliseconds.
struct LocalTime {
  i32 year = 1970;    // e.g. 2026
  i32 month = 1;      // 1 .. 12
  i32 day = 1;        // 1 .. 31
  i32 hour = 0;       // 0 .. 23
  i32 minute = 0;     // 0 .. 59
  i32 second = 0;     // 0 .. 60
  i32 millisecond = 0;  // 0 .. 999
};
LocalTime LocalTimeNow();

// Milliseconds of a monotonic clock (a tick count; the origin is arbitrary).
u64 TickMilliseconds();

}  // namespace os
