/*
 * Mixes several weighted animation layers, each fed by a decoded clip or by a caller's pose
 * buffer, into the pose of one skeleton. Init sizes the per-bone arrays, the rebind calls attach a
 * source to a layer, and SetLayer gives it time and weight. AccumulateLayers then copies each
 * active layer's values into per-bone slots and sums the weights. From those slots
 * BlendOverSkeleton changes the skeleton's own transforms, while IntegrateLocalPose fills a
 * separate pose that BuildChannelOverrideRecord describes to the network. ResetLayers ends the
 * round by switching the layers off. A process-wide map leads from a skeleton to its first actor.
 */
#include "export/src/avatar_animation_actor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "character/bone_name_database.h"
#include "character/skeleton_network_binding.h"
#include "character/skeleton_observer.h"
#include "character/text_bone_map.h"
#include "common/base/never_destroyed.h"
#include "core/log/log.h"
#include "core/memory/tracked_memory.h"
#include "export/src/avatar_animation_data.h"
#include "export/src/network.h"
#include "kinet/krNetworkDef.h"

namespace corvane {

namespace {

// A bone is blended only when its total weight is above this, which keeps the division by the
// total in Combine away from zero.
constexpr f32 kWeightEpsilon = 1.1920929e-7f;
constexpr char kAnimatorCategory[] = "AvatarAnimator";

template <typename T>
TrackedAllocator<T> AnimatorAllocator() {
  return TrackedAllocator<T>(kAnimatorCategory);
}

using AnimatorMap = std::map<const Skeleton*, AvatarAnimationActor*, std::less<const Skeleton*>,
                             TrackedAllocator<std::pair<const Skeleton* const, AvatarAnimationActor*>>>;

// Never destroyed: skeletons and actors reach it from their destructors during the library's
// clean-up; it holds nothing once they are gone.
AnimatorMap& Animators() {
  static base::NeverDestroyed<AnimatorMap> map(AnimatorAllocator<std::pair<const Skeleton* const, AvatarAnimationActor*>>());
  return map.get();
}

void OnSkeletonDestroyed(Skeleton* skeleton) {
  AnimatorMap& map = Animators();
  auto it = map.find(skeleton);
  if (it == map.end()) return;
  // The actor stays until released, bound to nothing.
  it->second->skeleton = nullptr;
  // The destructor leaves the map alone once skeleton is null, so the entry has to be removed
  // here.
  map.erase(it);
}

// The name maps hold positions in the skeleton's bone order, so they are rebuilt when the bones
// change. A skeleton without a registered actor needs nothing.
void OnSkeletonBonesChanged(Skeleton* skeleton) {
  if (AvatarAnimationActor* actor = FindSkeletonAnimator(skeleton)) actor->BuildBoneNameIndexMap();
}

void InstallSkeletonObserver() {
  // The initialiser of a function-local static runs once, even with concurrent callers, so Init
  // can call this for each actor.
  static const bool installed = [] {
    SkeletonObserver observer;
    observer.destroyed = &OnSkeletonDestroyed;
    observer.bonesChanged = &OnSkeletonBonesChanged;
    SetSkeletonObserver(observer);
    return true;
  }();
  (void)installed;
}

// The sampler is constructed in place in 64-byte aligned tracked memory, so it must be given back
// through FreeSampler and not with delete. Null when the memory is refused.
AvatarClipSampler* NewSampler() {
  void* memory = TrackedAlignedAlloc(sizeof(AvatarClipSampler), 64, kCategoryAvatarAnimator);
  if (!memory) return nullptr;
  return new (memory) AvatarClipSampler();
}

void FreeSampler(AvatarClipSampler* sampler) {
  if (!sampler) return;
  // Placement new has no matching delete, so the destructor is called by hand before the memory is
  // returned.
  sampler->~AvatarClipSampler();
  TrackedAlignedFree(sampler);
}

bool Finite(f32 v) { return std::isfinite(v); }

}  // namespace

AvatarAnimatorLayer::AvatarAnimatorLayer()
    : bonePoses(AnimatorAllocator<const BoneTransform*>()),
      channelBones(AnimatorAllocator<u32>()),
      drivenBones(AnimatorAllocator<u32>()) {}

AvatarAnimationActor::AvatarAnimationActor()
    : contributionCount(AnimatorAllocator<u32>()),
      totalWeight(AnimatorAllocator<f32>()),
      localPose(AnimatorAllocator<BoneTransform>()),
      overrides(AnimatorAllocator<u8>()),
      channelToBone(AnimatorAllocator<std::pair<const u16, u32>>()),
      boneToChannel(AnimatorAllocator<std::pair<const u32, u16>>()),
      blendGate(AnimatorAllocator<u8>()) {
  slotData = TrackedVector<f32>(AnimatorAllocator<f32>());
  replaceContext.channelEnabled = TrackedVector<u8>(AnimatorAllocator<u8>());
}

// Takes the actor out of the map and its layers out of the animation data's users.
AvatarAnimationActor::~AvatarAnimationActor() {
  if (skeleton) {
    AnimatorMap& map = Animators();
    auto it = map.find(skeleton);
    // The entry may belong to another actor, because a skeleton keeps the first one it got. It is
    // erased only if it points to this object.
    if (it != map.end() && it->second == this) map.erase(it);
  }
  for (AvatarAnimatorLayer& layer : layers) {
    // The layer's address was registered with the animation data. It is withdrawn while the layer
    // still exists, since the layers are part of this object.
    RemoveAnimationDataUser(&layer);
    FreeSampler(layer.sampler);
    layer.sampler = nullptr;
  }
}

// Binds the actor to a skeleton, which must not be null, and sizes the per-bone arrays by its
// capacity. The layers come out inactive, with weight 0 and no data.
void AvatarAnimationActor::Init(Skeleton* s) {
  InstallSkeletonObserver();
  skeleton = s;
  const u32 n = s->capacity;
  for (AvatarAnimatorLayer& layer : layers) {
    layer.active = false;
    layer.weight = 0;
    layer.mode = 0;
    layer.data = nullptr;
  }
  // Rounded up to a multiple of four, so 53 bones give rows of 56 floats. The value of component c
  // in slot k for bone b is at (k * kSlotComponents + c) * slotStride + b; neighbouring bones are
  // therefore neighbouring floats, which the vector code relies on.
  slotStride = (n + 3) & ~3u;
  slotData.assign(size_t{kAvatarLayerCount} * kSlotComponents * slotStride, 0.0f);
  // The scale rows start at 1 and not at 0, because AccumulateBufferRun writes no scale and a slot
  // it fills keeps what these rows hold.
  for (u32 k = 0; k < kAvatarLayerCount; ++k)
    for (u32 c : {kSlotSx, kSlotSy, kSlotSz}) std::fill_n(SlotArray(k, c), slotStride, 1.0f);
  contributionCount.assign(n, 0);
  totalWeight.assign(n, 0.0f);
  localPose.assign(n, BoneTransform::Identity());
  overrides.assign(n, 0);
  // The context borrows raw pointers into localPose and overrides. They are taken after the
  // assigns above, which may move the storage; anything that resizes these vectors later has to
  // set the pointers again.
  replaceContext.localPose = localPose.data();
  replaceContext.localPoseCount = n;
  replaceContext.overrides = overrides.data();
  replaceContext.rigWord = 0;
  replaceContext.bindingTable = nullptr;
  // A negative id means that no node was chosen; BuildChannelOverrideRecord turns it into 0xFFFF.
  replaceContext.nodeId = -1;
  std::strcpy(replaceContext.nodePath, "default");
  AnimatorMap& map = Animators();
  // For a skeleton that already has an entry, Init ends before the name maps are built. A newly
  // made second actor thus has an empty blendGate, and the blend over the skeleton passes over its
  // bones.
  if (map.count(s)) return;  // the skeleton's first actor keeps it
  map.emplace(s, this);
  BuildBoneNameIndexMap();
}

// False for a further actor on the same skeleton, since the map holds the first one.
bool AvatarAnimationActor::Registered() const {
  if (!skeleton) return false;
  return FindSkeletonAnimator(skeleton) == this;
}

// Links clip channel ids to positions in the skeleton's topological order, by way of bone name and
// text bone number. Position 0, the root, is left out, so no channel drives it by name. If the
// bones at positions 3 and 7 share number 12, channelToBone[12] ends as 7, while boneToChannel
// keeps both positions.
void AvatarAnimationActor::BuildBoneNameIndexMap() {
  channelToBone.clear();
  boneToChannel.clear();
  if (skeleton) {
    const BoneNameDataBase& names = GetBoneNameDataBase();
    const TextBoneMap& text = GetTextBoneMap();
    for (u32 p = 1; p < skeleton->topOrderCount; ++p) {
      const i32 bone = skeleton->topOrder[p];
      // Positions without a bone, or whose bone has no name id, get no channel.
      if (bone < 0 || static_cast<u32>(bone) >= skeleton->boneNameIds.size()) continue;
      u32 number = 0;
      if (!text.FindNumber(names.GetName(skeleton->boneNameIds[bone]), number)) continue;
      const u16 id = static_cast<u16>(number);
      channelToBone[id] = p;
      boneToChannel[p] = id;
    }
  }
  // One byte per bone, set where a channel id was found, so that the blend loops test an array
  // element instead of searching the map. It is cleared even when there is no skeleton.
  blendGate.assign(BoneCount(), 0);
  for (const auto& [position, id] : boneToChannel)
    if (position < blendGate.size()) blendGate[position] = 1;
  // Clip layers that are already bound hold bone indices derived from the old maps, so they are
  // derived again.
  for (AvatarAnimatorLayer& layer : layers)
    if (layer.kind == kAvatarLayerClip && layer.data) BuildChannelBones(layer);
}

// Works out, for one clip layer, the bone that each channel writes to and the sorted list of bones
// that take the layer's weight. Both lists stay empty when the sampler, the data or the skeleton
// is absent.
void AvatarAnimationActor::BuildChannelBones(AvatarAnimatorLayer& layer) {
  layer.channelBones.clear();
  layer.drivenBones.clear();
  if (!layer.sampler || !layer.data || !skeleton || skeleton->topOrderCount == 0) return;
  const u32 root = static_cast<u32>(skeleton->topOrder[0]);
  // Channels that match no bone keep the root as their target. Their values are still written to
  // the root's next slot, but they do not add the root to drivenBones, so they bring it no weight.
  layer.channelBones.resize(layer.data->channelCount, root);
  for (u32 c = 0; c < layer.data->channelCount; ++c) {
    auto it = channelToBone.find(layer.sampler->ChannelId(c));
    if (it == channelToBone.end() || it->second == 0 || it->second >= skeleton->topOrderCount) continue;
    const u32 bone = static_cast<u32>(skeleton->topOrder[it->second]);
    if (bone >= BoneCount()) continue;
    layer.channelBones[c] = bone;
    layer.drivenBones.push_back(bone);
  }
  // Two channels may name the same bone. Without removing duplicates, AccumulateLayers would add
  // the layer's weight twice and count a slot that this layer never filled.
  std::sort(layer.drivenBones.begin(), layer.drivenBones.end());
  layer.drivenBones.erase(std::unique(layer.drivenBones.begin(), layer.drivenBones.end()), layer.drivenBones.end());
}

// Attaches a clip to a layer through a new sampler. It changes neither weight nor the active flag,
// so SetLayer is still needed before the clip takes part.
bool AvatarAnimationActor::RebindAnimationDataLayer(u32 index, AvatarAnimationData* data) {
  if (index >= kAvatarLayerCount || !data) return false;
  AvatarAnimatorLayer& layer = layers[index];
  // Allocated before anything is released, so that a refused allocation returns false with the old
  // binding intact.
  AvatarClipSampler* sampler = NewSampler();
  if (!sampler) return false;
  RemoveAnimationDataUser(&layer);
  FreeSampler(layer.sampler);
  layer.kind = kAvatarLayerClip;
  layer.data = data;
  layer.sampler = sampler;
  sampler->owner = this;
  sampler->Bind(data->buffer);
  // These two belong to the local-buffer kind of layer; a clip layer does not use them.
  layer.bonePoses.clear();
  layer.boneMask = nullptr;
  AddAnimationDataUser(data, &layer);
  // Reads channel ids from the layer's sampler and the channel count from its data, so both must
  // be in place by now.
  BuildChannelBones(layer);
  return true;
}

bool AvatarAnimationActor::UnbindAnimationDataLayer(u32 index, const AvatarAnimationData* data) {
  if (index >= kAvatarLayerCount) return false;
  AvatarAnimatorLayer& layer = layers[index];
  // Another clip has taken the layer, or it was already unbound. The given data is not in use
  // there, which counts as success.
  if (layer.data != data) return true;
  RemoveAnimationDataUser(&layer);
  // The sampler stays allocated until the next RebindAnimationDataLayer or the destructor.
  // AccumulateLayers tests data as well as sampler, so the layer contributes nothing meanwhile.
  layer.data = nullptr;
  layer.channelBones.clear();
  return true;
}

// Makes a layer read poses straight from the caller's buffer. Neither the buffer nor the mask is
// copied: both must outlive the layer's use of them, and ResetLayers writes zeros into the mask.
bool AvatarAnimationActor::RebindLocalBufferLayer(const Skeleton* bufferSkeleton, u32 index, const void* buffer, u8* mask) {
  if (index >= kAvatarLayerCount || !bufferSkeleton || !buffer || !mask) return false;
  AvatarAnimatorLayer& layer = layers[index];
  RemoveAnimationDataUser(&layer);
  layer.data = nullptr;
  layer.channelBones.clear();
  layer.kind = kAvatarLayerLocalBuffer;
  const auto* poses = static_cast<const BoneTransform*>(buffer);
  // One pointer per bone of the buffer's own skeleton, whose bone count may differ from this
  // actor's; AccumulateLayers takes the smaller of the two.
  layer.bonePoses.resize(bufferSkeleton->boneCount);
  for (u32 i = 0; i < bufferSkeleton->boneCount; ++i) layer.bonePoses[i] = poses + i;
  layer.boneMask = mask;
  // The layer is active at once, with the weight it last had.
  layer.active = true;
  return true;
}

bool AvatarAnimationActor::SetLayer(u32 index, f32 time, f32 weight, u32 mode) {
  // A NaN or infinite weight would spread through the bone's total into each of its blended
  // values. A refused call leaves the layer as it was.
  if (index >= kAvatarLayerCount || !Finite(time) || !Finite(weight)) return false;
  AvatarAnimatorLayer& layer = layers[index];
  layer.time = time;
  layer.weight = weight;
  layer.mode = mode;
  layer.active = true;
  return true;
}

// Chooses the network node whose output is to be replaced. The path, which must not be null, is
// stored in any case; the node id and rig word change only for a registered actor whose skeleton
// has a bound network.
void AvatarAnimationActor::SetReplaceNode(const char* path) {
  if (skeleton && Registered()) {
    if (const SkeletonNetworkBinding* binding = FindSkeletonNetworkBinding(skeleton); binding && binding->network) {
      KinetNetwork* network = binding->network;
      const KinetNetworkDef* def = network->Definition().get();
      if (def && def->netDef) {
        // The id is cut to 16 bits and 0xFFFF stands for an unknown path. That value stays in
        // nodeId after the message is logged and passes unchanged into the override record.
        replaceContext.nodeId = static_cast<i32>(def->netDef->getNodeIDFromNodeName(path) & 0xFFFFu);
        if (replaceContext.nodeId == 0xFFFF) {
          LibString text("Error! The Network: ", LibStringAllocator());
          text += def->name;
          text += " Don't have Node with path: ";
          text += path;
          text += " Pls call animator check sceneain_A node structure in kinet connect!";
          ManagedLog1(text.c_str());
        }
      }
      if (const void* rig = network->Rig()) std::memcpy(&replaceContext.rigWord, rig, 4);
    }
  }
  // strncpy adds no terminator when the path fills the space, so the last byte is set by hand. A
  // longer path is cut.
  std::strncpy(replaceContext.nodePath, path, kAvatarNodePathBytes - 1);
  replaceContext.nodePath[kAvatarNodePathBytes - 1] = '\0';
}

// Decodes one clip at the layer's time and writes each channel into the next free slot of its
// bone. It raises no count: AccumulateLayers adds weight and count afterwards, once per driven
// bone. The layer must have both data and sampler.
void AvatarAnimationActor::SampleClipLayer(AvatarAnimatorLayer& layer) {
  AvatarClipSampler& sampler = *layer.sampler;
  sampler.SetTime(layer.time, 0);
  // channelBones may be shorter than the clip's channel count, for example empty when the skeleton
  // has no bone order, so the smaller size bounds the loops.
  const u32 channels = std::min<u32>(layer.data->channelCount, static_cast<u32>(layer.channelBones.size()));
  if (!sampler.plan) {
    // No batch plan (its memory was refused at Bind): the cursor, channel by channel.
    AvatarChannelCursor cursor(sampler);
    for (u32 c = 0; c < channels; ++c) {
      Quat r;
      Vector4 p, s;
      cursor.Next(&r, &p, &s);
      WriteChannel(layer.channelBones[c], r, p, s);
    }
    return;
  }
  sampler.DecodeChannels();
  // Straight from the decoded component arrays into each bone's next slot, with the mirror
  // of x that WriteChannel applies.
  const f32* rx = sampler.Decoded(kAvatarRotation, 0);
  const f32* ry = sampler.Decoded(kAvatarRotation, 1);
  const f32* rz = sampler.Decoded(kAvatarRotation, 2);
  const f32* rw = sampler.Decoded(kAvatarRotation, 3);
  const f32* px = sampler.Decoded(kAvatarPosition, 0);
  const f32* py = sampler.Decoded(kAvatarPosition, 1);
  const f32* pz = sampler.Decoded(kAvatarPosition, 2);
  const f32* sx = sampler.Decoded(kAvatarScale, 0);
  const f32* sy = sampler.Decoded(kAvatarScale, 1);
  const f32* sz = sampler.Decoded(kAvatarScale, 2);
  const u32 n = BoneCount();
  const size_t stride = slotStride;
  f32* const slots = slotData.data();
  // While this layer is written the counts do not change, so if two channels name one bone the
  // later channel overwrites the earlier in the same slot.
  const u32* counts = contributionCount.data();
  const i32* parents = skeleton->parentIndices;
  u32 c = 0;
#if defined(__SSE2__)
  // Four channels landing on four consecutive bones, none a root, that take the same slot: four
  // lanes a store.
  const u32* bonesOf = layer.channelBones.data();
  // Only the sign bit is set, so an exclusive or with it negates a lane exactly as the unary minus
  // below does.
  const __m128 sign = _mm_set1_ps(-0.0f);
  // Handles the leading channels only. At the first group that does not qualify the loop ends with
  // c unchanged, and the scalar loop takes over from that channel.
  for (; c + 4 <= channels && !oneBoneGather; c += 4) {
    const u32 b = bonesOf[c];
    if (b + 4 > n || bonesOf[c + 1] != b + 1 || bonesOf[c + 2] != b + 2 || bonesOf[c + 3] != b + 3) break;
    const u32 k = counts[b];
    if (k >= kAvatarLayerCount || counts[b + 1] != k || counts[b + 2] != k || counts[b + 3] != k) break;
    // A root takes scale 1 instead of the clip's scale, which these stores cannot do per lane.
    if (parents[b] < 0 || parents[b + 1] < 0 || parents[b + 2] < 0 || parents[b + 3] < 0) break;
    f32* slot = slots + k * kSlotComponents * stride + b;
    _mm_storeu_ps(slot + kSlotPx * stride, _mm_xor_ps(_mm_loadu_ps(px + c), sign));
    _mm_storeu_ps(slot + kSlotPy * stride, _mm_loadu_ps(py + c));
    _mm_storeu_ps(slot + kSlotPz * stride, _mm_loadu_ps(pz + c));
    _mm_storeu_ps(slot + kSlotRx * stride, _mm_xor_ps(_mm_loadu_ps(rx + c), sign));
    _mm_storeu_ps(slot + kSlotRy * stride, _mm_loadu_ps(ry + c));
    _mm_storeu_ps(slot + kSlotRz * stride, _mm_loadu_ps(rz + c));
    _mm_storeu_ps(slot + kSlotRw * stride, _mm_xor_ps(_mm_loadu_ps(rw + c), sign));
    _mm_storeu_ps(slot + kSlotSx * stride, _mm_loadu_ps(sx + c));
    _mm_storeu_ps(slot + kSlotSy * stride, _mm_loadu_ps(sy + c));
    _mm_storeu_ps(slot + kSlotSz * stride, _mm_loadu_ps(sz + c));
  }
#endif
  for (; c < channels; ++c) {
    const u32 b = layer.channelBones[c];
    if (b >= n) continue;
    const u32 k = counts[b];
    // The bone has used all its slots. AccumulateLayers makes the same test before adding weight,
    // so a value dropped here is not counted there.
    if (k >= kAvatarLayerCount) continue;
    f32* slot = slots + k * kSlotComponents * stride + b;
    slot[kSlotPx * stride] = -px[c];
    slot[kSlotPy * stride] = py[c];
    slot[kSlotPz * stride] = pz[c];
    // Negating x and w gives the rotation mirrored in x: (-x, y, z, -w) is the same rotation as
    // (x, -y, -z, w), because a quaternion and its negative rotate alike.
    slot[kSlotRx * stride] = -rx[c];
    slot[kSlotRy * stride] = ry[c];
    slot[kSlotRz * stride] = rz[c];
    slot[kSlotRw * stride] = -rw[c];
    const bool root = parents[b] < 0;
    slot[kSlotSx * stride] = root ? 1.0f : sx[c];
    slot[kSlotSy * stride] = root ? 1.0f : sy[c];
    slot[kSlotSz * stride] = root ? 1.0f : sz[c];
  }
}

// Writes one channel with the same mirroring, slot choice and root scale as the array loops in
// SampleClipLayer. A change to one has to be made in the other too.
void AvatarAnimationActor::WriteChannel(u32 b, const Quat& r, const Vector4& p, const Vector4& s) {
  if (b >= BoneCount()) return;
  const u32 k = contributionCount[b];
  if (k >= kAvatarLayerCount) return;
  const bool root = skeleton->parentIndices[b] < 0;
  WriteSlot(k, b, {-p.x, p.y, p.z}, {-r.x, r.y, r.z, -r.w}, root ? Vector3{1, 1, 1} : Vector3{s.x, s.y, s.z});
}

// Starts a new round and gathers the active layers in index order. Counts and totals are cleared
// but slots are not; old slot values do no harm, since readers stop at a bone's count. The order
// matters because slots, sums and rotation signs all follow it.
void AvatarAnimationActor::AccumulateLayers() {
  std::fill(contributionCount.begin(), contributionCount.end(), 0u);
  std::fill(totalWeight.begin(), totalWeight.end(), 0.0f);
  if (!skeleton) return;
  const u32 n = BoneCount();
  for (u32 l = 0; l < kAvatarLayerCount;) {
    AvatarAnimatorLayer& layer = layers[l];
    if (!layer.active) {
      ++l;
      continue;
    }
    if (layer.kind == kAvatarLayerLocalBuffer) {
      // The run of local-buffer layers up to the next active clip layer, bone by bone: each
      // bone takes the run's layers in layer order, as layer by layer would, with its count and
      // total in registers.
      const AvatarAnimatorLayer* run[kAvatarLayerCount];
      u32 runCounts[kAvatarLayerCount];
      u32 runLength = 0, longest = 0;
      for (; l < kAvatarLayerCount; ++l) {
        const AvatarAnimatorLayer& r = layers[l];
        // Inactive layers and layers without a mask are stepped over and do not end the run. The
        // outer loop resumes at the layer where this one stops.
        if (!r.active) continue;
        if (r.kind != kAvatarLayerLocalBuffer) break;
        if (!r.boneMask) continue;
        runCounts[runLength] = std::min(n, static_cast<u32>(r.bonePoses.size()));
        longest = std::max(longest, runCounts[runLength]);
        run[runLength++] = &r;
      }
      AccumulateBufferRun(run, runCounts, runLength, longest);
      continue;
    }
    if (layer.data && layer.sampler) {
      SampleClipLayer(layer);
      // The bones the clip's channels drive take the layer's weight; a bone the clip has no
      // channel for keeps the other layers' pose.
      for (const u32 b : layer.drivenBones) {
        const u32 k = contributionCount[b];
        if (k >= kAvatarLayerCount) continue;
        // Goes into slot k, which SampleClipLayer has just filled using the same count. Raising
        // the count earlier would separate the weight from its pose.
        SlotArray(k, kSlotWeight)[b] = layer.weight;
        totalWeight[b] += layer.weight;
        contributionCount[b] = k + 1;
      }
    }
    ++l;
  }
}

// Adds a run of buffer layers to the slots, going bone by bone instead of layer by layer. Poses
// are copied as they are, without the mirroring that clip channels get. counts[r] limits the bones
// of layer r, and longest is the largest of these limits.
void AvatarAnimationActor::AccumulateBufferRun(const AvatarAnimatorLayer* const* run, const u32* counts, u32 runLength,
                                               u32 longest) {
  f32* const slots = slotData.data();
  const size_t stride = slotStride;
  const size_t slotBytes = kSlotComponents * stride;
  // Bone 0 is left out: buffer layers never drive it.
  u32 b = 1;
#if defined(__SSE2__)
  // Four consecutive bones that every layer of the run drives from four consecutive poses and
  // that take the same slots: each layer's poses turned into component rows, four lanes a
  // store, the totals summed in layer order per lane.
  u32* const countOf = contributionCount.data();
  f32* const totalOf = totalWeight.data();
  for (; b + 4 <= longest && !oneBoneGather; b += 4) {
    const u32 k0 = countOf[b];
    // The whole run must fit in the free slots of the four bones; if some layers would be dropped,
    // the scalar loop decides which.
    bool together = k0 + runLength <= kAvatarLayerCount && countOf[b + 1] == k0 && countOf[b + 2] == k0 && countOf[b + 3] == k0;
    for (u32 r = 0; r < runLength && together; ++r) {
      const AvatarAnimatorLayer& layer = *run[r];
      const u8* mask = layer.boneMask + b;
      const BoneTransform* const* poses = layer.bonePoses.data() + b;
      together = b + 4 <= counts[r] && mask[0] && mask[1] && mask[2] && mask[3] && poses[1] == poses[0] + 1 &&
                 poses[2] == poses[0] + 2 && poses[3] == poses[0] + 3;
    }
    // As with clips, the first group that does not qualify hands all remaining bones to the scalar
    // loop.
    if (!together) break;
    __m128 total = _mm_loadu_ps(totalOf + b);
    for (u32 r = 0; r < runLength; ++r) {
      const AvatarAnimatorLayer& layer = *run[r];
      const f32* pose = &layer.bonePoses[b]->position.x;
      // A pose is eight floats, four of position followed by four of rotation, so bone i starts at
      // pose + 8 * i and its rotation at pose + 8 * i + 4.
      __m128 p0 = _mm_loadu_ps(pose), p1 = _mm_loadu_ps(pose + 8), p2 = _mm_loadu_ps(pose + 16), p3 = _mm_loadu_ps(pose + 24);
      __m128 q0 = _mm_loadu_ps(pose + 4), q1 = _mm_loadu_ps(pose + 12), q2 = _mm_loadu_ps(pose + 20), q3 = _mm_loadu_ps(pose + 28);
      // Turns four per-bone rows into component rows: p0 then holds four x values, p1 four y and
      // p2 four z. The fourth position component, p3, is not stored.
      _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
      _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
      f32* slot = slots + (k0 + r) * slotBytes + b;
      _mm_storeu_ps(slot + kSlotPx * stride, p0);
      _mm_storeu_ps(slot + kSlotPy * stride, p1);
      _mm_storeu_ps(slot + kSlotPz * stride, p2);
      _mm_storeu_ps(slot + kSlotRx * stride, q0);
      _mm_storeu_ps(slot + kSlotRy * stride, q1);
      _mm_storeu_ps(slot + kSlotRz * stride, q2);
      _mm_storeu_ps(slot + kSlotRw * stride, q3);
      const __m128 w = _mm_set1_ps(layer.weight);
      _mm_storeu_ps(slot + kSlotWeight * stride, w);
      total = _mm_add_ps(total, w);
    }
    _mm_storeu_ps(totalOf + b, total);
    // Each layer of the run has filled one slot for each of the four bones, so the counts rise by
    // runLength together.
    const __m128i k = _mm_set1_epi32(static_cast<i32>(k0 + runLength));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(countOf + b), k);
  }
#endif
  for (; b < longest; ++b) {
    u32 k = contributionCount[b];
    f32 total = totalWeight[b];
    for (u32 r = 0; r < runLength; ++r) {
      const AvatarAnimatorLayer& layer = *run[r];
      // The length test must come first, because the mask and poses are not to be read beyond
      // counts[r].
      if (b >= counts[r] || !layer.boneMask[b]) continue;
      // With no slot left, the layer's weight is not added either, so the total stays the sum of
      // the stored weights.
      if (k >= kAvatarLayerCount) continue;
      const BoneTransform& pose = *layer.bonePoses[b];
      f32* slot = slots + k * slotBytes + b;
      slot[kSlotPx * stride] = pose.position.x;
      slot[kSlotPy * stride] = pose.position.y;
      slot[kSlotPz * stride] = pose.position.z;
      slot[kSlotRx * stride] = pose.rotation.x;
      slot[kSlotRy * stride] = pose.rotation.y;
      slot[kSlotRz * stride] = pose.rotation.z;
      slot[kSlotRw * stride] = pose.rotation.w;
      slot[kSlotWeight * stride] = layer.weight;
      total += layer.weight;
      ++k;
    }
    contributionCount[b] = k;
    totalWeight[b] = total;
  }
}

