#include "core/jobs/worker_slot.h"

#include "core/log/log.h"
#include "platform/os/thread.h"

namespace corvane {

namespace {
thread_local i32 tWorkerSlot = kNoSlot;
}  // namespace

i32 CurrentWorkerSlot() {
  if (tWorkerSlot != kNoSlot) return tWorkerSlot;
  // The main slot's thread id is the main thread's (recorded when the library loads).
  return os::CurrentThreadId() == MainThreadId() ? kMainThreadSlot : kNoSlot;
}

void BindCurrentThreadToWorkerSlot(i32 slot) { tWorkerSlot = slot; }

}  // namespace corvane
