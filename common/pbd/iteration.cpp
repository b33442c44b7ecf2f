/*
 * Splits a step into equal iterations and derives the constants they share. BeginIterations drives
 * it: it takes the count, derives h, reads the ring's average and then pushes h into the ring. The
 * ring carries state from step to step; until storage is attached, pushes are dropped and the
 * average is the fallback.
 */
#include "common/pbd/iteration.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pbd {

bool StepOutOfBounds(f32 dt) { return !std::isfinite(dt) || std::fabs(dt) > kMaxStep; }

bool StepIterates(f32 dt) { return !StepOutOfBounds(dt) && dt >= kEpsilon; }

f32 LogOneMinus(f32 x) {
  const f32 r = 1.0f - x;
  // kLogZero is finite on purpose: minus infinity times a zero frequency would make
  // IterationFactor return NaN. A NaN x also ends up here.
  return r > 0.0f ? std::log2(r) : kLogZero;
}

u32 IterationCount(f32 dt, f32 frequency, u32 cap) {
  const f64 v = std::trunc(static_cast<f64>(dt) * frequency + 0.5);
  // NaN and negative products fail v >= 1 and give one iteration; the 4.0e9 limit keeps the cast
  // within u32.
  u32 n = v >= 1.0 ? (v < 4.0e9 ? static_cast<u32>(v) : 4000000000u) : 1u;
  if (cap && n > cap) n = cap;
  return n;
}

void IterationAverage::Attach(f32* storage, u32 capacity) {
  values_ = storage;
  capacity_ = capacity;
  SetSize(size_);
}

// Call this after Attach: while capacity is 0 the size becomes 1, and a later Attach keeps that 1.
void IterationAverage::SetSize(u32 size) {
  size_ = std::clamp<u32>(size, 1, capacity_ ? capacity_ : 1);
  Clear();
}

void IterationAverage::Push(f32 h, u32 n) {
  if (!values_ || !capacity_) return;
  const u32 written = std::min(n, size_);
  for (u32 k = 0; k < written; ++k) values_[(begin_ + count_ + k) % size_] = h;
  const u32 total = count_ + written;
  // With size 4, begin 0 and count 3, pushing 2 fills slots 3 and 0; total 5 then moves begin to
  // 1.
  if (total > size_) begin_ = (begin_ + (total - size_)) % size_;
  count_ = std::min(size_, total);
  if (!written) return;
  // Bitwise equality: a NaN or a signed zero starts a run of its own.
  sameRun_ = sameRun_ && std::memcmp(&newest_, &h, sizeof h) == 0 ? std::min(count_, sameRun_ + written) : written;
  newest_ = h;
}

f32 IterationAverage::Weighted(f32 fallback) const {
  if (!count_ || !values_) return fallback;
  if (sameRun_ >= count_ && std::isfinite(newest_)) return newest_;
  // 16 values give h = 2 and weights 1, 2, ..., 2, 1; below 16 values h is 1, the plain mean.
  const u32 h = std::max<u32>(1, count_ / 8);
  f32 sum = 0.0f, weights = 0.0f;
  // The ring in two runs, oldest first: from begin_ to the end of the storage, then from 0.
  const u32 firstRun = std::min(count_, size_ - begin_);
  for (u32 j = 0; j < count_; ++j) {
    const f32 w = static_cast<f32>(std::min({h, j + 1, count_ - j}));
    sum += w * values_[j < firstRun ? begin_ + j : j - firstRun];
    weights += w;
  }
  return sum / weights;
}

f32 IterationFactor(f32 logValue, f32 stiffnessFrequency, f32 h) {
  return std::exp2(stiffnessFrequency * h * logValue);
}

IterationState BeginIterations(f32 dt, f32 frequency, u32 cap, f32 stiffnessFrequency, f32 logDamping,
                               const f32 gravity[3], IterationAverage& average) {
  IterationState s;
  s.count = IterationCount(dt, frequency, cap);
  s.invCount = 1.0f / static_cast<f32>(s.count);
  s.iterationTime = dt / static_cast<f32>(s.count);
  s.remaining = s.count;
  // Read before Push, so a sudden long step does not enter its own gravity bias unless the ring is
  // empty.
  s.averagedTime = average.Weighted(s.iterationTime);
  average.Push(s.iterationTime, s.count);
  s.dampScale = IterationFactor(logDamping, stiffnessFrequency, s.iterationTime);
  const f32 a2 = s.averagedTime * s.averagedTime;
  for (int k = 0; k < 3; ++k) s.currentBias[k] = gravity[k] * a2;
  return s;
}

namespace {
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
}  // namespace

// The whole control register is saved, so nested guards restore correctly; it belongs to the
// thread, so destroy the guard where it was made.
FlushDenormals::FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
FlushDenormals::~FlushDenormals() { _mm_setcsr(saved_); }

}  // namespace pbd
