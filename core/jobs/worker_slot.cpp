#include "core/jobs/worker_slot.h"

#include "core/log/log.h"
#include "platform/os/thread.h"

namespace corvane {

namespace {
constinit thread_local i32 tWorkerSlot = kNoSlot;
// The answer for a thread that is no worker, with the main thread id it was worked out for.
constinit thread_local u32 tMainIdSeen = 0;
constinit thread_local i32 tOtherSlot = kNoSlot;
}  // namespace

i32 CurrentWorkerSlot() {
  if (tWorkerSlot != kNoSlot) return tWorkerSlot;
  // The main slot's thread id is the main thread's (recorded when the library loads).
  const u32 main = MainThreadId();
  if (main != tMainIdSeen) {
    tMainIdSeen = main;
    tOtherSlot = os::CurrentThreadId() == main ? kMainThreadSlot : kNoSlot;
  }
  return tOtherSlot;
}

void BindCurrentThreadToWorkerSlot(i32 slot) { tWorkerSlot = slot; }

}  // namespace corvane
