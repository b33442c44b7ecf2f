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
#include "plugin/frame/frame_jobs.h"
#include "plugin/startup/plugin.h"
#include "plugin/startup/render_events.h"
#include "platform/os/thread.h"
#include "render/render_command_ring.h"

namespace corvane {

namespace {
class LibraryImage {
 public:
  LibraryImage() {
    // 1. The shared math constants are constant-initialised (core/math/math_constants.h).
    // 2. The singleton mutexes are constant-initialised (core/thread/singleton_mutexes.cpp),
    //    so usable before this runs.
    // Before the noise table: the character objects' process-wide text bone map, then the
    // bone-name database.
    GetTextBoneMap();
    GetBoneNameDataBase();
    // 3. The noise permutation table.
    GetNoisePermutationTable();
    // 4. The block pools of the tagged frame allocator, and the render command ring.
    InitTaggedFrameBlockPools();
    CreateRenderCommandRing();
    // 5. Last: the loading thread becomes the main thread.
    SetMainThreadId(os::CurrentThreadId());
    // The scheduler's frames build the characters', networks' and attaches' jobs.
    InstallFrameJobBuilder();
  }

  // Everything the library made goes now, in reverse order of creation.
  // The engine may be gone by now (process exit), so it is not called.
  ~LibraryImage() {
    ForgetEngineAtImageUnload();
    ReleaseLibraryState();
  }
};

LibraryImage gLibraryImage;
}  // namespace

void ReleaseLibraryState() {
  // Texts the workers logged still reach the log; then no worker runs while anything goes.
  if (UpdateScheduler::Existing()) FlushQueuedLogs();
  ShutdownUpdateScheduler();
  base::RunTeardown();
  // Commands still in the ring name buffers and textures that are gone now.
  DropPendingRenderCommands();
}

}  // namespace corvane
