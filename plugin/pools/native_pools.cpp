/*
 * Defines the pool getters through one macro, each returning the PoolSingleton pool of its type,
 * so all callers of a getter share one pool. The object headers are included here because the pool
 * header only forward-declares the types. The instance dump sends some of these pools, and the
 * native string pool, through one template that logs their live counts.
 */
#include "plugin/pools/native_pools.h"

#include "character/skeleton.h"
#include "character/skeleton_attach.h"
#include "character/skin_mesh.h"
#include "core/pool/pool_singleton.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/avatar_animation_actor.h"
#include "export/src/avatar_animation_data.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/rigid_body_data.h"

namespace corvane {

// Defines one getter per use; the body is complete, so uses take no semicolon.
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

#undef CORVANE_POOL

namespace {
template <typename T>
void DumpPool(NativeObjectPool<T>& pool, const char* name) {
  // Waits before counting, so the count is not taken while the frame's jobs still run.
  UpdateScheduler::SyncWithWorkers();
  LibString text("Type: ", LibStringAllocator());
  text += name;
  text += "Instance Count: ";
  text += DecimalI32(pool.CountLive());
  ManagedLog1(text.c_str());
}
}  // namespace

// A getter creates its pool on first use, so dumping a type never used before also creates its
// pool.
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
