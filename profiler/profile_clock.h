#pragma once
// The profiler's clock in units of 100 ns, and the exact integer scaling it is built on.
#include "common/base/types.h"
#include "platform/os/clock.h"
#include "platform/os/time_stamp_counter.h"

namespace quillmark {

inline constexpr u64 kTicksPerSecond = 10000000ull;
// Milliseconds per tick difference: (end - start) / kTicksPerMillisecond.
inline constexpr double kTicksPerMillisecond = 10000.0;

// Exact floor(n / d) for a divisor fixed at run time, with one multiply-high instead of a
// hardware division (q is at most one short, and one compare corrects it).
class ExactDivider {
 public:
  ExactDivider() = default;
  explicit ExactDivider(u64 divisor);
  u64 Divide(u64 n) const {
    u64 q = static_cast<u64>((static_cast<unsigned __int128>(n) * magic_) >> 64);
    if (n - q * divisor_ >= divisor_) ++q;
    return q;
  }
  u64 divisor() const { return divisor_; }

 private:
  u64 divisor_ = 1;
  u64 magic_ = ~0ull;
};

// Converts counter values of a given frequency to ticks: counter * 10 000 000 / frequency,
// evaluated so that no intermediate product overflows.
class TickScale {
 public:
  explicit TickScale(u64 counterFrequency);
  u64 ToTicks(u64 counter) const {
    switch (mode_) {
      case Mode::Divide:
        return factor_.Divide(counter);
      case Mode::Multiply:
        return counter * multiplier_;
      case Mode::Wide:
        return static_cast<u64>(static_cast<unsigned __int128>(counter) * kTicksPerSecond / frequency_.divisor());
      case Mode::Split:
        break;
    }
    // counter = q * f + r:  q * 10^7 + r * 10^7 / f, and r * 10^7 < f * 10^7 fits 64 bits.
    const u64 q = frequency_.Divide(counter);
    const u64 r = counter - q * frequency_.divisor();
    return q * kTicksPerSecond + frequency_.Divide(r * kTicksPerSecond);
  }

 private:
  enum class Mode { Divide, Multiply, Split, Wide };
  Mode mode_ = Mode::Split;
  ExactDivider factor_;     // Divide: frequency / 10^7
  u64 multiplier_ = 1;      // Multiply: 10^7 / frequency
  ExactDivider frequency_;  // Split; Wide (a frequency above 1.8 THz) divides 128 bits
};

// The profiler's clock, in ticks of 100 ns. Where the processor has an invariant time-stamp
// counter it reads that counter, scaled to ticks by a factor measured against the OS clock when
// the clock is made (a few milliseconds); elsewhere it reads the OS high-resolution counter.
// Either way a tick is 100 ns and a duration is the difference of two readings.
class ProfileClock {
 public:
  enum class Source { TimeStampCounter, OsCounter };

  ProfileClock();  // the time-stamp counter where it is invariant, else the OS counter
  explicit ProfileClock(Source wanted);  // OsCounter: the OS counter whatever the processor has

  u64 Now() const {
    if (__builtin_expect(useTimeStampCounter_, 1)) {
      return static_cast<u64>((static_cast<unsigned __int128>(os::ReadTimeStampCounter()) * ticksPerCount_) >> 64);
    }
    return osScale_.ToTicks(os::ReadCounter());
  }

  Source source() const { return useTimeStampCounter_ ? Source::TimeStampCounter : Source::OsCounter; }
  // Time-stamp counts per second as measured (0 with the OS counter).
  double timeStampFrequency() const { return timeStampFrequency_; }

 private:
  void Calibrate();

  bool useTimeStampCounter_ = false;
  u64 ticksPerCount_ = 0;  // ticks per time-stamp count, as a 0.64 fixed-point fraction
  double timeStampFrequency_ = 0.0;
  TickScale osScale_{os::CounterFrequency()};
};

}  // namespace quillmark
