// Timers of the managed side.
#include "plugin/api/corvane_api.h"
#include "core/timing/timer.h"

using namespace corvane;

CORVANE_API u32 CreateTimer() { CORVANE_GUARDED(0xFFFFFFFFu, return CreateTimerHandle();) }

CORVANE_API u32 StartTimerRecord(u32 handle) { CORVANE_GUARDED(0xFFFFFFFFu, return StartTimer(handle);) }

// Milliseconds since the last StartTimerRecord; -1.0 when the handle names no timer.
CORVANE_API f32 GetTimeElapse(u32 handle) { CORVANE_GUARDED(-1.0f, return TimeElapsedMs(handle);) }

// 0, or 0xFFFFFFFF when the handle names no live timer.
CORVANE_API u32 ReleaseTimer(u32 handle) { CORVANE_GUARDED(0xFFFFFFFFu, return ReleaseTimerHandle(handle);) }
