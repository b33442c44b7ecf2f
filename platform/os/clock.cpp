#include "platform/os/clock.h"

#include <ctime>

namespace os {

u64 ReadCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u64 CounterFrequency() { return 1000000000ull; }

i64 WallClockSeconds() { return static_cast<i64>(std::time(nullptr)); }

}  // namespace os
