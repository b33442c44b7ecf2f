/*
 * Reads the monotonic clock for intervals and the real-time clock for dates, converting each
 * timespec to the caller's units and keeping nothing between calls.
 */
#include "platform/os/clock.h"

#include <ctime>

namespace os {

u64 ReadCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A reading of 2 s and 5 ns gives 2000000005, in step with the fixed frequency of 1000000000.
  return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u64 CounterFrequency() { return 1000000000ull; }

i64 WallClockSeconds() { return static_cast<i64>(std::time(nullptr)); }

LocalTime LocalTimeNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &parts);
  LocalTime t;
  // tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1.
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.millisecond = static_cast<i32>(ts.tv_nsec / 1000000);
  return t;
}

u64 TickMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000ull + static_cast<u64>(ts.tv_nsec) / 1000000ull;
}

}  // namespace os
