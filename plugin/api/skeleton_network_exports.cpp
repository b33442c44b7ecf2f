// Exports that bind skeletons to network instances and read the binding: the rig-to-skeleton
// bone map and the bound network's rig. Binding and the rig readers wait for the frame's jobs,
// since the workers read skeletons, networks and bindings while they pose.
#include <cstring>

#include "character/skeleton.h"
#include "character/skeleton_network_binding.h"
#include "plugin/api/corvane_api.h"
#include "core/log/log.h"
#include "plugin/pools/native_pools.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/kinet_manager.h"
#include "export/src/network.h"
#include "kinet/krIdStringTable.h"

using namespace corvane;

namespace {

constexpr i32 kOk = 0;
constexpr i32 kFail = -1;

Skeleton* FindSkeleton(u32 handle) { return GetSkeletonPool().Find(handle); }

// A ready instance of the manager, or null (also with no manager).
KinetNetwork* FindReadyNetwork(u32 networkId) {
  KinetManager* m = KinetManager::Instance();
  if (!m) return nullptr;
  KinetNetwork* n = m->GetNetwork(static_cast<i32>(networkId));
  return n && n->IsReady() ? n : nullptr;
}

}  // namespace

CORVANE_API i32 BindSkeletonToNetwork(u32 skeletonHandle, u32 networkId) {
  CORVANE_GUARDED(kFail, {
    if (!IsMainThread()) {
      // Refused: the frame's jobs read what this changes.
      ManagedLog1("Error! BindSkeletonToNetwork() can onlybe called in mainthread");
      return kFail;
    }
    Skeleton* s = FindSkeleton(skeletonHandle);
    KinetNetwork* n = FindReadyNetwork(networkId);
    if (!s || !n) return kFail;
    UpdateScheduler::SyncWithWorkers();
    const TrackedVector<u32>& ids = n->BoneNameIds();
    // Rig bones past the name table have no name id.
    TrackedVector<i32> nameIds(static_cast<size_t>(n->NumBones()), -1);
    for (size_t i = 0; i < nameIds.size() && i < ids.size(); ++i) nameIds[i] = static_cast<i32>(ids[i]);
    BindSkeletonToNetworkRig(s, n, nameIds);
    return kOk;
  })
}

// Writes one u32 per rig bone of the binding (the skeleton bone, 0xFFFFFFFF for none).
CORVANE_API i32 GetKinet2SkeletonIds(u32 skeletonHandle, u32 networkId, u32* buffer) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(skeletonHandle);
    if (!s || !FindReadyNetwork(networkId)) return kFail;
    const SkeletonNetworkBinding* b = FindSkeletonNetworkBinding(s);
    if (!b) return kFail;
    if (b->rigToBone.empty()) return kOk;
    if (!buffer) return kFail;
    std::memcpy(buffer, b->rigToBone.data(), b->rigToBone.size() * sizeof(u32));
    return kOk;
  })
}

CORVANE_API i32 GetKinetBoneIdBySkeletonId(u32 skeletonHandle, u32 networkId, i32 skeletonBone) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(skeletonHandle);
    if (!s || !FindReadyNetwork(networkId)) return kFail;
    const SkeletonNetworkBinding* b = FindSkeletonNetworkBinding(s);
    if (!b) return kFail;
    for (size_t j = 0; j < b->rigToBone.size(); ++j)
      if (b->rigToBone[j] == skeletonBone) return static_cast<i32>(j);
    return kFail;
  })
}

// Writes, per rig bone of the bound network, a u32 name length and the name's bytes (no
// terminator) into `names`, and the bone's rig parent (0xFFFFFFFF for none) into `parents`:
// sum(4 + length) bytes and GetKinetRigBoneNum() * 4 bytes.
CORVANE_API i32 GetKinetRig(u32 skeletonHandle, u8* names, i32* parents) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(skeletonHandle);
    if (!s) return kFail;
    UpdateScheduler::SyncWithWorkers();
    const SkeletonNetworkBinding* b = FindSkeletonNetworkBinding(s);
    if (!b || !b->network) return kFail;
    const KinetNetwork& n = *b->network;
    const u32 count = n.NumBones();
    if (count && (!names || !parents)) return kFail;
    const KR::IdStringTable* table = n.BoneNameTable();
    u8* out = names;
    for (u32 j = 0; j < count; ++j) {
      const char* name = table && j < table->getNumEntries() ? table->getStringAt(j) : "";
      const u32 length = static_cast<u32>(std::strlen(name));
      std::memcpy(out, &length, sizeof(length));
      std::memcpy(out + sizeof(length), name, length);
      out += sizeof(length) + length;
      parents[j] = static_cast<i32>(n.ParentBoneIndex(j));
    }
    return kOk;
  })
}

CORVANE_API i32 GetKinetRigBoneNum(u32 skeletonHandle) {
  CORVANE_MAIN_THREAD_ONLY(kFail)
  CORVANE_GUARDED(kFail, {
    Skeleton* s = FindSkeleton(skeletonHandle);
    if (!s) return kFail;
    UpdateScheduler::SyncWithWorkers();
    const SkeletonNetworkBinding* b = FindSkeletonNetworkBinding(s);
    if (!b || !b->network) return kFail;
    return static_cast<i32>(b->network->NumBones());
  })
}