// Fills the ten pose components of a slot; the caller stores the weight separately.
void AvatarAnimationActor::WriteSlot(u32 k, u32 b, const Vector3& position, const Quat& rotation, const Vector3& scale) {
  SlotArray(k, kSlotPx)[b] = position.x;
  SlotArray(k, kSlotPy)[b] = position.y;
  SlotArray(k, kSlotPz)[b] = position.z;
  SlotArray(k, kSlotRx)[b] = rotation.x;
  SlotArray(k, kSlotRy)[b] = rotation.y;
  SlotArray(k, kSlotRz)[b] = rotation.z;
  SlotArray(k, kSlotRw)[b] = rotation.w;
  SlotArray(k, kSlotSx)[b] = scale.x;
  SlotArray(k, kSlotSy)[b] = scale.y;
  SlotArray(k, kSlotSz)[b] = scale.z;
}

// Computes the weighted mean of a bone's contributions. Weights 0.5 and 1.5 have the total 2 and
// become 0.25 and 0.75, so x positions 4 and 8 give 1 + 6 = 7. The total must not be zero, which
// callers ensure with kWeightEpsilon. The rotation is a plain sum and is not normalised here.
void AvatarAnimationActor::Combine(u32 b, Vector3& position, Quat& rotation, Vector3& scale) const {
  position = {0, 0, 0};
  rotation = {0, 0, 0, 0};
  scale = {0, 0, 0};
  const f32 total = totalWeight[b];
  for (u32 k = 0; k < contributionCount[b]; ++k) {
    const f32 w = SlotArray(k, kSlotWeight)[b] / total;
    const Vector3 p{SlotArray(k, kSlotPx)[b], SlotArray(k, kSlotPy)[b], SlotArray(k, kSlotPz)[b]};
    position = {position.x + w * p.x, position.y + w * p.y, position.z + w * p.z};
    Quat q{SlotArray(k, kSlotRx)[b], SlotArray(k, kSlotRy)[b], SlotArray(k, kSlotRz)[b], SlotArray(k, kSlotRw)[b]};
    // A quaternion and its negative are the same rotation, but adding opposite signs would cancel
    // them out. Each one is turned towards the sum so far; the first meets a sum of zero, whose
    // dot product is not negative, and is taken as it is.
    if (rotation.x * q.x + rotation.y * q.y + rotation.z * q.z + rotation.w * q.w < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
    rotation = {rotation.x + w * q.x, rotation.y + w * q.y, rotation.z + w * q.z, rotation.w + w * q.w};
    const Vector3 s{SlotArray(k, kSlotSx)[b], SlotArray(k, kSlotSy)[b], SlotArray(k, kSlotSz)[b]};
    scale = {scale.x + w * s.x, scale.y + w * s.y, scale.z + w * s.z};
  }
}

// Moves the bone from its current pose towards the combined one by the total weight. The vector
// versions below must repeat its operations in the same order to give equal results.
void AvatarAnimationActor::BlendBone(u32 b) {
  Vector3 position, scale;
  Quat rotation;
  Combine(b, position, rotation, scale);
  // A total of 0.3 keeps 70 percent of the skeleton's pose; a total of 1 or more replaces it
  // completely.
  const f32 alpha = std::min(std::max(totalWeight[b], 0.0f), 1.0f);
  BoneTransform& bone = skeleton->localTransforms[b];
  bone.position.x = (1 - alpha) * bone.position.x + alpha * position.x;
  bone.position.y = (1 - alpha) * bone.position.y + alpha * position.y;
  bone.position.z = (1 - alpha) * bone.position.z + alpha * position.z;
  bone.rotation = Quat::Slerp(bone.rotation, rotation, alpha);
  Vector4& s = skeleton->localScales[b];
  s.x = (1 - alpha) * s.x + alpha * scale.x;
  s.y = (1 - alpha) * s.y + alpha * scale.y;
  s.z = (1 - alpha) * s.z + alpha * scale.z;
}

#if defined(__SSE2__)
namespace {

// Lane i of the result is a[bones[i]]; four consecutive bones are one load.
inline __m128 Gather(const f32* a, const u32* bones, bool consecutive) {
  if (consecutive) return _mm_loadu_ps(a + bones[0]);
  return _mm_setr_ps(a[bones[0]], a[bones[1]], a[bones[2]], a[bones[3]]);
}
// The mask lanes must be all ones or all zeros, as comparisons produce them.
inline __m128 Select(__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }
inline __m128 Negate(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// The lanes of a blended group back into the skeleton: position and scale from out[0..5], the
// rotation from out[6..9], or Quat::Slerp towards the combined rotation for the lanes whose
// bit is set in sineForm (their cosine was below the linear blend's threshold).
template <u32 kLanes>
void WriteBlendedBones(const u32* bones, u32 count, BoneTransform* transforms, Vector4* scales,
                       const f32 (&out)[10][kLanes], int sineForm, const f32 (&combined)[4][kLanes],
                       const f32 (&alphas)[kLanes]) {
  // Stops at count, so lanes that only pad a short group are never written back.
  for (u32 i = 0; i < count; ++i) {
    const u32 b = bones[i];
    BoneTransform& bone = transforms[b];
    if (sineForm & (1 << i)) {
      // bone.rotation still holds the value from before the blend here, because it is first
      // written in this branch or the other.
      bone.rotation = Quat::Slerp(bone.rotation, {combined[0][i], combined[1][i], combined[2][i], combined[3][i]}, alphas[i]);
    } else {
      bone.rotation = {out[6][i], out[7][i], out[8][i], out[9][i]};
    }
    bone.position.x = out[0][i];
    bone.position.y = out[1][i];
    bone.position.z = out[2][i];
    scales[b].x = out[3][i];
    scales[b].y = out[4][i];
    scales[b].z = out[5][i];
  }
}

}  // namespace

// Four bones side by side: every lane performs BlendBone's float operations in BlendBone's
// order (products and sums separately rounded, divisions and square roots exact), so that each
// bone's result is bit for bit the one-bone result. Lanes whose slerp takes the sine form are
// finished by Quat::Slerp itself.
void AvatarAnimationActor::BlendFour(const u32* in, u32 count) {
  // Unused lanes repeat the first bone, so that the loads read valid entries. The group needs at
  // least one bone, and its bones must differ, because all lanes are read before any is written.
  u32 bones[4] = {in[0], in[0], in[0], in[0]};
  for (u32 i = 0; i < count; ++i) bones[i] = in[i];
  // Four consecutive bones below the bone count are four consecutive entries of each per-bone
  // array.
  const bool consecutive = count == 4 && bones[1] == bones[0] + 1 && bones[2] == bones[0] + 2 && bones[3] == bones[0] + 3;
  auto Gather = [consecutive, &bones](const f32* a) { return corvane::Gather(a, bones, consecutive); };
  const __m128 total = Gather(totalWeight.data());
  const u32* counts = contributionCount.data();
  const __m128i laneCount =
      consecutive ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + bones[0]))
                  : _mm_setr_epi32(static_cast<i32>(counts[bones[0]]), static_cast<i32>(counts[bones[1]]),
                                   static_cast<i32>(counts[bones[2]]), static_cast<i32>(counts[bones[3]]));
  // A lane past its bone's contributions adds w x 0 = +0 with w = 0 (its values masked to 0,
  // whatever the slot holds from earlier frames), which leaves every sum as it is: the sums
  // start at +0 and never become -0.
  __m128 px = _mm_setzero_ps(), py = px, pz = px, rx = px, ry = px, rz = px, rw = px, sx = px, sy = px, sz = px;
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (u32 k = 0; k < kAvatarLayerCount; ++k) {
    // All ones in the lanes whose bone has more than k contributions. Once no lane has any left,
    // the later slots need no visit.
    const __m128 active = _mm_castsi128_ps(_mm_cmpgt_epi32(laneCount, _mm_set1_epi32(static_cast<i32>(k))));
    if (_mm_movemask_ps(active) == 0) break;
    auto value = [&](u32 component) { return _mm_and_ps(active, Gather(SlotArray(k, component))); };
    const __m128 w = _mm_div_ps(value(kSlotWeight), total);
    px = _mm_add_ps(px, _mm_mul_ps(w, value(kSlotPx)));
    py = _mm_add_ps(py, _mm_mul_ps(w, value(kSlotPy)));
    pz = _mm_add_ps(pz, _mm_mul_ps(w, value(kSlotPz)));
    __m128 qx = value(kSlotRx), qy = value(kSlotRy), qz = value(kSlotRz), qw = value(kSlotRw);
    const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, qx), _mm_mul_ps(ry, qy)), _mm_mul_ps(rz, qz)), _mm_mul_ps(rw, qw));
    // The sign bit in those lanes where the dot product is negative. The exclusive or below then
    // negates the quaternion there and leaves the other lanes unchanged, as the test in Combine
    // does.
    const __m128 flip = _mm_and_ps(_mm_cmplt_ps(dot, _mm_setzero_ps()), sign);
    qx = _mm_xor_ps(qx, flip);
    qy = _mm_xor_ps(qy, flip);
    qz = _mm_xor_ps(qz, flip);
    qw = _mm_xor_ps(qw, flip);
    rx = _mm_add_ps(rx, _mm_mul_ps(w, qx));
    ry = _mm_add_ps(ry, _mm_mul_ps(w, qy));
    rz = _mm_add_ps(rz, _mm_mul_ps(w, qz));
    rw = _mm_add_ps(rw, _mm_mul_ps(w, qw));
    sx = _mm_add_ps(sx, _mm_mul_ps(w, value(kSlotSx)));
    sy = _mm_add_ps(sy, _mm_mul_ps(w, value(kSlotSy)));
    sz = _mm_add_ps(sz, _mm_mul_ps(w, value(kSlotSz)));
  }
  // std::min(std::max(total, 0), 1) for a total above the epsilon: 1 where 1 < total.
  const __m128 one = _mm_set1_ps(1.0f);
  // The lower limit of 0 needs no operation, since BlendGroups passes on only bones with a total
  // above the epsilon.
  const __m128 alpha = Select(_mm_cmplt_ps(one, total), one, total);
  const __m128 keep = _mm_sub_ps(one, alpha);
  alignas(16) f32 out[10][4];
  BoneTransform* transforms = skeleton->localTransforms;
  Vector4* scales = skeleton->localScales;
  auto lerp = [&](__m128 from, __m128 to) { return _mm_add_ps(_mm_mul_ps(keep, from), _mm_mul_ps(alpha, to)); };
  // Transforms and scales are arrays of structures, so even consecutive bones have to be collected
  // one value at a time.
  auto field = [&](auto member) {
    return _mm_setr_ps(member(bones[0]), member(bones[1]), member(bones[2]), member(bones[3]));
  };
  _mm_store_ps(out[0], lerp(field([&](u32 b) { return transforms[b].position.x; }), px));
  _mm_store_ps(out[1], lerp(field([&](u32 b) { return transforms[b].position.y; }), py));
  _mm_store_ps(out[2], lerp(field([&](u32 b) { return transforms[b].position.z; }), pz));
  _mm_store_ps(out[3], lerp(field([&](u32 b) { return scales[b].x; }), sx));
  _mm_store_ps(out[4], lerp(field([&](u32 b) { return scales[b].y; }), sy));
  _mm_store_ps(out[5], lerp(field([&](u32 b) { return scales[b].z; }), sz));
  // Quat::Slerp(bone rotation, combined rotation, alpha): the shorter way, then the normalised
  // linear blend where the cosine is 0.95 or more.
  const __m128 ax = field([&](u32 b) { return transforms[b].rotation.x; });
  const __m128 ay = field([&](u32 b) { return transforms[b].rotation.y; });
  const __m128 az = field([&](u32 b) { return transforms[b].rotation.z; });
  const __m128 aw = field([&](u32 b) { return transforms[b].rotation.w; });
  __m128 c = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, rx), _mm_mul_ps(ay, ry)), _mm_mul_ps(az, rz)), _mm_mul_ps(aw, rw));
  const __m128 shorter = _mm_cmplt_ps(c, _mm_setzero_ps());
  const __m128 bx = Select(shorter, Negate(rx), rx), by = Select(shorter, Negate(ry), ry);
  const __m128 bz = Select(shorter, Negate(rz), rz), bw = Select(shorter, Negate(rw), rw);
  c = Select(shorter, Negate(c), c);
  // One bit per lane that WriteBlendedBones must finish with the sine form. The linear result is
  // computed for those lanes too, but not used.
  const int sineForm = _mm_movemask_ps(_mm_cmplt_ps(c, _mm_set1_ps(0.95f)));
  __m128 qx = _mm_add_ps(ax, _mm_mul_ps(_mm_sub_ps(bx, ax), alpha));
  __m128 qy = _mm_add_ps(ay, _mm_mul_ps(_mm_sub_ps(by, ay), alpha));
  __m128 qz = _mm_add_ps(az, _mm_mul_ps(_mm_sub_ps(bz, az), alpha));
  __m128 qw = _mm_add_ps(aw, _mm_mul_ps(_mm_sub_ps(bw, aw), alpha));
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_mul_ps(qy, qy)), _mm_mul_ps(qz, qz)), _mm_mul_ps(qw, qw)));
  // A blend of length zero becomes the identity rotation (0, 0, 0, 1). The division below is
  // infinite in such a lane, and the selects discard its products.
  const __m128 zero = _mm_cmpeq_ps(len, _mm_setzero_ps());
  const __m128 inv = _mm_div_ps(one, len);
  _mm_store_ps(out[6], Select(zero, _mm_setzero_ps(), _mm_mul_ps(qx, inv)));
  _mm_store_ps(out[7], Select(zero, _mm_setzero_ps(), _mm_mul_ps(qy, inv)));
  _mm_store_ps(out[8], Select(zero, _mm_setzero_ps(), _mm_mul_ps(qz, inv)));
  _mm_store_ps(out[9], Select(zero, one, _mm_mul_ps(qw, inv)));
  alignas(16) f32 combined[4][4], alphas[4];
  // Left unset otherwise: WriteBlendedBones reads these arrays only for lanes with a bit in
  // sineForm.
  if (sineForm) {
    _mm_store_ps(combined[0], rx);
    _mm_store_ps(combined[1], ry);
    _mm_store_ps(combined[2], rz);
    _mm_store_ps(combined[3], rw);
    _mm_store_ps(alphas, alpha);
  }
  WriteBlendedBones(bones, count, transforms, scales, out, sineForm, combined, alphas);
}

