#include "export/src/avatar_animation_actor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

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
  map.erase(it);
}

void OnSkeletonBonesChanged(Skeleton* skeleton) {
  if (AvatarAnimationActor* actor = FindSkeletonAnimator(skeleton)) actor->BuildBoneNameIndexMap();
}

void InstallSkeletonObserver() {
  static const bool installed = [] {
    SkeletonObserver observer;
    observer.destroyed = &OnSkeletonDestroyed;
    observer.bonesChanged = &OnSkeletonBonesChanged;
    SetSkeletonObserver(observer);
    return true;
  }();
  (void)installed;
}

AvatarClipSampler* NewSampler() {
  void* memory = TrackedAlignedAlloc(sizeof(AvatarClipSampler), 64, kCategoryAvatarAnimator);
  if (!memory) return nullptr;
  return new (memory) AvatarClipSampler();
}

void FreeSampler(AvatarClipSampler* sampler) {
  if (!sampler) return;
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
  for (u32 k = 0; k < kAvatarLayerCount; ++k) {
    slotPositions[k] = TrackedVector<Vector3>(AnimatorAllocator<Vector3>());
    slotRotations[k] = TrackedVector<Quat>(AnimatorAllocator<Quat>());
    slotScales[k] = TrackedVector<Vector3>(AnimatorAllocator<Vector3>());
    slotWeights[k] = TrackedVector<f32>(AnimatorAllocator<f32>());
  }
  replaceContext.channelEnabled = TrackedVector<u8>(AnimatorAllocator<u8>());
}

AvatarAnimationActor::~AvatarAnimationActor() {
  if (skeleton) {
    AnimatorMap& map = Animators();
    auto it = map.find(skeleton);
    if (it != map.end() && it->second == this) map.erase(it);
  }
  for (AvatarAnimatorLayer& layer : layers) {
    RemoveAnimationDataUser(&layer);
    FreeSampler(layer.sampler);
    layer.sampler = nullptr;
  }
}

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
  for (u32 k = 0; k < kAvatarLayerCount; ++k) {
    slotPositions[k].assign(n, Vector3{0, 0, 0});
    slotRotations[k].assign(n, Quat{0, 0, 0, 0});
    slotScales[k].assign(n, Vector3{1, 1, 1});
    slotWeights[k].assign(n, 0.0f);
  }
  contributionCount.assign(n, 0);
  totalWeight.assign(n, 0.0f);
  localPose.assign(n, BoneTransform::Identity());
  overrides.assign(n, 0);
  replaceContext.localPose = localPose.data();
  replaceContext.localPoseCount = n;
  replaceContext.overrides = overrides.data();
  replaceContext.rigWord = 0;
  replaceContext.bindingTable = nullptr;
  replaceContext.nodeId = -1;
  std::strcpy(replaceContext.nodePath, "default");
  AnimatorMap& map = Animators();
  if (map.count(s)) return;  // the skeleton's first actor keeps it
  map.emplace(s, this);
  BuildBoneNameIndexMap();
}

bool AvatarAnimationActor::Registered() const {
  if (!skeleton) return false;
  return FindSkeletonAnimator(skeleton) == this;
}

void AvatarAnimationActor::BuildBoneNameIndexMap() {
  channelToBone.clear();
  boneToChannel.clear();
  if (skeleton) {
    const BoneNameDataBase& names = GetBoneNameDataBase();
    const TextBoneMap& text = GetTextBoneMap();
    for (u32 p = 1; p < skeleton->topOrderCount; ++p) {
      const i32 bone = skeleton->topOrder[p];
      if (bone < 0 || static_cast<u32>(bone) >= skeleton->boneNameIds.size()) continue;
      u32 number = 0;
      if (!text.FindNumber(names.GetName(skeleton->boneNameIds[bone]), number)) continue;
      const u16 id = static_cast<u16>(number);
      channelToBone[id] = p;
      boneToChannel[p] = id;
    }
  }
  blendGate.assign(BoneCount(), 0);
  for (const auto& [position, id] : boneToChannel)
    if (position < blendGate.size()) blendGate[position] = 1;
  for (AvatarAnimatorLayer& layer : layers)
    if (layer.kind == kAvatarLayerClip && layer.data) BuildChannelBones(layer);
}

