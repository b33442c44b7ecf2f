#pragma once
// The six-layer avatar animator of a skeleton. Each layer plays a baked clip at a time the
// managed side sets every frame, or reads poses from the managed side's own buffer. Per frame
// the first animator job gathers the active layers' poses bone by bone into up to six
// contribution slots; in integrate mode 0 the second job blends their weighted combination over
// the skeleton's pose after its network ran, in integrate mode 1 the combination becomes a
// local pose that replaces the network's output channels (see AvatarReplaceContext). A layer
// contributes only in a frame for which it was set again.
//
// Bone positions index the skeleton's parent-first bone order, whose entries are bone indices;
// every per-bone array is indexed by bone index and holds all the skeleton's bones (base bones
// and the 64 extra bones of bone sets). Bone position 0, the root, is never blended.
#include "character/skeleton.h"
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"
#include "export/src/avatar_clip_sampler.h"
#include "kinet/krAnimSampleTasks.h"

namespace corvane {

class AvatarAnimationData;
struct SkeletonNetworkBinding;

inline constexpr u32 kAvatarLayerCount = 6;
inline constexpr u32 kAvatarLayerClip = 0;
inline constexpr u32 kAvatarLayerLocalBuffer = 1;
inline constexpr size_t kAvatarNodePathBytes = 100;

class AvatarAnimatorLayer {
 public:
  AvatarAnimatorLayer();
  bool active = false;
  f32 weight = 0;
  u32 mode = 0;  // stored, not read
  f32 time = 0;
  u32 kind = kAvatarLayerClip;
  AvatarAnimationData* data = nullptr;
  AvatarClipSampler* sampler = nullptr;
  // Local-buffer layer: bone i reads the 32 bytes at buffer + 32 x i (position x, y, z, a
  // fourth float, rotation x, y, z, w); boneMask has one byte per bone, nonzero where the layer
  // drives the bone, zeroed at the end of each frame in which the layer was active.
  TrackedVector<const BoneTransform*> bonePoses;
  u8* boneMask = nullptr;
  // Clip layer: the bone index each clip channel lands on (the root's where the channel's id has
  // no bone), and the bones its channels drive, each once; built on the main thread.
  TrackedVector<u32> channelBones;
  TrackedVector<u32> drivenBones;
};

// What the network update of an actor in integrate mode 1 substitutes: the gathered local pose
// of the bones this frame drives (overrides). The network job turns it into the sampling tasks'
// channel override record through the rig-to-bone table of the skeleton that wrote it: channel i
// is enabled when overrides[rigToBone[i]] is set and takes localPose[rigToBone[i]].
struct AvatarReplaceContext {
  i32 nodeId = -1;
  char nodePath[kAvatarNodePathBytes] = "default";
  u32 rigWord = 0;
  u8* overrides = nullptr;
  BoneTransform* localPose = nullptr;
  const i32* bindingTable = nullptr;
  bool anyLayerActive = false;
  // Filled by the network job from the above; channelEnabled has one byte per rig channel.
  KR::ChannelOverrideRecord record{};
  TrackedVector<u8> channelEnabled;
  u32 localPoseCount = 0;
  u32 integrateMode = 0;
};

class AvatarAnimationActor {
 public:
  AvatarAnimationActor();
  // Leaves the skeleton's animator entry (when it is this actor's), every clip's user list, and
  // frees the samplers.
  ~AvatarAnimationActor();
  AvatarAnimationActor(const AvatarAnimationActor&) = delete;
  AvatarAnimationActor& operator=(const AvatarAnimationActor&) = delete;

  // Sizes the per-bone arrays to the skeleton's bones and registers the actor as the skeleton's
  // animator; a skeleton that already has one keeps it (this actor then never moves it).
  void Init(Skeleton* skeleton);
  bool Registered() const;

  // Layer operations (main thread, workers idle); false for a layer index of 6 or more.
  bool RebindAnimationDataLayer(u32 layer, AvatarAnimationData* data);
  bool UnbindAnimationDataLayer(u32 layer, const AvatarAnimationData* data);
  bool RebindLocalBufferLayer(const Skeleton* bufferSkeleton, u32 layer, const void* buffer, u8* mask);
  bool SetLayer(u32 layer, f32 time, f32 weight, u32 mode);
  void SetIntegrateMode(u32 mode) { integrateMode = mode; }
  void SetReplaceNode(const char* path);
  // Channel ids of the managed side's bone map against the skeleton's bone names.
  void BuildBoneNameIndexMap();

