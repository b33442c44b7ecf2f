#pragma once
// The handle pools of the core's own objects: timers and native strings.
#include "core/pool/native_object_pool.h"

namespace corvane {

// A timer: the counter reading at its last StartTimerRecord (0 when created).
struct Timer {
  u64 start = 0;
};

// Nothing creates native strings; the pool exists so that the instance dump can report it.
struct NativeString {};

NativeObjectPool<Timer>& GetTimerPool();
NativeObjectPool<NativeString>& GetNativeStringPool();

}  // namespace corvane
