/*
 * Keeps a table from skeletons to the network rig they follow, and writes a network's output pose
 * into the local transforms of the skeletons bound to it. Names are resolved to bone indices when
 * a binding is made or rebuilt, so posing only indexes an array. The skeleton's network pointer
 * mirrors its table entry: it is set once the entry is in and nulled when the entry goes.
 */
#include "character/skeleton_network_binding.h"

#include "common/base/never_destroyed.h"

#include "character/skeleton.h"
#include "kinet/krTransformBuffer.h"

#include <cmath>

namespace corvane {

namespace {
using BindingMap = TrackedMap<const Skeleton*, SkeletonNetworkBinding>;
// Never destroyed, like the handle pools: skeletons reach it from their destructors. It lives in
// static storage, so an unloaded library leaves nothing of it behind once its bindings are gone.
BindingMap& Bindings() {
  static base::NeverDestroyed<BindingMap> map(
      TrackedAllocator<std::pair<const Skeleton* const, SkeletonNetworkBinding>>("EASTL map"));
  return map.get();
}
}  // namespace

SkeletonNetworkBinding::SkeletonNetworkBinding()
    : rigNameIds(TrackedAllocator<i32>("EASTL vector")), rigToBone(TrackedAllocator<i32>("EASTL vector")) {}

namespace {
// Starts from -1 throughout, so no index from an earlier mapping survives. Name ids {5, -1, 9} on
// a skeleton with 5 at bone 2 and no 9 give {2, -1, -1}.
void MapRig(SkeletonNetworkBinding& b) {
  b.rigToBone.assign(b.rigNameIds.size(), -1);
  for (size_t j = 0; j < b.rigNameIds.size(); ++j)
    if (b.rigNameIds[j] >= 0) b.rigToBone[j] = b.skeleton->FindBoneByNameId(b.rigNameIds[j]);
}
}  // namespace

void RebuildSkeletonNetworkBinding(Skeleton* skeleton) {
  auto it = Bindings().find(skeleton);
  if (it != Bindings().end()) MapRig(it->second);
}

void BindSkeletonToNetworkRig(Skeleton* skeleton, KinetNetwork* network, std::span<const i32> rigBoneNameIds) {
  SkeletonNetworkBinding binding;
  binding.network = network;
  binding.skeleton = skeleton;
  binding.rigNameIds.assign(rigBoneNameIds.begin(), rigBoneNameIds.end());
  MapRig(binding);
  // Comes after the name ids are copied, since the span may view the old binding's own list, and
  // before emplace, which would keep an entry already there. It also nulls network, so that is set
  // last.
  EraseSkeletonNetworkBinding(skeleton);
  Bindings().emplace(skeleton, std::move(binding));
  skeleton->network = network;
}

const SkeletonNetworkBinding* FindSkeletonNetworkBinding(const Skeleton* skeleton) {
  auto it = Bindings().find(skeleton);
  return it == Bindings().end() ? nullptr : &it->second;
}

void ReleaseNetworkBindings(const KinetNetwork* network) {
  BindingMap& map = Bindings();
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.network == network) {
      it->second.skeleton->network = nullptr;
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

void EraseSkeletonNetworkBinding(Skeleton* skeleton) {
  auto it = Bindings().find(skeleton);
  if (it == Bindings().end()) return;
  Bindings().erase(it);
  skeleton->network = nullptr;
}

size_t SkeletonNetworkBindingCount() { return Bindings().size(); }

void ApplyNetworkPose(const SkeletonNetworkBinding& binding, bool ready, const KR::TransformBuffer* buffer) {
  Skeleton& s = *binding.skeleton;
  s.poseRequested = 1;
  if (!ready) return;
  s.networkReady = 1;
  if (!buffer) return;
  s.noNetworkBuffer = 0;
  const KR::BitArray* used = buffer->getUsedFlags();
  const u32 channels = buffer->getNumChannels();
  const u32 rigBones = static_cast<u32>(binding.rigToBone.size());
  for (u32 j = 1; j < rigBones; ++j) {
    const i32 b = binding.rigToBone[j];
    if (b < 0 || static_cast<u32>(b) >= s.capacity) continue;
    // Counted before the channel and flag tests, so a mapped bone that is held back shows here but
    // not in appliedBoneCount.
    ++s.mappedBoneCount;
    // Channels beyond the buffer's are never used.
    if (j >= channels || !used || j >= used->m_numBits || !used->isBitSet(j)) continue;
    if (s.boneFlags[b]) continue;
    const KR::Vector4f& p = *buffer->getPosQuatChannelPos(j);
    const KR::Vector4f& q = *buffer->getPosQuatChannelQuat(j);
    BoneTransform& t = s.localTransforms[b];
    t.position = {-p.x, p.y, p.z, p.w};
    // The mirror keeps turns about x and reverses those about y and z: (0, 0.71, 0, 0.71) becomes
    // (0, -0.71, 0, 0.71).
    t.rotation = {q.x, -q.y, -q.z, q.w};
    // Eight floats run from position.x to rotation.w in the 32-byte struct; a NaN in position's
    // fourth float counts too.
    const f32* f = &t.position.x;
    for (int i = 0; i < 8; ++i)
      if (std::isnan(f[i])) {
        t = s.bindPose[b];
        break;
      }
    ++s.appliedBoneCount;
  }
}

void ResetBoneSetBones(Skeleton& s) {
  for (const BoneSet* set : s.boneSets) {
    if (!set) continue;
    // Bone 0 holds the root transform and is left alone.
    for (u32 b : set->boneIds)
      if (b > 0 && b < s.capacity) {
        s.localTransforms[b] = s.bindPose[b];
        s.localScales[b] = {1, 1, 1, 1};
      }
  }
}

void PoseBoundSkeletons(const KinetNetwork* network, bool ready, const KR::TransformBuffer* buffer) {
  for (auto& [skeleton, binding] : Bindings()) {
    if (binding.network != network) continue;
    Skeleton& s = *binding.skeleton;
    // The reset comes first, or it would overwrite network values just written to bone-set bones.
    if (s.updateMode & kUpdateModeOwnJob) ResetBoneSetBones(s);
    if (s.updateMode & kUpdateModeNetworkPose) ApplyNetworkPose(binding, ready, buffer);
  }
}

}  // namespace corvane
