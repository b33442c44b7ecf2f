#pragma once
// The scheduler slot of the calling thread: 0 to 2 for the worker threads, 3 for the main
// thread, -1 for any other thread. Frame memory and the job system's scratch lists are kept
// per slot, so the answer is cached per thread.
#include "common/base/types.h"

namespace corvane {

inline constexpr i32 kMainThreadSlot = 3;
inline constexpr i32 kNoSlot = -1;

i32 CurrentWorkerSlot();

// Called by a worker thread as it starts, with its slot 0 to 2.
void BindCurrentThreadToWorkerSlot(i32 slot);

}  // namespace corvane
