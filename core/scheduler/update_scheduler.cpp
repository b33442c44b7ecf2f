#include "core/scheduler/update_scheduler.h"

#include "core/log/log.h"

namespace corvane {

// Placeholder until the workers exist: nothing runs off the main thread yet.
void UpdateScheduler::SyncWithWorkers() {}

UpdateScheduler& GetUpdateScheduler() {
  static UpdateScheduler scheduler;
  return scheduler;
}

i32 GetWorkerIndex() { return IsMainThread() ? 3 : -1; }

void ShutdownUpdateScheduler() {}

}  // namespace corvane
