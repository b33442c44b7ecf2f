#include "character/skeleton_network_binding.h"

#include "character/skeleton.h"
#include "export/src/kinet_manager.h"

namespace corvane {

namespace {
using BindingMap = TrackedMap<const Skeleton*, SkeletonNetworkBinding>;
BindingMap& Bindings() {
  static BindingMap map(TrackedAllocator<std::pair<const Skeleton* const, SkeletonNetworkBinding>>("EASTL map"));
  return map;
}
}  // namespace

SkeletonNetworkBinding::SkeletonNetworkBinding()
    : rigNameIds(TrackedAllocator<i32>("EASTL vector")), rigToBone(TrackedAllocator<i32>("EASTL vector")) {}

namespace {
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

void BindSkeletonToNetworkRig(Skeleton* skeleton, Network* network, std::span<const i32> rigBoneNameIds) {
  SkeletonNetworkBinding binding;
  binding.network = network;
  binding.skeleton = skeleton;
  binding.rigNameIds.assign(rigBoneNameIds.begin(), rigBoneNameIds.end());
  MapRig(binding);
  EraseSkeletonNetworkBinding(skeleton);
  Bindings().emplace(skeleton, std::move(binding));
  skeleton->network = network;
}

const SkeletonNetworkBinding* FindSkeletonNetworkBinding(const Skeleton* skeleton) {
  auto it = Bindings().find(skeleton);
  return it == Bindings().end() ? nullptr : &it->second;
}

void ReleaseNetworkBindings(const Network* network) {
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

bool IsBoundToReadyNetwork(const Skeleton* skeleton) {
  const SkeletonNetworkBinding* b = FindSkeletonNetworkBinding(skeleton);
  return b && b->network && b->network->ready;
}

size_t SkeletonNetworkBindingCount() { return Bindings().size(); }

}  // namespace corvane
