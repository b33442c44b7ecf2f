// The library's static initialisation, in one ordered sequence, and its clean-up in reverse
// order when the image is unloaded.
#include <atomic>

#include "character/bone_name_database.h"
#include "character/text_bone_map.h"
#include "common/base/teardown.h"
#include "core/frame/tagged_frame_allocator.h"
#include "core/log/log.h"
#include "core/math/noise.h"
#include "core/scheduler/update_scheduler.h"
#include "core/startup/plugin.h"
#include "core/startup/singleton_mutexes.h"
#include "platform/os/thread.h"

namespace corvane {

namespace {
// The singleton mutexes, in start-up order (see SingletonMutex); constant-initialised.
constinit std::mutex gSingletonMutexes[static_cast<int>(SingletonMutex::kCount)];

class LibraryImage {
 public:
  LibraryImage() {
    // 1. The shared math constants are constant-initialised (core/math/math_constants.h).
    // 2. The singleton mutexes above are constant-initialised, so usable before this runs.
    // Before the noise table: the character objects' process-wide text bone map, then the
    // bone-name database.
    GetTextBoneMap();
    GetBoneNameDataBase();
    // 3. The noise permutation table.
    GetNoisePermutationTable();
    // 4. The block pools of the tagged frame allocator.
    InitTaggedFrameBlockPools();
    // 5. Last: the loading thread becomes the main thread.
    SetMainThreadId(os::CurrentThreadId());
  }

  // Whatever UnityPluginUnload did not free yet goes now, in reverse order of creation.
  // The engine may be gone by now (process exit), so it is not called.
  ~LibraryImage() {
    ForgetEngineAtImageUnload();
    ReleaseLibraryState();
  }
};

LibraryImage gLibraryImage;
}  // namespace

std::mutex& GetSingletonMutex(SingletonMutex which) { return gSingletonMutexes[static_cast<int>(which)]; }

void ReleaseLibraryState() {
  // Texts the workers logged still reach the log; then no worker runs while anything goes.
  if (UpdateScheduler::Existing()) FlushQueuedLogs();
  ShutdownUpdateScheduler();
  base::RunTeardown();
}

}  // namespace corvane