#if defined(__x86_64__)
// Tells BlendOverSkeleton that BlendEight is compiled in; whether the processor can run it is
// tested at run time.
#define CORVANE_AVATAR_BLEND8 1
namespace {
// Enables AVX2 for single functions, so the rest can still run on processors without it. The
// lambdas inside BlendEight carry the attribute as well.
#define AVX2 __attribute__((target("avx2")))
// blendv takes the second operand where the mask's sign bit is set, hence no before yes.
AVX2 inline __m256 Select8(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }
AVX2 inline __m256 Negate8(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
AVX2 inline __m256 Gather8(const f32* a, const u32* bones, bool consecutive) {
  if (consecutive) return _mm256_loadu_ps(a + bones[0]);
  return _mm256_setr_ps(a[bones[0]], a[bones[1]], a[bones[2]], a[bones[3]], a[bones[4]], a[bones[5]], a[bones[6]], a[bones[7]]);
}
bool BlendRunsAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
}  // namespace

// BlendFour on eight bones (AVX2, without FMA: the same separately rounded operations per
// lane).
AVX2 void AvatarAnimationActor::BlendEight(const u32* in, u32 count) {
  u32 bones[8];
  // Lanes beyond count repeat the first bone, as padding that is not written back: with count 5,
  // lanes 5 to 7 hold in[0].
  for (u32 i = 0; i < 8; ++i) bones[i] = in[i < count ? i : 0];
  bool consecutive = count == 8;
  for (u32 i = 1; i < 8 && consecutive; ++i) consecutive = bones[i] == bones[0] + i;
  const __m256 total = Gather8(totalWeight.data(), bones, consecutive);
  const u32* counts = contributionCount.data();
  __m256i laneCount;
  if (consecutive) {
    laneCount = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + bones[0]));
  } else {
    // The aligned load below requires 32-byte alignment.
    alignas(32) i32 c[8];
    for (u32 i = 0; i < 8; ++i) c[i] = static_cast<i32>(counts[bones[i]]);
    laneCount = _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
  }
  __m256 px = _mm256_setzero_ps(), py = px, pz = px, rx = px, ry = px, rz = px, rw = px, sx = px, sy = px, sz = px;
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (u32 k = 0; k < kAvatarLayerCount; ++k) {
    const __m256 active = _mm256_castsi256_ps(_mm256_cmpgt_epi32(laneCount, _mm256_set1_epi32(static_cast<i32>(k))));
    if (_mm256_movemask_ps(active) == 0) break;
    auto value = [&](u32 component) AVX2 { return _mm256_and_ps(active, Gather8(SlotArray(k, component), bones, consecutive)); };
    const __m256 w = _mm256_div_ps(value(kSlotWeight), total);
    px = _mm256_add_ps(px, _mm256_mul_ps(w, value(kSlotPx)));
    py = _mm256_add_ps(py, _mm256_mul_ps(w, value(kSlotPy)));
    pz = _mm256_add_ps(pz, _mm256_mul_ps(w, value(kSlotPz)));
    __m256 qx = value(kSlotRx), qy = value(kSlotRy), qz = value(kSlotRz), qw = value(kSlotRw);
    const __m256 dot = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(rx, qx), _mm256_mul_ps(ry, qy)), _mm256_mul_ps(rz, qz)), _mm256_mul_ps(rw, qw));
    // The ordered comparison is false for NaN, like the scalar operator <, so such a lane keeps
    // its sign.
    const __m256 flip = _mm256_and_ps(_mm256_cmp_ps(dot, _mm256_setzero_ps(), _CMP_LT_OQ), sign);
    qx = _mm256_xor_ps(qx, flip);
    qy = _mm256_xor_ps(qy, flip);
    qz = _mm256_xor_ps(qz, flip);
    qw = _mm256_xor_ps(qw, flip);
    rx = _mm256_add_ps(rx, _mm256_mul_ps(w, qx));
    ry = _mm256_add_ps(ry, _mm256_mul_ps(w, qy));
    rz = _mm256_add_ps(rz, _mm256_mul_ps(w, qz));
    rw = _mm256_add_ps(rw, _mm256_mul_ps(w, qw));
    sx = _mm256_add_ps(sx, _mm256_mul_ps(w, value(kSlotSx)));
    sy = _mm256_add_ps(sy, _mm256_mul_ps(w, value(kSlotSy)));
    sz = _mm256_add_ps(sz, _mm256_mul_ps(w, value(kSlotSz)));
  }
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 alpha = Select8(_mm256_cmp_ps(one, total, _CMP_LT_OQ), one, total);
  const __m256 keep = _mm256_sub_ps(one, alpha);
  alignas(32) f32 out[10][8];
  BoneTransform* transforms = skeleton->localTransforms;
  Vector4* scales = skeleton->localScales;
  auto lerp = [&](__m256 from, __m256 to) AVX2 { return _mm256_add_ps(_mm256_mul_ps(keep, from), _mm256_mul_ps(alpha, to)); };
  alignas(32) f32 field[10][8];
  // Reads the old pose of all eight bones in one pass: rows 0 to 2 are position, 3 to 5 scale and
  // 6 to 9 rotation, the same row order as out.
  for (u32 i = 0; i < 8; ++i) {
    const BoneTransform& t = transforms[bones[i]];
    const Vector4& sc = scales[bones[i]];
    field[0][i] = t.position.x, field[1][i] = t.position.y, field[2][i] = t.position.z;
    field[3][i] = sc.x, field[4][i] = sc.y, field[5][i] = sc.z;
    field[6][i] = t.rotation.x, field[7][i] = t.rotation.y, field[8][i] = t.rotation.z, field[9][i] = t.rotation.w;
  }
  _mm256_store_ps(out[0], lerp(_mm256_load_ps(field[0]), px));
  _mm256_store_ps(out[1], lerp(_mm256_load_ps(field[1]), py));
  _mm256_store_ps(out[2], lerp(_mm256_load_ps(field[2]), pz));
  _mm256_store_ps(out[3], lerp(_mm256_load_ps(field[3]), sx));
  _mm256_store_ps(out[4], lerp(_mm256_load_ps(field[4]), sy));
  _mm256_store_ps(out[5], lerp(_mm256_load_ps(field[5]), sz));
  const __m256 ax = _mm256_load_ps(field[6]), ay = _mm256_load_ps(field[7]);
  const __m256 az = _mm256_load_ps(field[8]), aw = _mm256_load_ps(field[9]);
  __m256 c = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, rx), _mm256_mul_ps(ay, ry)), _mm256_mul_ps(az, rz)),
                           _mm256_mul_ps(aw, rw));
  const __m256 shorter = _mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_LT_OQ);
  const __m256 bx = Select8(shorter, Negate8(rx), rx), by = Select8(shorter, Negate8(ry), ry);
  const __m256 bz = Select8(shorter, Negate8(rz), rz), bw = Select8(shorter, Negate8(rw), rw);
  c = Select8(shorter, Negate8(c), c);
  // Eight bits here, one per lane; WriteBlendedBones tests them in the same way as for four.
  const int sineForm = _mm256_movemask_ps(_mm256_cmp_ps(c, _mm256_set1_ps(0.95f), _CMP_LT_OQ));
  const __m256 qx = _mm256_add_ps(ax, _mm256_mul_ps(_mm256_sub_ps(bx, ax), alpha));
  const __m256 qy = _mm256_add_ps(ay, _mm256_mul_ps(_mm256_sub_ps(by, ay), alpha));
  const __m256 qz = _mm256_add_ps(az, _mm256_mul_ps(_mm256_sub_ps(bz, az), alpha));
  const __m256 qw = _mm256_add_ps(aw, _mm256_mul_ps(_mm256_sub_ps(bw, aw), alpha));
  const __m256 len = _mm256_sqrt_ps(_mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(qx, qx), _mm256_mul_ps(qy, qy)), _mm256_mul_ps(qz, qz)), _mm256_mul_ps(qw, qw)));
  const __m256 zero = _mm256_cmp_ps(len, _mm256_setzero_ps(), _CMP_EQ_OQ);
  const __m256 inv = _mm256_div_ps(one, len);
  _mm256_store_ps(out[6], Select8(zero, _mm256_setzero_ps(), _mm256_mul_ps(qx, inv)));
  _mm256_store_ps(out[7], Select8(zero, _mm256_setzero_ps(), _mm256_mul_ps(qy, inv)));
  _mm256_store_ps(out[8], Select8(zero, _mm256_setzero_ps(), _mm256_mul_ps(qz, inv)));
  _mm256_store_ps(out[9], Select8(zero, one, _mm256_mul_ps(qw, inv)));
  alignas(32) f32 combined[4][8], alphas[8];
  if (sineForm) {
    _mm256_store_ps(combined[0], rx);
    _mm256_store_ps(combined[1], ry);
    _mm256_store_ps(combined[2], rz);
    _mm256_store_ps(combined[3], rw);
    _mm256_store_ps(alphas, alpha);
  }
  WriteBlendedBones(bones, count, transforms, scales, out, sineForm, combined, alphas);
}
#undef AVX2
#endif
#else
void AvatarAnimationActor::BlendFour(const u32* bones, u32 count) {
  for (u32 i = 0; i < count; ++i) BlendBone(bones[i]);
}
#endif

