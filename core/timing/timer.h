#pragma once
// Timers the managed side measures intervals with, held in the timer pool. A timer keeps the
// full 64-bit counter reading of its last start, so intervals of any length are measured.
#include "common/base/types.h"

namespace corvane {

// CreateTimer: a new timer's handle (0xFFFFFFFF when the pool is full).
u32 CreateTimerHandle();
// StartTimerRecord: 0, or 0xFFFFFFFF when the handle names no timer.
u32 StartTimer(u32 handle);
// GetTimeElapse: milliseconds since the timer's last start; -1.0 when the handle names no timer.
f32 TimeElapsedMs(u32 handle);
// ReleaseTimer: 0 when a timer was released, 0xFFFFFFFF when the handle named none (logged).
u32 ReleaseTimerHandle(u32 handle);

}  // namespace corvane
