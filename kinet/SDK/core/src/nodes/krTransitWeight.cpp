/*
 * Turns transition progress, counted in time or in sync events, into a sine-eased blend weight,
 * and measures the sync events elapsed when the position wraps.
 */
#include "kinet/nodes/krTransitWeight.h"

#include <cmath>

namespace KR {

namespace {
constexpr f32 kPi = 3.14159265358979323846f;
constexpr f32 kSign[5] = {-1.0f, 1.0f, 1.0f, -1.0f, -1.0f};
constexpr f32 kOffset[5] = {-kPi, 0.0f, 0.0f, kPi, kPi};
}  // namespace

f32 transitEaseSin(f32 x) {
  // Quarter-turn index, 0 at x = -pi up to 4 at x = pi; it picks the shift and sign that keep r
  // within a quarter turn of zero.
  f32 k = std::floor(x * (2.0f / kPi) + 2.0f);
  if (!(k >= 0.0f)) k = 0.0f;  // also a NaN
  if (k > 4.0f) k = 4.0f;
  const int i = int(k);
  const f32 r = x - kOffset[i];
  const f32 r2 = r * r;
  return kSign[i] * (r * (1.0f + r2 * (-0.16665837f + r2 * (0.00831454f - 0.00018559901f * r2))));
}

TransitWeight transitWeightFromTime(f32 time, f32 duration, bool syncEvents) {
  if (duration == 0.0f) return {1.0f, true, false};
  const f32 t = time / duration;
  if (syncEvents ? t > 1.0f : t >= 1.0f) return {1.0f, true, false};
  if (t < 0.0f) return {syncEvents ? -1.0f : 0.0f, true, true};
  return {0.5f * (1.0f + transitEaseSin(kPi * (t - 0.5f))), false, false};
}

f32 transitElapsedSyncEvents(f32 start, f32 current, u32 numEvents) {
  if (current >= start) return current - start;
  // Wrapped past the last event: start 3.5, current 0.25 and 4 events give 0.75.
  if (f32(numEvents) > start) return current + f32(numEvents) - start;
  return 0.0f;
}

}  // namespace KR