// Does the work of BlendOverSkeleton with BlendBone alone, without groups.
void AvatarAnimationActor::BlendOverSkeletonBoneByBone() {
  if (!skeleton) return;
  const u32 n = BoneCount();
  for (u32 p = 1; p < skeleton->topOrderCount; ++p) {
    const u32 b = static_cast<u32>(skeleton->topOrder[p]);
    // Written as a negated greater-than so that a NaN total is skipped too.
    if (b >= n || !(totalWeight[b] > kWeightEpsilon)) continue;
    if (b >= blendGate.size() || !blendGate[b]) continue;
    BlendBone(b);
  }
}

// Applies the gathered layers to the skeleton's local transforms, so AccumulateLayers has to run
// first. Eight bones go at a time where the processor allows it, unless fourBoneGroupsOnly is set.
void AvatarAnimationActor::BlendOverSkeleton() {
  if (!skeleton) return;
#if defined(CORVANE_AVATAR_BLEND8)
  if (!fourBoneGroupsOnly && BlendRunsAvx2()) {
    BlendGroups<8>([this](const u32* group, u32 count) { BlendEight(group, count); });
    return;
  }
#endif
  BlendGroups<4>([this](const u32* group, u32 count) { BlendFour(group, count); });
}

// Walks the bone order after the root, picks the bones to blend and passes them on in groups of
// distinct bones.
template <u32 kGroup, typename Blend>
void AvatarAnimationActor::BlendGroups(Blend&& blend) {
  const u32 n = BoneCount();
  // Bones are blended kGroup at a time; a bone that the order lists again while its first entry is
  // still in the group starts the next group, so that it blends over its first blend's result,
  // as one bone at a time would.
  u32 group[kGroup];
  u32 count = 0;
  for (u32 p = 1; p < skeleton->topOrderCount; ++p) {
    const u32 b = static_cast<u32>(skeleton->topOrder[p]);
    if (b >= n || !(totalWeight[b] > kWeightEpsilon)) continue;
    // Only bones that a clip channel names (the map is keyed by position: the two agree for a
    // skeleton whose order maps every position to the same index).
    if (b >= blendGate.size() || !blendGate[b]) continue;
    // With groups of four and the order 5, 6, 5, the group {5, 6} is blended first and the second
    // 5 opens a new group.
    bool repeated = false;
    for (u32 i = 0; i < count; ++i) repeated |= group[i] == b;
    if (repeated) {
      blend(group, count);
      count = 0;
    }
    group[count++] = b;
    if (count == kGroup) {
      blend(group, count);
      count = 0;
    }
  }
  // The last group may be short, which the blend functions accept as long as it is not empty.
  if (count) blend(group, count);
}