  // The animator jobs' steps (one worker, the actor's jobs ordered).
  void AccumulateLayers();
  void IntegrateLocalPose();
  void BlendOverSkeleton();
  // BlendOverSkeleton one bone at a time: the plain form whose results the four-bone blend
  // reproduces bit for bit.
  void BlendOverSkeletonBoneByBone();
  void ResetLayers();
  // BlendOverSkeleton in groups of four bones even where AVX2 runs, and the gather one channel
  // and one bone at a time (for their checks).
  bool fourBoneGroupsOnly = false;
  bool oneBoneGather = false;

  // The components of a contribution slot, each an array over all bones (structure of arrays,
  // so that the blend reads four bones' values as one register).
  enum SlotComponent : u32 {
    kSlotPx, kSlotPy, kSlotPz, kSlotRx, kSlotRy, kSlotRz, kSlotRw, kSlotSx, kSlotSy, kSlotSz, kSlotWeight,
    kSlotComponents
  };
  f32* SlotArray(u32 slot, u32 component) { return slotData.data() + (slot * kSlotComponents + component) * slotStride; }
  const f32* SlotArray(u32 slot, u32 component) const {
    return slotData.data() + (slot * kSlotComponents + component) * slotStride;
  }

  Skeleton* skeleton = nullptr;
  AvatarAnimatorLayer layers[kAvatarLayerCount];
  // Slot k, component c, bone b at SlotArray(k, c)[b]; slotStride is the bone count rounded up
  // to a multiple of four.
  TrackedVector<f32> slotData;
  u32 slotStride = 0;
  TrackedVector<u32> contributionCount;
  TrackedVector<f32> totalWeight;
  u32 integrateMode = 0;
  TrackedVector<BoneTransform> localPose;
  TrackedVector<u8> overrides;
  AvatarReplaceContext replaceContext;
  TrackedMap<u16, u32> channelToBone;  // channel id -> bone position
  TrackedMap<u32, u16> boneToChannel;  // bone position -> channel id
  // Per bone index: whether boneToChannel holds that index as a key (the blend's channel gate,
  // read by the jobs without the map).
  TrackedVector<u8> blendGate;

 private:
  void SampleClipLayer(AvatarAnimatorLayer& layer);
  // Writes a decoded clip channel into bone b's next contribution slot.
  void WriteChannel(u32 b, const Quat& r, const Vector4& p, const Vector4& s);
  void BuildChannelBones(AvatarAnimatorLayer& layer);
  // The weighted combination of bone b's contributions.
  void Combine(u32 b, Vector3& position, Quat& rotation, Vector3& scale) const;
  // Bone b's blend over the skeleton (integrate mode 0), one bone at a time.
  void BlendBone(u32 b);
  // BlendBone for `count` (1 to 4) different bones at once, with the same arithmetic per bone.
  void BlendFour(const u32* bones, u32 count);
  // BlendFour for 1 to 8 bones (AVX2, chosen at run time).
  void BlendEight(const u32* bones, u32 count);
  // BlendOverSkeleton's walk of the bone order in groups of up to kGroup different bones.
  template <u32 kGroup, typename Blend>
  void BlendGroups(Blend&& blend);
  // The contributions of a run of local-buffer layers (in layer order, counts[r] bones of
  // run[r]), for bones 1 to longest - 1.
  void AccumulateBufferRun(const AvatarAnimatorLayer* const* run, const u32* counts, u32 runLength, u32 longest);
  // Writes one contribution of bone b into slot k.
  void WriteSlot(u32 k, u32 b, const Vector3& position, const Quat& rotation, const Vector3& scale);
  u32 BoneCount() const { return static_cast<u32>(totalWeight.size()); }
};

// The animator of a skeleton, or null (main thread and the frame build).
AvatarAnimationActor* FindSkeletonAnimator(const Skeleton* skeleton);
size_t SkeletonAnimatorCount();

// The record the network update of this frame gets from a replace context and the binding of
// the skeleton whose actor wrote it; null when the actor is not in integrate mode 1 or no layer
// was active.
const KR::ChannelOverrideRecord* BuildChannelOverrideRecord(AvatarReplaceContext& context,
                                                           const SkeletonNetworkBinding& binding);

}  // namespace corvane
