#include "core/jobs/worker_slot.h"

#include "core/log/log.h"
#include "platform/os/thread.h"

namespace corvane {

namespace {
// One record per thread, so that an answer costs one thread-local address, however the
// library's thread-locals are reached.
struct SlotCache {
  i32 worker = kNoSlot;
  // The answer for a thread that is no worker, with the main thread id it was worked out for.
  u32 mainIdSeen = 0;
  i32 other = kNoSlot;
};
constinit thread_local SlotCache tSlot;
}  // namespace

i32 CurrentWorkerSlot() {
  SlotCache& c = tSlot;
  if (c.worker != kNoSlot) return c.worker;
  // The main slot's thread id is the main thread's (recorded when the library loads).
  const u32 main = MainThreadId();
  if (main != c.mainIdSeen) {
    c.mainIdSeen = main;
    c.other = os::CurrentThreadId() == main ? kMainThreadSlot : kNoSlot;
  }
  return c.other;
}

void BindCurrentThreadToWorkerSlot(i32 slot) { tSlot.worker = slot; }

}  // namespace corvane