// Writes the combined pose to localPose instead of mixing it into the skeleton's transforms. The
// total weight does not fade the result: a bone with total 0.3 gets the full weighted mean. Unlike
// the skeleton blend, it does not consult blendGate.
void AvatarAnimationActor::IntegrateLocalPose() {
  if (!skeleton) return;
  const u32 n = BoneCount();
  for (u32 p = 1; p < skeleton->topOrderCount; ++p) {
    const u32 b = static_cast<u32>(skeleton->topOrder[p]);
    if (b >= n || !(totalWeight[b] > kWeightEpsilon)) continue;
    Vector3 position, scale;
    Quat rotation;
    Combine(b, position, rotation, scale);
    localPose[b] = {{position.x, position.y, position.z, 0}, rotation};
    // Scale has no place in localPose, so it goes directly to the skeleton; the fourth component
    // is kept.
    Vector4& s = skeleton->localScales[b];
    s = {scale.x, scale.y, scale.z, s.w};
    // Marks the bone as replaced; BuildChannelOverrideRecord copies the mark to the rig channels
    // that map to it.
    overrides[b] = 1;
  }
  // Recorded here because ResetLayers clears the active flags; it has to run after this function,
  // not before.
  replaceContext.anyLayerActive = false;
  for (const AvatarAnimatorLayer& layer : layers) replaceContext.anyLayerActive |= layer.active;
}

