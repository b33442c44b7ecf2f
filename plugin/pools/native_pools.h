#pragma once
// The process-wide handle pools, one per native object type of the subsystems (the core's
// timers and strings have theirs in core/pool/core_pools.h); each is created on first use and
// lives until the library is unloaded.
#include "core/pool/core_pools.h"
#include "core/pool/native_object_pool.h"

namespace corvane {

class Skeleton;
class SkinMesh;
class SkeletonAttach;
class ClothAsset;
class ClothActor;
class BoneSetData;
class RigidBodyData;
class BoneTexture;
class AvatarRenderer;
class AvatarAnimationData;
class AvatarAnimationActor;

NativeObjectPool<Skeleton>& GetSkeletonPool();
NativeObjectPool<SkinMesh>& GetSkinMeshPool();
NativeObjectPool<SkeletonAttach>& GetSkeletonAttachPool();
NativeObjectPool<ClothAsset>& GetClothAssetPool();
NativeObjectPool<ClothActor>& GetClothActorPool();
NativeObjectPool<BoneSetData>& GetBoneSetDataPool();
NativeObjectPool<RigidBodyData>& GetRigidBodyDataPool();
NativeObjectPool<BoneTexture>& GetBoneTexturePool();
NativeObjectPool<AvatarRenderer>& GetAvatarRendererPool();
NativeObjectPool<AvatarAnimationData>& GetAvatarAnimationDataPool();
NativeObjectPool<AvatarAnimationActor>& GetAvatarAnimationActorPool();

// DumpAllNativeInstances: one "Type: <name>Instance Count: <n>" line through the general error
// log for the skeleton, avatar animation actor, avatar animation data, skin mesh, cloth asset,
// cloth actor and native string pools, in this order.
void DumpNativeInstances();

}  // namespace corvane
