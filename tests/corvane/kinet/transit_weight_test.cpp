// The eased transition weight and the sync-event clock.
#include <gtest/gtest.h>

#include <cmath>

#include "kinet/nodes/krTransitWeight.h"

namespace {

using namespace KR;

// The polynomial written out once more in the order the weight evaluates it.
f32 easedByPolynomial(f32 t) {
  // t from 0 to 1 maps to an angle from -pi/2 to pi/2, so the weight follows the rising half of a
  // sine wave.
  const f32 x = 3.14159265358979323846f * (t - 0.5f);
  const f32 x2 = x * x;
  // An odd polynomial close to the sine, nested in x2. Regrouping the terms would change the
  // rounding and break the exact comparison in the test below.
  const f32 s = x * (1.0f + x2 * (-0.16665837f + x2 * (0.00831454f - 0.00018559901f * x2)));
  return 0.5f * (1.0f + s);
}

TEST(TransitWeight, EasesByThePolynomialBitForBit) {
  for (int i = 0; i < 1000; ++i) {
    const f32 time = f32(i) * 0.0003f;  // duration 0.3 s
    const TransitWeight w = transitWeightFromTime(time, 0.3f, false);
    // A ratio of 1 or more counts as complete and does not go through the polynomial's
    // expectations, so such a step is skipped.
    if (time / 0.3f >= 1.0f) continue;
    // Exact equality is intended here; the comparison with std::sin below has a tolerance because
    // the polynomial is only an approximation.
    EXPECT_EQ(w.weight, easedByPolynomial(time / 0.3f)) << time;
    EXPECT_FALSE(w.complete);
    EXPECT_NEAR(w.weight, 0.5 * (1 + std::sin(M_PI * (time / 0.3 - 0.5))), 2e-4) << time;
  }
  // Halfway the angle is 0, the polynomial gives 0 and the weight is exactly 0.5, which needs no
  // tolerance.
  EXPECT_EQ(transitWeightFromTime(0.5f, 1.0f, false).weight, 0.5f);
  // At a quarter the angle is -pi/4, which gives about 0.146.
  EXPECT_NEAR(transitWeightFromTime(0.25f, 1.0f, false).weight, 0.5 * (1 - std::sin(M_PI / 4)), 1e-4);
}

TEST(TransitWeight, CompletionAndReversal) {
  // When time equals duration, a plain transition is complete but a synchronised one is not; it
  // needs to go beyond, as at 1.5. A duration of 0 is complete at once with weight 1. Negative
  // time is complete and reversed in both modes, with weight 0 for plain and -1 for sync.
  const struct {
    f32 time, duration;
    bool sync;
    f32 weight;
    bool complete, reversed;
  } rows[] = {
      {0.0f, 0.0f, false, 1.0f, true, false},  {0.3f, 0.0f, true, 1.0f, true, false},
      {1.0f, 1.0f, false, 1.0f, true, false},  {1.0f, 1.0f, true, 1.0f, false, false},
      {1.5f, 1.0f, true, 1.0f, true, false},   {-0.1f, 1.0f, false, 0.0f, true, true},
      {-0.1f, 1.0f, true, -1.0f, true, true},  {0.0f, 1.0f, false, 0.0f, false, false},
  };
  for (const auto& r : rows) {
    const TransitWeight w = transitWeightFromTime(r.time, r.duration, r.sync);
    EXPECT_NEAR(w.weight, r.weight, 2e-6) << r.time << " " << r.duration << " " << r.sync;
    EXPECT_EQ(w.complete, r.complete) << r.time << " " << r.duration << " " << r.sync;
    EXPECT_EQ(w.reversed, r.reversed) << r.time << " " << r.duration << " " << r.sync;
  }
}

TEST(TransitWeight, SineRangeReduction) {
  // The span reaches past pi/2 on both sides, so angles outside the polynomial's own range have to
  // be folded back into it first.
  for (f32 x = -4.5f; x <= 4.5f; x += 0.01f) EXPECT_NEAR(transitEaseSin(x), std::sin(x), 2e-4) << x;
}

TEST(TransitWeight, ElapsedSyncEvents) {
  EXPECT_FLOAT_EQ(transitElapsedSyncEvents(1.5f, 2.25f, 4), 0.75f);
  // From 3.5 it is 0.5 to the end of the 4-event track and another 0.5 from its start, 1.0
  // together.
  EXPECT_FLOAT_EQ(transitElapsedSyncEvents(3.5f, 0.5f, 4), 1.0f);  // through the track's end
  EXPECT_FLOAT_EQ(transitElapsedSyncEvents(5.0f, 0.5f, 4), 0.0f);  // start beyond the track
}

}  // namespace