// Ends a round: layers must be made active again before they contribute. Bindings, times and
// weights stay.
void AvatarAnimationActor::ResetLayers() {
  const u32 n = BoneCount();
  for (AvatarAnimatorLayer& layer : layers) {
    // Clears the caller's own mask, up to the number of bones AccumulateLayers would read, so the
    // caller has to mark its bones anew for the next round.
    if (layer.active && layer.kind == kAvatarLayerLocalBuffer && layer.boneMask)
      std::memset(layer.boneMask, 0, std::min(n, static_cast<u32>(layer.bonePoses.size())));
    layer.active = false;
  }
  std::fill(overrides.begin(), overrides.end(), u8(0));
}

AvatarAnimationActor* FindSkeletonAnimator(const Skeleton* skeleton) {
  AnimatorMap& map = Animators();
  auto it = map.find(skeleton);
  return it == map.end() ? nullptr : it->second;
}

size_t SkeletonAnimatorCount() { return Animators().size(); }

// Describes the integrated pose for the animation runtime. Null when integrateMode is not 1 or no
// layer was active at the last IntegrateLocalPose. The record lies inside the context and borrows
// pointers from context and binding, so it is valid only while both stay unchanged.
const KR::ChannelOverrideRecord* BuildChannelOverrideRecord(AvatarReplaceContext& context,
                                                           const SkeletonNetworkBinding& binding) {
  if (context.integrateMode != 1 || !context.anyLayerActive) return nullptr;
  // The smaller size keeps the loop inside both the binding's table and the flag array.
  const u32 channels = static_cast<u32>(std::min(binding.rigToBone.size(), context.channelEnabled.size()));
  // Translates the per-bone marks into per-channel flags. A channel with no bone, or with one
  // outside the local pose, is switched off.
  for (u32 i = 0; i < channels; ++i) {
    const i32 bone = binding.rigToBone[i];
    context.channelEnabled[i] =
        bone >= 0 && static_cast<u32>(bone) < context.localPoseCount ? context.overrides[bone] : u8(0);
  }
  KR::ChannelOverrideRecord& r = context.record;
  r.m_enabled = 1;
  r.m_pad = 0;
  r.m_nodeID = static_cast<KR::NodeID>(context.nodeId < 0 ? 0xFFFF : context.nodeId);
  r.m_numChannels = channels;
  r.m_channelEnabled = context.channelEnabled.data();
  r.m_transformIndex = binding.rigToBone.data();
  static_assert(sizeof(BoneTransform) == sizeof(KR::ChannelOverrideRecord::Transform));
  // The pose is passed without conversion, so both structures must also agree in member order; the
  // assertion above checks their size alone.
  r.m_transforms = reinterpret_cast<const KR::ChannelOverrideRecord::Transform*>(context.localPose);
  r.m_numTransforms = context.localPoseCount;
  return &r;
}

}  // namespace corvane
