// The invariant time-stamp counter: cpuid agrees with what the kernel found, and the counter
// moves forward.
#include "platform/os/time_stamp_counter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/thread.h"

namespace {

// The kernel names the invariant counter "nonstop_tsc" among the processor flags.
bool KernelSeesInvariantCounter(bool* known) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    *known = true;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w == "nonstop_tsc") return true;
    }
    return false;
  }
  *known = false;
  return false;
}

TEST(TimeStampCounter, InvarianceMatchesTheKernelsFlagsAndTheCounterAdvances) {
  bool known = false;
  const bool kernel = KernelSeesInvariantCounter(&known);
  if (known) {
    EXPECT_EQ(os::HasInvariantTimeStampCounter(), kernel);
  }
  if (!os::HasInvariantTimeStampCounter()) GTEST_SKIP() << "no invariant time-stamp counter";
  const u64 a = os::ReadTimeStampCounter();
  os::SleepMilliseconds(2);
  const u64 b = os::ReadTimeStampCounter();
  EXPECT_GT(b, a);
}

}  // namespace
