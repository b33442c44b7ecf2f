#include "profiler/profile_clock.h"

#include <limits>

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

}  // namespace quillmark
