/*
 * Defines the getters of the handle pools and logs the live counts of seven of them. Each getter
 * goes through a singleton that makes its pool on the first call and registers its destruction
 * with the teardown list. The object headers are included because destroying a pool deletes its
 * objects, which needs their complete types.
 */
#include "core/pool/native_pools.h"

#include <atomic>
#include <mutex>

#include "character/skeleton.h"
#include "character/skeleton_attach.h"
#include "character/skin_mesh.h"
#include "common/base/teardown.h"
#include "export/src/avatar_animation_actor.h"
#include "export/src/avatar_animation_data.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/rigid_body_data.h"

namespace corvane {

namespace {
// One mutex for making any of the pools; they are made once each.
constinit std::mutex gPoolsMutex;

// A pool made on first use; the library's unload destroys it with the objects it holds.
template <typename T>
struct PoolSingleton {
  static inline std::atomic<NativeObjectPool<T>*> pool{nullptr};

  static NativeObjectPool<T>& Get() {
    NativeObjectPool<T>* p = pool.load(std::memory_order_acquire);
    if (p) return *p;
    std::lock_guard<std::mutex> lock(gPoolsMutex);
    // Another thread may have made the pool while this one waited for the mutex, so the pointer is
    // read again; the mutex already gives the ordering.
    p = pool.load(std::memory_order_relaxed);
    if (!p) {
      p = new NativeObjectPool<T>;
      base::AtTeardown(&Destroy);
      // Pairs with the acquire load above: a thread that sees the pointer without locking also
      // sees the finished pool.
      pool.store(p, std::memory_order_release);
    }
    return *p;
  }
  // The exchange leaves null behind, so a repeated call deletes nothing.
  static void Destroy() { delete pool.exchange(nullptr, std::memory_order_acq_rel); }
};
}  // namespace

#define CORVANE_POOL(Type, Getter) \
  NativeObjectPool<Type>& Getter() { return PoolSingleton<Type>::Get(); }

CORVANE_POOL(Skeleton, GetSkeletonPool)
CORVANE_POOL(SkinMesh, GetSkinMeshPool)
CORVANE_POOL(SkeletonAttach, GetSkeletonAttachPool)
CORVANE_POOL(ClothAsset, GetClothAssetPool)
CORVANE_POOL(ClothActor, GetClothActorPool)
CORVANE_POOL(BoneSetData, GetBoneSetDataPool)
CORVANE_POOL(RigidBodyData, GetRigidBodyDataPool)
CORVANE_POOL(BoneTexture, GetBoneTexturePool)
CORVANE_POOL(AvatarRenderer, GetAvatarRendererPool)
CORVANE_POOL(AvatarAnimationData, GetAvatarAnimationDataPool)
CORVANE_POOL(AvatarAnimationActor, GetAvatarAnimationActorPool)
CORVANE_POOL(Timer, GetTimerPool)
CORVANE_POOL(NativeString, GetNativeStringPool)

#undef CORVANE_POOL

namespace {
template <typename T>
void DumpPool(NativeObjectPool<T>& pool, const char* name) {
  UpdateScheduler::SyncWithWorkers();
  LibString text("Type: ", LibStringAllocator());
  text += name;
  text += "Instance Count: ";
  text += DecimalI32(pool.CountLive());
  // CountLive has released the pool's mutex by now, so a log callback may use the pool.
  ManagedLog1(text.c_str());
}
}  // namespace

// Asking for a pool that was never used creates it, and its line then reports 0.
void DumpNativeInstances() {
  DumpPool(GetSkeletonPool(), "Skeleton");
  DumpPool(GetAvatarAnimationActorPool(), "AvatarAnimationActor");
  DumpPool(GetAvatarAnimationDataPool(), "AvatarAnimationData");
  DumpPool(GetSkinMeshPool(), "SkinMesh");
  DumpPool(GetClothAssetPool(), "ClothAsset");
  DumpPool(GetClothActorPool(), "ClothActor");
  DumpPool(GetNativeStringPool(), "NativeString");
}

}  // namespace corvane
