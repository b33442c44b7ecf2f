#pragma once
// The weight of a running transition from its clock: eased from 0 to 1 over the duration by
// half a sine wave, with the completion and reversal the clock implies.
#include "kinet/krTypes.h"

namespace KR {

struct TransitWeight {
  f32 weight;
  bool complete;
  bool reversed;
};

// sin(x) by range reduction into [-pi/2, pi/2] and an odd polynomial; exact to the float
// rounding of its steps, so every transition eases identically on every platform.
f32 transitEaseSin(f32 x);

// time / duration = t. Duration 0 and t at or past 1 complete with weight 1; t below 0 completes
// reversed with weight 0. Clocks in sync events (`syncEvents`) complete only past 1, and below 0
// answer -1 with both flags.
TransitWeight transitWeightFromTime(f32 time, f32 duration, bool syncEvents);

// Sync events elapsed from position `start` to `current` (index plus fraction) on a track of
// `numEvents`: forward, or through the track's end when current lies behind start.
f32 transitElapsedSyncEvents(f32 start, f32 current, u32 numEvents);

}  // namespace KR