void AvatarAnimationActor::BuildChannelBones(AvatarAnimatorLayer& layer) {
  layer.channelBones.clear();
  layer.drivenBones.clear();
  if (!layer.sampler || !layer.data || !skeleton || skeleton->topOrderCount == 0) return;
  const u32 root = static_cast<u32>(skeleton->topOrder[0]);
  layer.channelBones.resize(layer.data->channelCount, root);
  for (u32 c = 0; c < layer.data->channelCount; ++c) {
    auto it = channelToBone.find(layer.sampler->ChannelId(c));
    if (it == channelToBone.end() || it->second == 0 || it->second >= skeleton->topOrderCount) continue;
    const u32 bone = static_cast<u32>(skeleton->topOrder[it->second]);
    if (bone >= BoneCount()) continue;
    layer.channelBones[c] = bone;
    layer.drivenBones.push_back(bone);
  }
  std::sort(layer.drivenBones.begin(), layer.drivenBones.end());
  layer.drivenBones.erase(std::unique(layer.drivenBones.begin(), layer.drivenBones.end()), layer.drivenBones.end());
}

bool AvatarAnimationActor::RebindAnimationDataLayer(u32 index, AvatarAnimationData* data) {
  if (index >= kAvatarLayerCount || !data) return false;
  AvatarAnimatorLayer& layer = layers[index];
  AvatarClipSampler* sampler = NewSampler();
  if (!sampler) return false;
  RemoveAnimationDataUser(&layer);
  FreeSampler(layer.sampler);
  layer.kind = kAvatarLayerClip;
  layer.data = data;
  layer.sampler = sampler;
  sampler->owner = this;
  sampler->Bind(data->buffer);
  layer.bonePoses.clear();
  layer.boneMask = nullptr;
  AddAnimationDataUser(data, &layer);
  BuildChannelBones(layer);
  return true;
}

bool AvatarAnimationActor::UnbindAnimationDataLayer(u32 index, const AvatarAnimationData* data) {
  if (index >= kAvatarLayerCount) return false;
  AvatarAnimatorLayer& layer = layers[index];
  if (layer.data != data) return true;
  RemoveAnimationDataUser(&layer);
  layer.data = nullptr;
  layer.channelBones.clear();
  return true;
}

bool AvatarAnimationActor::RebindLocalBufferLayer(const Skeleton* bufferSkeleton, u32 index, const void* buffer, u8* mask) {
  if (index >= kAvatarLayerCount || !bufferSkeleton || !buffer || !mask) return false;
  AvatarAnimatorLayer& layer = layers[index];
  RemoveAnimationDataUser(&layer);
  layer.data = nullptr;
  layer.channelBones.clear();
  layer.kind = kAvatarLayerLocalBuffer;
  const auto* poses = static_cast<const BoneTransform*>(buffer);
  layer.bonePoses.resize(bufferSkeleton->boneCount);
  for (u32 i = 0; i < bufferSkeleton->boneCount; ++i) layer.bonePoses[i] = poses + i;
  layer.boneMask = mask;
  layer.active = true;
  return true;
}

bool AvatarAnimationActor::SetLayer(u32 index, f32 time, f32 weight, u32 mode) {
  if (index >= kAvatarLayerCount || !Finite(time) || !Finite(weight)) return false;
  AvatarAnimatorLayer& layer = layers[index];
  layer.time = time;
  layer.weight = weight;
  layer.mode = mode;
  layer.active = true;
  return true;
}

