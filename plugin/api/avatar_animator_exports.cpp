// Exports of the baked-clip animator: clips handed over as bytes, actors on skeletons, and their
// six layers. Every export but the clip's creation and its length belongs to the main thread:
// called from another thread it logs and answers ~0, changing nothing. On the main thread the
// exports that change what the frame's jobs read wait for the workers first.
#include <cmath>

#include "character/skeleton.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/avatar_animation_actor.h"
#include "export/src/avatar_animation_data.h"
#include "export/src/avatar_clip_format.h"
#include "plugin/api/corvane_api.h"
#include "plugin/pools/native_pools.h"

using namespace corvane;

namespace {

constexpr u32 kFail = 0xFFFFFFFFu;
constexpr i32 kFailI32 = -1;

AvatarAnimationActor* FindActor(u32 handle) { return GetAvatarAnimationActorPool().Find(handle); }
AvatarAnimationData* FindData(u32 handle) { return GetAvatarAnimationDataPool().Find(handle); }

}  // namespace

// The clip is checked against its size before a slot is kept: a clip that cannot be read whole
// gives 0xFFFFFFFF and a log line naming what is wrong.
CORVANE_API u32 CreateAvatarAnimationData(const void* bytes, u32 size) {
  CORVANE_GUARDED(kFail, {
    if (const char* fault = CheckAvatarClip(bytes, size)) {
      LibString text("Error! CreateAvatarAnimationData: ", LibStringAllocator());
      text += fault;
      ManagedLog1(text.c_str());
      return kFail;
    }
    NativeObjectPool<AvatarAnimationData>& pool = GetAvatarAnimationDataPool();
    const NativeHandle handle = pool.Create();
    AvatarAnimationData* data = pool.Find(handle);
    if (!data) return kFail;
    if (!AvatarAnimationData::Create(*data, bytes, size, handle)) {
      pool.Release(handle);
      return kFail;
    }
    return handle;
  })
}

CORVANE_API i32 ReleaseAvatarAnimationData(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFailI32)
  CORVANE_GUARDED(kFailI32, {
    return GetAvatarAnimationDataPool().Release(handle) ? 0 : kFailI32;
  })
}

CORVANE_API f32 GetAvatarAnimationDataLength(u32 handle) {
  CORVANE_GUARDED(-1.0f, {
    const AvatarAnimationData* data = FindData(handle);
    return data ? data->duration : -1.0f;
  })
}

CORVANE_API u32 CreateAvatarAnimationActor(u32 skeletonHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* skeleton = GetSkeletonPool().Find(skeletonHandle);
    if (!skeleton) return kFail;
    NativeObjectPool<AvatarAnimationActor>& pool = GetAvatarAnimationActorPool();
    const NativeHandle handle = pool.Create();
    AvatarAnimationActor* actor = pool.Find(handle);
    if (!actor) return kFail;
    actor->Init(skeleton);
    return handle;
  })
}

CORVANE_API i32 ReleaseAvatarAnimationActor(u32 handle) {
  CORVANE_MAIN_THREAD_ONLY(kFailI32)
  CORVANE_GUARDED(kFailI32, {
    return GetAvatarAnimationActorPool().Release(handle) ? 0 : kFailI32;
  })
}

CORVANE_API u32 RebindAnimationDataLayer(u32 actorHandle, u32 layer, u32 dataHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    AvatarAnimationActor* actor = FindActor(actorHandle);
    AvatarAnimationData* data = FindData(dataHandle);
    if (!actor || !data || layer >= kAvatarLayerCount) return kFail;
    UpdateScheduler::SyncWithWorkers();
    return actor->RebindAnimationDataLayer(layer, data) ? 0 : kFail;
  })
}

CORVANE_API u32 UnbindAnimationDataLayer(u32 actorHandle, u32 layer, u32 dataHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    AvatarAnimationActor* actor = FindActor(actorHandle);
    if (!actor || layer >= kAvatarLayerCount) return kFail;
    UpdateScheduler::SyncWithWorkers();
    // A dead data handle matches no layer's data.
    const AvatarAnimationData* data = FindData(dataHandle);
    if (!data) return 0;
    return actor->UnbindAnimationDataLayer(layer, data) ? 0 : kFail;
  })
}

// The buffer holds 32 bytes per bone of the given skeleton (position x, y, z, a fourth float,
// rotation x, y, z, w), the mask one byte per bone; both stay the caller's and must stay valid
// and in place while the layer is bound.
CORVANE_API u32 RebindLocalBufferLayer(u32 actorHandle, u32 skeletonHandle, u32 layer, const void* buffer, u8* mask) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    AvatarAnimationActor* actor = FindActor(actorHandle);
    const Skeleton* skeleton = GetSkeletonPool().Find(skeletonHandle);
    if (!actor || !skeleton || !buffer || !mask || layer >= kAvatarLayerCount) return kFail;
    UpdateScheduler::SyncWithWorkers();
    return actor->RebindLocalBufferLayer(skeleton, layer, buffer, mask) ? 0 : kFail;
  })
}

// time is the clip time in seconds for the next frame, weight the layer's weight; both must be
// finite. mode is stored and not read. The layer contributes to the next frame only.
CORVANE_API u32 SetAvatarAnimatorLayer(u32 actorHandle, u32 layer, f32 time, f32 weight, u32 mode) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    AvatarAnimationActor* actor = FindActor(actorHandle);
    if (!actor || layer >= kAvatarLayerCount) return kFail;
    if (!std::isfinite(time) || !std::isfinite(weight)) {
      ManagedLog1("Error! SetAvatarAnimatorLayer(): time and weight must be finite");
      return kFail;
    }
    UpdateScheduler::SyncWithWorkers();
    return actor->SetLayer(layer, time, weight, mode) ? 0 : kFail;
  })
}

// 0 blends the layers over the network's pose, 1 hands them to the network as its replacement
// pose; other modes leave the skeleton untouched.
CORVANE_API u32 SetAvatarAnimatorIntegrateMode(u32 actorHandle, u32 mode) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    AvatarAnimationActor* actor = FindActor(actorHandle);
    if (!actor) return kFail;
    UpdateScheduler::SyncWithWorkers();
    actor->SetIntegrateMode(mode);
    return 0;
  })
}

CORVANE_API u32 SetAvatarAnimatorReplaceNode(u32 actorHandle, const char* path) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    AvatarAnimationActor* actor = FindActor(actorHandle);
    if (!actor || !path) return kFail;
    UpdateScheduler::SyncWithWorkers();
    actor->SetReplaceNode(path);
    return 0;
  })
}
