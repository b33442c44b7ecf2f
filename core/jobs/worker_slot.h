#pragma once
// The scheduler slot of the calling thread: 0 to 2 for the worker threads, 3 for the main
// thread, -1 for any other thread. Frame memory and the job system's scratch lists are kept
// per slot, so the answer is cached per thread and read inline (every job and group operation
// asks for it).
#include "common/base/types.h"
#include "core/log/log.h"

namespace corvane {

inline constexpr i32 kMainThreadSlot = 3;
inline constexpr i32 kNoSlot = -1;

namespace detail {
// A worker's slot; for any other thread the answer with the main thread id it was worked out
// for. Initial-exec: read with one instruction, without a call into the TLS resolver.
inline constinit thread_local i32 tWorkerSlot __attribute__((tls_model("initial-exec"))) = kNoSlot;
inline constinit thread_local u32 tMainIdSeen __attribute__((tls_model("initial-exec"))) = 0;
inline constinit thread_local i32 tOtherSlot __attribute__((tls_model("initial-exec"))) = kNoSlot;
// Works the answer out again for a thread that is no worker (the main thread id changed).
i32 OtherThreadSlot();
}  // namespace detail

inline i32 CurrentWorkerSlot() {
  if (detail::tWorkerSlot != kNoSlot) return detail::tWorkerSlot;
  if (MainThreadId() == detail::tMainIdSeen) return detail::tOtherSlot;
  return detail::OtherThreadSlot();
}

// Called by a worker thread as it starts, with its slot 0 to 2.
void BindCurrentThreadToWorkerSlot(i32 slot);

}  // namespace corvane
