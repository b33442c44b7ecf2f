#pragma once
// Skeletons bound to network instances: each binding maps the network's rig bones to the
// skeleton's bones through bone-name ids. One binding per skeleton, kept in a process-wide
// map keyed by the skeleton; changed only on the main thread between frames.
#include <span>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace KR {
class TransformBuffer;
}

namespace corvane {

class KinetNetwork;
class Skeleton;

struct SkeletonNetworkBinding {
  SkeletonNetworkBinding();
  KinetNetwork* network = nullptr;
  Skeleton* skeleton = nullptr;
  // Per rig bone its bone-name id, and the skeleton bone, -1 where the rig bone has no name id or no such bone.
  TrackedVector<i32> rigNameIds;
  TrackedVector<i32> rigToBone;
};

// Binds the skeleton to the network whose rig bones carry the given bone-name ids (negative
// for a bone without a name), replacing an earlier binding of the skeleton.
void BindSkeletonToNetworkRig(Skeleton* skeleton, KinetNetwork* network, std::span<const i32> rigBoneNameIds);
// The skeleton's bones changed: its binding maps the rig again.
void RebuildSkeletonNetworkBinding(Skeleton* skeleton);
// The binding of a skeleton, or null.
const SkeletonNetworkBinding* FindSkeletonNetworkBinding(const Skeleton* skeleton);
// Removes every binding of the network; the skeletons keep their last pose.
void ReleaseNetworkBindings(const KinetNetwork* network);
// Removes the binding of a skeleton, if any.
void EraseSkeletonNetworkBinding(Skeleton* skeleton);
size_t SkeletonNetworkBindingCount();

// The network's pose into the bound skeleton's local transforms, after the network updated:
// rig bone j (from 1) goes to its mapped bone when its channel is used and no attach or
// override flag holds the bone, mirrored across x = 0; a channel with a NaN takes the bind
// pose. ready and buffer are the network's readiness and its current output buffer (null
// when it has none); the status bytes and counters of the skeleton tell what happened.
void ApplyNetworkPose(const SkeletonNetworkBinding& binding, bool ready, const KR::TransformBuffer* buffer);
// Bone-set bones back to their bind pose and unit scale (before the pose of a skeleton that
// runs its own update job).
void ResetBoneSetBones(Skeleton& skeleton);
// Every skeleton bound to the network, in the network's update job: the bone-set reset for
// update mode 8, then the pose for update mode 2.
void PoseBoundSkeletons(const KinetNetwork* network, bool ready, const KR::TransformBuffer* buffer);

}  // namespace corvane
