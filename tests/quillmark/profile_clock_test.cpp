// The profiler clock: counter values to 100 ns ticks, exactly, for any counter frequency.
#include "profiler/profile_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace quillmark {
namespace {

using u128 = unsigned __int128;

TEST(ExactDivider, MatchesHardwareDivision) {
  std::mt19937_64 rng(12345);
  const u64 kMax = std::numeric_limits<u64>::max();
  std::vector<u64> divisors = {1, 2, 3, 7, 10, 100, 1000, 3579545, 10000000, 1000000000, 2400000000ull,
                               (1ull << 32) + 1, kMax / 3, kMax - 1, kMax};
  for (int i = 0; i < 50; ++i) divisors.push_back(rng() >> (rng() % 64));
  for (u64 d : divisors) {
    if (d == 0) continue;
    ExactDivider div(d);
    std::vector<u64> numerators = {0, 1, d - 1, d, d + 1, 2 * d - 1, kMax, kMax - 1, kMax - d, kMax / d * d};
    for (int i = 0; i < 200; ++i) numerators.push_back(rng() >> (rng() % 64));
    for (u64 n : numerators) ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
  }
}

TEST(TickScale, IsCounterTimesTenMillionOverFrequency) {
  std::mt19937_64 rng(777);
  // Nanoseconds (this platform), an exact multiple, microseconds (multiply), the ACPI timer,
  // a TSC, one tick per second, and a frequency too large for the 64-bit split.
  const u64 frequencies[] = {1000000000ull, 10000000ull, 1000000ull, 3579545ull, 2400000000ull, 1ull, 2000000000000ull};
  for (u64 f : frequencies) {
    TickScale scale(f);
    std::vector<u64> counters = {0, 1, f - 1, f, f + 1, 1ull << 40, 1ull << 52};
    for (int i = 0; i < 500; ++i) counters.push_back(rng() >> (rng() % 64));
    for (u64 c : counters) {
      const u128 exact = static_cast<u128>(c) * 10000000u / f;
      if (exact > std::numeric_limits<u64>::max()) continue;  // not representable in ticks
      ASSERT_EQ(scale.ToTicks(c), static_cast<u64>(exact)) << c << " at " << f << " Hz";
    }
  }
}

// Both sources count 100 ns ticks: over a sleep they agree with the OS clock to within a
// fraction of a percent (a wrong scale would be off by orders of magnitude or by the ratio of
// two frequencies).
TEST(ProfileClock, BothSourcesCountHundredNanosecondTicks) {
  const ProfileClock chosen;
  const ProfileClock os(ProfileClock::Source::OsCounter);
  EXPECT_EQ(os.source(), ProfileClock::Source::OsCounter);
  EXPECT_EQ(chosen.source() == ProfileClock::Source::TimeStampCounter, os::HasInvariantTimeStampCounter());
  if (chosen.source() == ProfileClock::Source::TimeStampCounter) {
    EXPECT_GT(chosen.timeStampFrequency(), 1e7);
  }
  for (const ProfileClock* clock : {&chosen, &os}) {
    const auto t0 = std::chrono::steady_clock::now();
    const u64 a = clock->Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const u64 b = clock->Now();
    const auto t1 = std::chrono::steady_clock::now();
    const double expected = std::chrono::duration<double, std::nano>(t1 - t0).count() / 100.0;
    EXPECT_GE(b - a, 500000u);  // at least 50 ms
    EXPECT_NEAR(static_cast<double>(b - a), expected, expected * 0.005 + 20.0);
  }
}

TEST(ProfileClock, ReadingsNeverGoBackwardsAcrossThreads) {
  const ProfileClock clock;
  u64 last = clock.Now();
  for (int i = 0; i < 100000; ++i) {
    const u64 now = clock.Now();
    ASSERT_GE(now, last);
    last = now;
  }
  u64 seen = 0;
  std::thread other([&] { seen = clock.Now(); });
  other.join();
  EXPECT_GE(seen, last);
}

}  // namespace
}  // namespace quillmark
