#include "profiler/profile_clock.h"

#include <limits>

#include "platform/os/thread.h"

namespace quillmark {

ExactDivider::ExactDivider(u64 divisor) : divisor_(divisor == 0 ? 1 : divisor) {
  magic_ = std::numeric_limits<u64>::max() / divisor_;
}

TickScale::TickScale(u64 counterFrequency) {
  const u64 f = counterFrequency == 0 ? 1 : counterFrequency;
  if (f % kTicksPerSecond == 0) {
    mode_ = Mode::Divide;
    factor_ = ExactDivider(f / kTicksPerSecond);
  } else if (kTicksPerSecond % f == 0) {
    mode_ = Mode::Multiply;
    multiplier_ = kTicksPerSecond / f;
  } else {
    mode_ = f > std::numeric_limits<u64>::max() / kTicksPerSecond ? Mode::Wide : Mode::Split;
    frequency_ = ExactDivider(f);
  }
}

namespace {

// One time-stamp count and OS counter value taken together: the OS reading bracketed by two
// counts, from the tightest of a few tries, the count being the bracket's middle.
struct ClockPair {
  u64 count;
  u64 os;
};

ClockPair ReadTogether() {
  ClockPair best{0, 0};
  u64 narrowest = ~0ull;
  for (int i = 0; i < 7; ++i) {
    const u64 before = os::ReadTimeStampCounter();
    const u64 osValue = os::ReadCounter();
    const u64 after = os::ReadTimeStampCounter();
    if (after >= before && after - before < narrowest) {
      narrowest = after - before;
      best = ClockPair{before + (after - before) / 2, osValue};
    }
  }
  return best;
}

// Long enough that the reading jitter (tens of ns) stays below ten parts per million.
constexpr u32 kCalibrationMilliseconds = 5;

}  // namespace

ProfileClock::ProfileClock() : ProfileClock(Source::TimeStampCounter) {}

ProfileClock::ProfileClock(Source wanted) {
  if (wanted == Source::TimeStampCounter && os::HasInvariantTimeStampCounter()) Calibrate();
}

void ProfileClock::Calibrate() {
  const ClockPair first = ReadTogether();
  os::SleepMilliseconds(kCalibrationMilliseconds);
  const ClockPair second = ReadTogether();
  const u64 counts = second.count - first.count;
  const u64 osElapsed = second.os - first.os;
  const u64 osFrequency = os::CounterFrequency();
  if (second.count <= first.count || second.os <= first.os || osFrequency == 0) return;
  // ticks per count = osElapsed * 10^7 / (osFrequency * counts), in 0.64 fixed point; it must
  // stay below one tick per count (a counter slower than 10 MHz is not worth using).
  using u128 = unsigned __int128;
  const u128 ticks = static_cast<u128>(osElapsed) * kTicksPerSecond;
  const u128 divisor = static_cast<u128>(osFrequency) * counts;
  if (ticks >= divisor || (ticks >> 64) != 0) return;
  ticksPerCount_ = static_cast<u64>((ticks << 64) / divisor);
  if (ticksPerCount_ == 0) return;
  timeStampFrequency_ = static_cast<double>(counts) * static_cast<double>(osFrequency) / static_cast<double>(osElapsed);
  useTimeStampCounter_ = true;
}

}  // namespace quillmark