void AvatarAnimationActor::SetReplaceNode(const char* path) {
  if (skeleton && Registered()) {
    if (const SkeletonNetworkBinding* binding = FindSkeletonNetworkBinding(skeleton); binding && binding->network) {
      KinetNetwork* network = binding->network;
      const KinetNetworkDef* def = network->Definition().get();
      if (def && def->netDef) {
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
  std::strncpy(replaceContext.nodePath, path, kAvatarNodePathBytes - 1);
  replaceContext.nodePath[kAvatarNodePathBytes - 1] = '\0';
}

void AvatarAnimationActor::SampleClipLayer(AvatarAnimatorLayer& layer) {
  AvatarClipSampler& sampler = *layer.sampler;
  sampler.SetTime(layer.time, 0);
  const u32 channels = std::min<u32>(layer.data->channelCount, static_cast<u32>(layer.channelBones.size()));
  AvatarChannelCursor cursor(sampler);
  for (u32 c = 0; c < channels; ++c) {
    Quat r;
    Vector4 p, s;
    cursor.Next(&r, &p, &s);
    const u32 b = layer.channelBones[c];
    if (b >= BoneCount()) continue;
    const u32 k = contributionCount[b];
    if (k >= kAvatarLayerCount) continue;
    slotPositions[k][b] = {-p.x, p.y, p.z};
    slotRotations[k][b] = {-r.x, r.y, r.z, -r.w};
    const bool root = skeleton->parentIndices[b] < 0;
    slotScales[k][b] = root ? Vector3{1, 1, 1} : Vector3{s.x, s.y, s.z};
  }
}

void AvatarAnimationActor::AccumulateLayers() {
  std::fill(contributionCount.begin(), contributionCount.end(), 0u);
  std::fill(totalWeight.begin(), totalWeight.end(), 0.0f);
  if (!skeleton) return;
  const u32 n = BoneCount();
  for (AvatarAnimatorLayer& layer : layers) {
    if (!layer.active) continue;
    if (layer.kind == kAvatarLayerLocalBuffer) {
      if (!layer.boneMask) continue;
      const u32 count = std::min(n, static_cast<u32>(layer.bonePoses.size()));
      for (u32 b = 1; b < count; ++b) {
        if (!layer.boneMask[b]) continue;
        const u32 k = contributionCount[b];
        if (k >= kAvatarLayerCount) continue;
        const BoneTransform& pose = *layer.bonePoses[b];
        slotPositions[k][b] = {pose.position.x, pose.position.y, pose.position.z};
        slotRotations[k][b] = pose.rotation;
        slotWeights[k][b] = layer.weight;
        totalWeight[b] += layer.weight;
        contributionCount[b] = k + 1;
      }
    } else if (layer.data && layer.sampler) {
      SampleClipLayer(layer);
      // The bones the clip's channels drive take the layer's weight; a bone the clip has no
      // channel for keeps the other layers' pose.
      for (const u32 b : layer.drivenBones) {
        const u32 k = contributionCount[b];
        if (k >= kAvatarLayerCount) continue;
        slotWeights[k][b] = layer.weight;
        totalWeight[b] += layer.weight;
        contributionCount[b] = k + 1;
      }
    }
  }
}

void AvatarAnimationActor::Combine(u32 b, Vector3& position, Quat& rotation, Vector3& scale) const {
  position = {0, 0, 0};
  rotation = {0, 0, 0, 0};
  scale = {0, 0, 0};
  const f32 total = totalWeight[b];
  for (u32 k = 0; k < contributionCount[b]; ++k) {
    const f32 w = slotWeights[k][b] / total;
    const Vector3& p = slotPositions[k][b];
    position = {position.x + w * p.x, position.y + w * p.y, position.z + w * p.z};
    Quat q = slotRotations[k][b];
    if (rotation.x * q.x + rotation.y * q.y + rotation.z * q.z + rotation.w * q.w < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
    rotation = {rotation.x + w * q.x, rotation.y + w * q.y, rotation.z + w * q.z, rotation.w + w * q.w};
    const Vector3& s = slotScales[k][b];
    scale = {scale.x + w * s.x, scale.y + w * s.y, scale.z + w * s.z};
  }
}

void AvatarAnimationActor::BlendOverSkeleton() {
  if (!skeleton) return;
  const u32 n = BoneCount();
  for (u32 p = 1; p < skeleton->topOrderCount; ++p) {
    const u32 b = static_cast<u32>(skeleton->topOrder[p]);
    if (b >= n || !(totalWeight[b] > kWeightEpsilon)) continue;
    // Only bones that a clip channel names (the map is keyed by position: the two agree for a
    // skeleton whose order maps every position to the same index).
    if (b >= blendGate.size() || !blendGate[b]) continue;
    Vector3 position, scale;
    Quat rotation;
    Combine(b, position, rotation, scale);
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
}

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
    Vector4& s = skeleton->localScales[b];
    s = {scale.x, scale.y, scale.z, s.w};
    overrides[b] = 1;
  }
  replaceContext.anyLayerActive = false;
  for (const AvatarAnimatorLayer& layer : layers) replaceContext.anyLayerActive |= layer.active;
}

void AvatarAnimationActor::ResetLayers() {
  const u32 n = BoneCount();
  for (AvatarAnimatorLayer& layer : layers) {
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

const KR::ChannelOverrideRecord* BuildChannelOverrideRecord(AvatarReplaceContext& context,
                                                           const SkeletonNetworkBinding& binding) {
  if (context.integrateMode != 1 || !context.anyLayerActive) return nullptr;
  const u32 channels = static_cast<u32>(std::min(binding.rigToBone.size(), context.channelEnabled.size()));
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
  r.m_transforms = reinterpret_cast<const KR::ChannelOverrideRecord::Transform*>(context.localPose);
  r.m_numTransforms = context.localPoseCount;
  return &r;
}

}  // namespace corvane
