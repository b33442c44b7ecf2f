#pragma once
// The iteration state of one position-based step, shared by the cloth kit and the dynamic
// bones: a step of length dt runs max(1, round(dt x frequency)) iterations (optionally
// capped); every iteration integrates with a damping scale 2^(stiffnessFrequency x h x L),
// L being log2(1 - damping), and a gravity bias of gravity x (averaged iteration time)^2.
// The averaged iteration time comes from a ring of the last iteration times, weighted towards
// the middle, so that a frame-rate hitch does not kick the particles.
#include "common/base/types.h"

namespace pbd {

inline constexpr f32 kEpsilon = 1.1920929e-7f;  // float epsilon: the shortest step taken
inline constexpr f32 kMaxStep = 1.0f;           // steps longer than this (either way) are not taken
inline constexpr f32 kLogZero = -128.0f;        // log2 of a factor that is 0 or below

// True for a step that iterates: finite, at most kMaxStep long and at least kEpsilon.
bool StepIterates(f32 dt);
// True for a step length the caller should be told about: not finite or beyond kMaxStep.
bool StepOutOfBounds(f32 dt);
// log2(1 - x), kLogZero when 1 - x is 0 or below (x = 1 removes everything).
f32 LogOneMinus(f32 x);
// max(1, trunc(dt x frequency + 0.5)), at most cap when cap is non-zero.
u32 IterationCount(f32 dt, f32 frequency, u32 cap);

// The ring of the last iteration times. The owner supplies the storage (capacity floats),
// so that nothing is allocated while stepping.
class IterationAverage {
 public:
  IterationAverage() = default;
  IterationAverage(f32* storage, u32 capacity) : values_(storage), capacity_(capacity) {}
  void Attach(f32* storage, u32 capacity);
  // Window size, clamped to [1, capacity]; emptied.
  void SetSize(u32 size);
  void Clear() { begin_ = count_ = sameRun_ = 0; }
  u32 size() const { return size_; }
  u32 count() const { return count_; }
  // Appends n copies of h; the newest min(size, count + n) values stay.
  void Push(f32 h, u32 n);
  // Value j (oldest first) weighs min(max(1, count / 8), j + 1, count - j); fallback when empty.
  // A ring holding one value throughout (steady frames) averages to that value exactly.
  f32 Weighted(f32 fallback) const;

 private:
  f32* values_ = nullptr;
  u32 capacity_ = 0;
  u32 size_ = 1;
  u32 begin_ = 0;
  u32 count_ = 0;
  // The newest value and how many of the newest entries equal it.
  f32 newest_ = 0.0f;
  u32 sameRun_ = 0;
};

struct IterationState {
  u32 remaining = 0;
  u32 count = 0;
  f32 invCount = 0.0f;
  f32 iterationTime = 0.0f;  // h = dt / count
  f32 averagedTime = 0.0f;   // the ring's weighted mean before this step's values
  f32 dampScale = 1.0f;      // per iteration, applied to the velocity
  f32 currentBias[4] = {0, 0, 0, 0};
  f32 previousBias[4] = {0, 0, 0, 0};
};

// The state of a step of length dt (StepIterates(dt) must hold): count and times, the ring
// updated, the damping scale from logDamping, the gravity bias.
IterationState BeginIterations(f32 dt, f32 frequency, u32 cap, f32 stiffnessFrequency, f32 logDamping,
                               const f32 gravity[3], IterationAverage& average);

// 2^(stiffnessFrequency x h x logValue): the per-iteration factor left of a per-interval one.
f32 IterationFactor(f32 logValue, f32 stiffnessFrequency, f32 h);

// Sets the flush-to-zero and denormals-are-zero modes for its lifetime: settling particles
// drift towards denormal values, where every operation costs many times its normal price.
class FlushDenormals {
 public:
  FlushDenormals();
  ~FlushDenormals();
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  unsigned saved_;
};

}  // namespace pbd
