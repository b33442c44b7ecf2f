// Exports of the animation manager's network instances: creation and release, control
// parameters, requests, forced states, events, node paths, bone names and transforms. Each
// reads the manager singleton and answers its "no manager" value when it does not exist; an
// unknown or not-ready instance gives the failure value.
#include <cstdio>

#include "plugin/api/corvane_api.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/kinet_manager.h"

using namespace corvane;

namespace {

constexpr i32 kFailed = -1;

KinetManager* Manager() { return KinetManager::Instance(); }

}  // namespace

// --- lifetime ---

CORVANE_API i32 CreateNetwork(const char* name, u32 animSetIndex, i32 pendingId) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    if (!m) return 0;
    // No worker may evaluate an instance while it is made.
    UpdateScheduler::SyncWithWorkers();
    return m->CreateNetwork(name, animSetIndex, pendingId);
  })
}

CORVANE_API i32 ReleaseNetwork(u32 networkId) {
  CORVANE_MAIN_THREAD_ONLY(0)
  CORVANE_GUARDED(0, {
    KinetManager* m = Manager();
    // The manager waits for the workers and detaches the skeletons bound to the instance.
    return m ? static_cast<i32>(m->ReleaseNetwork(static_cast<i32>(networkId))) : 0;
  })
}

// --- control parameters and requests ---

CORVANE_API i32 GetControlParamId(u32 networkId, const char* name) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->GetControlParamId(static_cast<i32>(networkId), name)) : kFailed;
  })
}

CORVANE_API void SetBoolControlParam(u32 networkId, i32 cp, u8 value) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->SetBoolControlParam(static_cast<i32>(networkId), cp, value != 0);
  })
}

CORVANE_API void SetIntControlParam(u32 networkId, i32 cp, i32 value) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->SetIntControlParam(static_cast<i32>(networkId), cp, value);
  })
}

CORVANE_API void SetFloatControlParam(u32 networkId, i32 cp, f32 value) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->SetFloatControlParam(static_cast<i32>(networkId), cp, value);
  })
}

CORVANE_API void SetVector3ControlParam(u32 networkId, i32 cp, f32 x, f32 y, f32 z) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->SetVector3ControlParam(static_cast<i32>(networkId), cp, x, y, z);
  })
}

CORVANE_API void SetQuatControlParam(u32 networkId, i32 cp, f32 x, f32 y, f32 z, f32 w) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->SetQuatControlParam(static_cast<i32>(networkId), cp, x, y, z, w);
  })
}

CORVANE_API i32 GetRequestId(u32 networkId, const char* name) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->GetRequestId(static_cast<i32>(networkId), name)) : kFailed;
  })
}

CORVANE_API void SendRequest(u32 networkId, u32 requestId) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->SendRequest(static_cast<i32>(networkId), requestId);
  })
}

CORVANE_API void CancelRequest(u32 networkId, u32 requestId) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->CancelRequest(static_cast<i32>(networkId), requestId);
  })
}

CORVANE_API void ForceSetState(u32 networkId, u32 stateMachineNode, u32 stateNode) {
  CORVANE_MAIN_THREAD_ONLY()
  CORVANE_GUARDED_VOID({
    if (KinetManager* m = Manager()) m->ForceSetState(static_cast<i32>(networkId), stateMachineNode, stateNode);
  })
}

// --- nodes and events ---

CORVANE_API i32 GetNodeIdByPath(u32 networkId, const char* path) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->GetNodeIdByPath(static_cast<i32>(networkId), path)) : kFailed;
  })
}

// Writes at most size - 1 characters and a terminator; the name's full length. Without an
// instance or node the empty text (length 0); without a manager, with a null buffer or a size
// below 1 nothing is written (0).
CORVANE_API i32 GetPathByNodeId(u32 networkId, u32 node, char* buffer, i32 size) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    if (!m || !buffer || size < 1) return 0;
    const char* name = m->GetPathByNodeId(static_cast<i32>(networkId), node);
    const int written = std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
    return written < 0 ? kFailed : written;
  })
}

CORVANE_API bool IsNodeActive(u32 networkId, u32 node) {
  CORVANE_MAIN_THREAD_ONLY(false)
  CORVANE_GUARDED(false, {
    KinetManager* m = Manager();
    return m && m->IsNodeActive(static_cast<i32>(networkId), node);
  })
}

CORVANE_API const char* GetActiveNodePath(u32 networkId) {
  CORVANE_MAIN_THREAD_ONLY(nullptr)
  CORVANE_GUARDED(nullptr, {
    KinetManager* m = Manager();
    return m ? m->GetActiveNodePath(static_cast<i32>(networkId)) : nullptr;
  })
}

CORVANE_API i32 SetQueryEvent(u32 networkId, f32 weightThreshold, u32 idFilter) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->SetQueryEvent(static_cast<i32>(networkId), weightThreshold, idFilter)) : kFailed;
  })
}

// Copies 24-byte records into the caller's array.
CORVANE_API i32 GetQueuedEvents(u32 networkId, i32 maxCount, void* out) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? m->GetQueuedEvents(static_cast<i32>(networkId), maxCount, out) : kFailed;
  })
}

// --- rig and transforms ---

CORVANE_API i32 GetBoneSize(u32 networkId) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->GetBoneSize(static_cast<i32>(networkId))) : kFailed;
  })
}

CORVANE_API const char* GetBoneNames(u32 networkId) {
  CORVANE_MAIN_THREAD_ONLY(nullptr)
  CORVANE_GUARDED(nullptr, {
    KinetManager* m = Manager();
    return m ? m->GetBoneNames(static_cast<i32>(networkId)) : nullptr;
  })
}

// Writes exactly `bytes` bytes: 32 per rig bone.
CORVANE_API i32 GetWorldTransforms(u32 networkId, f32* buffer, u32 bytes) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->GetWorldTransforms(static_cast<i32>(networkId), buffer, bytes)) : kFailed;
  })
}

// Writes 32 bytes at bone index times 32 for used bones 1 .. min(count, channels) - 1.
CORVANE_API i32 QueryRigTransformBuffer(u32 networkId, f32* buffer, i32 count) {
  CORVANE_MAIN_THREAD_ONLY(kFailed)
  CORVANE_GUARDED(kFailed, {
    KinetManager* m = Manager();
    return m ? static_cast<i32>(m->QueryRigTransformBuffer(static_cast<i32>(networkId), buffer, count)) : kFailed;
  })
}
