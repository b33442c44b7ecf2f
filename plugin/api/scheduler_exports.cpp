// Exports of the update scheduler: queue, start, wait for and end the frame's update.
#include "character/skeleton.h"
#include "plugin/api/corvane_api.h"
#include "core/log/log.h"
#include "plugin/pools/native_pools.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/kinet_manager.h"
#include "render/bone_texture_manager.h"
#include "render/dyn_vbo.h"
#include "render/render_command_stream.h"

using namespace corvane;

namespace {

constexpr u32 kOk = 0;
constexpr u32 kFailed = 0xFFFFFFFFu;

}  // namespace

CORVANE_API u32 EnqueueNetworkUpdate(i32 networkId, f32 dt) {
  try {
    if (!IsMainThread()) {
      ManagedLog1("Error! EnqueueSkeletonUpdate() can onlybe called in mainthread");
      return kFailed;
    }
    KinetManager* manager = KinetManager::Instance();
    if (!manager) return kFailed;
    KinetNetwork* network = manager->GetNetwork(networkId);
    if (!network || !network->ready) return kFailed;
    return GetUpdateScheduler().EnqueueNetwork(network, dt) ? kOk : kFailed;
  } catch (...) {
    return kFailed;
  }
}

CORVANE_API u32 EnqueueSkeletonUpdate(u32 skeletonHandle, f32 dt) {
  try {
    if (!IsMainThread()) {
      ManagedLog1("Error! EnqueueSkeletonUpdate() can onlybe called in mainthread");
      return kFailed;
    }
    Skeleton* skeleton = GetSkeletonPool().Find(skeletonHandle);
    if (!skeleton) return kFailed;
    return GetUpdateScheduler().EnqueueSkeleton(skeleton, dt) ? kOk : kFailed;
  } catch (...) {
    return kFailed;
  }
}

CORVANE_API void PostUpdateAnimationSystem(u8 defer) {
  CORVANE_MAIN_THREAD_ONLY()
  try {
    GetUpdateScheduler().PostUpdate(defer);
  } catch (...) {
  }
}

CORVANE_API void WaitAllWorkerUpdated() {
  try {
    if (!IsMainThread()) {
      // Logged, and no wait off the main thread.
      ManagedLog1("Error! WaitAllWorkerUpdated() can onlybe called in mainthread");
      return;
    }
    GetUpdateScheduler().WaitAll();
  } catch (...) {
  }
}

CORVANE_API void FinishWriteCompositeMatrixBuffer() {
  try {
    if (!IsMainThread()) ManagedLog1("Error! WaitAllWorkerUpdated() can onlybe called in mainthread");
    // Log text written by the frame's workers reaches the managed side here at the latest.
    FlushQueuedLogs();
    // The bone textures, then the dynamic vertex buffers, rotate their copies and queue their
    // uploads; the frame's end then hands the frame to the render thread.
    if (BoneTextureManager* textures = BoneTextureManager::Instance()) textures->FinishWrite();
    DynVboManager::Get().FinishWrite();  // the read index moves on even before the first buffer
    RenderCommandWriter::Get().EndFrame();
  } catch (...) {
  }
}

CORVANE_API u32 UpdateSkeletonNow(u32 skeletonHandle, f32 dt) {
  try {
    if (!IsMainThread()) {
      ManagedLog1("Error! UpdateSkeletonNow() can onlybe called in mainthread");
      return kFailed;
    }
    Skeleton* skeleton = GetSkeletonPool().Find(skeletonHandle);
    if (!skeleton) return kFailed;
    GetUpdateScheduler().UpdateSkeletonNow(skeleton, dt);
    return kOk;
  } catch (...) {
    return kFailed;
  }
}

CORVANE_API void RestartThread() {
  CORVANE_MAIN_THREAD_ONLY()
  try {
    GetUpdateScheduler().RestartThread();
  } catch (...) {
  }
}

CORVANE_API u32 SetJobExecMode(u32 mode) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  try {
    return GetUpdateScheduler().SetJobExecMode(mode) ? kOk : kFailed;
  } catch (...) {
    return kFailed;
  }
}

// Runs the group queue through the 2^31 and 2^32 wraps; 0 when every take succeeds.
CORVANE_API u32 TestWSQOverflow() {
  try {
    return TestGroupQueueWrap();
  } catch (...) {
    return kFailed;
  }
}
