#pragma once
// The update scheduler: the frame's job groups on three worker threads and the helping main
// thread. (Entry points the rest of the core calls; the scheduler owns the rest.)
#include "common/base/types.h"

namespace corvane {

class UpdateScheduler {
 public:
  // Waits, helping, until the frame's build and update groups are done; every operation that
  // creates, releases or rebinds native objects calls it first. Does nothing when the
  // scheduler does not exist yet.
  static void SyncWithWorkers();
};

// The singleton, created on first use.
UpdateScheduler& GetUpdateScheduler();

// Slot of the calling thread: 0 to 2 for the workers, 3 for the main thread, -1 otherwise.
i32 GetWorkerIndex();

// Stops and joins the workers; run by the library's unload clean-up.
void ShutdownUpdateScheduler();

}  // namespace corvane
