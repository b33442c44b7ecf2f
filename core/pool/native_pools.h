#pragma once
// The process-wide handle pools, one per native object type; each is created on first use
// and lives until the library is unloaded.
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

// A timer: the counter reading at its last StartTimerRecord (0 when created).
struct Timer {
  u64 start = 0;
};

// Nothing creates native strings; the pool exists so that the instance dump can report it.
struct NativeString {};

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
NativeObjectPool<Timer>& GetTimerPool();
NativeObjectPool<NativeString>& GetNativeStringPool();

// DumpAllNativeInstances: one "Type: <name>Instance Count: <n>" line through the general error
// log for the skeleton, avatar animation actor, avatar animation data, skin mesh, cloth asset,
// cloth actor and native string pools, in this order.
void DumpNativeInstances();

}  // namespace corvane
