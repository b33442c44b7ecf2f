#pragma once
// The animation side of the frame's job graph: one update job per network per frame, and for
// each skeleton the two animator jobs of its avatar animator. For a skeleton with a network and
// an animator the order is G (gather; integrate mode 1 also builds the local pose), W (network
// update, which copies the pose into the skeletons in its list), B (blend over the skeleton in
// integrate mode 0, reset of the layers), then S (the skeleton's own update). Without a network:
// G, B, S; without an animator: W, S. Update mode 1 gates the network and animator jobs.
#include "common/base/types.h"
#include "core/frame/frame_vector.h"
#include "core/jobs/job.h"
#include "core/scheduler/frame_build_record.h"

namespace corvane {

class KinetNetwork;
class AvatarAnimationActor;
class Skeleton;
struct AvatarReplaceContext;
struct SkeletonNetworkBinding;

// Argument of a network update job (frame memory of the group, alignment 16).
struct NetworkJobArgs {
  f32 deltaTime;
  // Written by the gather job of the first skeleton in the list that has an animator.
  AvatarReplaceContext* replaceContext;
  KinetNetwork* network;
  // The skeletons that take this network's pose, in scheduling order.
  FrameVector<const SkeletonNetworkBinding*> skeletonEntries;
  FrameAllocHandle allocHandle;
  // The first skeleton's update mode; 0xFFFFFFFF for a network updated without a skeleton.
  u32 flags;
  u32 jobId;
  // The binding of the skeleton whose animator writes replaceContext (null when none does).
  const SkeletonNetworkBinding* replaceBinding;
};

// Argument of each animator job (frame memory, alignment 16).
struct AnimatorJobArgs {
  AvatarAnimationActor* actor;
  Skeleton* skeleton;
  AvatarReplaceContext** replaceContextSlot;  // the network job's replaceContext, or null
  u32 jobId;
};

using AnimatorJobFunction = void (*)(void* argument, i32 slot);

// A network update job with empty skeleton list and no replace context (dt <= 0 becomes
// 0.001); its id, or -1 when frame memory ran out.
i32 CreateNetworkUpdateJob(JobGroup& group, KinetNetwork* network, u32 flags, f32 dt);
// An animator job running `function` on the actor; its id or -1.
i32 CreateAnimatorJob(JobGroup& group, AvatarAnimationActor* actor, AnimatorJobFunction function, Skeleton* skeleton,
                      AvatarReplaceContext** replaceContextSlot);

// For a network updated without a skeleton: its job, unless it has one this frame or is not
// ready. The job id, the one already recorded, or -1.
i32 ScheduleNetworkUpdateJob(JobGroup& group, NetworkJobMap& networkJobs, KinetNetwork* network, f32 dt);

// The skeleton job's network job (shared through the map) and animator jobs, ordered as above.
void ScheduleSkeletonAnimationJobs(JobGroup& group, NetworkJobMap& networkJobs, i32 skeletonJobId);

// The job functions.
void NetworkUpdateJob(void* argument, i32 slot);
void AnimatorGatherJob(void* argument, i32 slot);
void AnimatorBlendJob(void* argument, i32 slot);

}  // namespace corvane
