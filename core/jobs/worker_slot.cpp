#include "core/jobs/worker_slot.h"

#include "platform/os/thread.h"

namespace corvane {

namespace detail {
// The main slot's thread id is the main thread's (recorded when the library loads).
i32 OtherThreadSlot() {
  const u32 main = MainThreadId();
  tMainIdSeen = main;
  tOtherSlot = os::CurrentThreadId() == main ? kMainThreadSlot : kNoSlot;
  return tOtherSlot;
}
}  // namespace detail

void BindCurrentThreadToWorkerSlot(i32 slot) { detail::tWorkerSlot = slot; }

}  // namespace corvane
