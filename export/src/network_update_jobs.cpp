/*
 * Builds and runs the jobs that update networks and the animators layered on them. Scheduling
 * gives a network one job however many skeletons it drives, found again through the networkJobs
 * map, and adds each skeleton to that job's list. With an animator the order is gather, network
 * update, blend, then the skeleton's own job, and the dependencies added here are what enforces
 * it. The gather job publishes a replace context through a slot in the network job's arguments,
 * from which the network job builds its channel overrides. Job ids are negative on failure.
 */
#include "export/src/network_update_jobs.h"

#include "character/skeleton.h"
#include "character/skeleton_network_binding.h"
#include "character/skeleton_update_jobs.h"
#include "common/KNPlatform/KNPMemory.h"
#include "core/jobs/job_system.h"
#include "core/jobs/worker_slot.h"
#include "export/src/avatar_animation_actor.h"
#include "export/src/kinet_manager.h"
#include "kinet/krNetwork.h"

namespace corvane {

namespace {

// The cast holds only for jobs made by CreateNetworkUpdateJob, so pass only ids that come from
// there or from the networkJobs map.
NetworkJobArgs* NetworkArgsOf(JobGroup& group, i32 jobId) {
  Job* job = JobSystem::GetJob(group, jobId);
  return job ? static_cast<NetworkJobArgs*>(job->argument) : nullptr;
}

}  // namespace

i32 CreateNetworkUpdateJob(JobGroup& group, KinetNetwork* network, u32 flags, f32 dt) {
  auto* args = static_cast<NetworkJobArgs*>(JobSystem::Allocate(group, sizeof(NetworkJobArgs), 16));
  // The arguments are allocated before the job is created, so running out of memory here leaves no
  // job without arguments in the group.
  if (!args) return -1;
  const i32 id = JobSystem::CreateJob(group);
  Job* job = JobSystem::GetJob(group, id);
  if (!job) return -1;
  // A zero or negative step becomes 0.001, so the network always moves forward a little, even when
  // the caller passes 0. The group's allocation handle is stored because skeletonEntries grows
  // later, during scheduling.
  new (args) NetworkJobArgs{dt <= 0.0f ? 0.001f : dt, nullptr, network, {}, group.alloc, flags, static_cast<u32>(id), nullptr};
  job->function = &NetworkUpdateJob;
  job->argument = args;
  return id;
}

i32 CreateAnimatorJob(JobGroup& group, AvatarAnimationActor* actor, AnimatorJobFunction function, Skeleton* skeleton,
                      AvatarReplaceContext** replaceContextSlot) {
  auto* args = static_cast<AnimatorJobArgs*>(JobSystem::Allocate(group, sizeof(AnimatorJobArgs), 16));
  if (!args) return -1;
  const i32 id = JobSystem::CreateJob(group);
  Job* job = JobSystem::GetJob(group, id);
  if (!job) return -1;
  *args = {actor, skeleton, replaceContextSlot, static_cast<u32>(id)};
  job->function = function;
  job->argument = args;
  return id;
}

i32 ScheduleNetworkUpdateJob(JobGroup& group, NetworkJobMap& networkJobs, KinetNetwork* network, f32 dt) {
  if (!network || !network->ready) return -1;
  // A network already scheduled in this map keeps its first job; the dt of this call is then not
  // used.
  if (u32* known = networkJobs.Find(network)) return static_cast<i32>(*known);
  const i32 id = CreateNetworkUpdateJob(group, network, 0xFFFFFFFFu, dt);
  if (id >= 0) networkJobs.Insert(network, static_cast<u32>(id), CurrentWorkerSlot());
  return id;
}

void ScheduleSkeletonAnimationJobs(JobGroup& group, NetworkJobMap& networkJobs, i32 skeletonJobId) {
  Skeleton* skeleton = SkeletonOfUpdateJob(group, skeletonJobId);
  // Skeletons without the animator flag get neither a network job nor animator jobs from here.
  if (!skeleton || !(skeleton->updateMode & kUpdateModeAnimator)) return;
  Job* skeletonJob = JobSystem::GetJob(group, skeletonJobId);
  const f32 dt = static_cast<SkeletonUpdateJobArgs*>(skeletonJob->argument)->dt;
  const i32 slot = CurrentWorkerSlot();

  i32 networkJob = -1;
  NetworkJobArgs* networkArgs = nullptr;
  const SkeletonNetworkBinding* binding = FindSkeletonNetworkBinding(skeleton);
  if (binding && binding->network && binding->network->ready) {
    KinetNetwork* network = binding->network;
    if (u32* known = networkJobs.Find(network)) {
      networkJob = static_cast<i32>(*known);
    } else {
      // The flags come from the skeleton that schedules the network first; later skeletons on the
      // same network only join its list.
      networkJob = CreateNetworkUpdateJob(group, network, skeleton->updateMode, dt);
      if (networkJob >= 0) networkJobs.Insert(network, static_cast<u32>(networkJob), slot);
    }
    networkArgs = networkJob >= 0 ? NetworkArgsOf(group, networkJob) : nullptr;
    if (networkArgs) {
      networkArgs->skeletonEntries.PushBack(networkArgs->allocHandle, slot, binding);
      // The skeleton takes the network's pose.
      JobSystem::AddDependency(group, skeletonJobId, networkJob);
    }
  }

  AvatarAnimationActor* actor = FindSkeletonAnimator(skeleton);
  if (!actor) return;
  // Only the first skeleton with an animator in the network's list hands over its pose.
  AvatarReplaceContext** slotOfContext = nullptr;
  // replaceBinding doubles as the claim: once set, later animators on this network get a null slot
  // and their gather job publishes nothing.
  if (networkArgs && !networkArgs->replaceBinding) {
    networkArgs->replaceBinding = binding;
    // The address of the slot is passed, not its value, because the context is filled in only when
    // the gather job runs.
    slotOfContext = &networkArgs->replaceContext;
    // One enable byte per rig channel, sized here while no job of the frame runs.
    if (actor->replaceContext.channelEnabled.size() < binding->rigToBone.size())
      actor->replaceContext.channelEnabled.resize(binding->rigToBone.size(), 0);
  }
  const i32 gather = CreateAnimatorJob(group, actor, &AnimatorGatherJob, skeleton, slotOfContext);
  const i32 blend = CreateAnimatorJob(group, actor, &AnimatorBlendJob, skeleton, slotOfContext);
  if (gather < 0 || blend < 0) return;
  JobSystem::AddDependency(group, blend, gather);
  JobSystem::AddDependency(group, skeletonJobId, blend);
  if (networkArgs) {
    // Gather must finish before the network runs, since it fills the replace context the network
    // job reads. Blend waits for the network so that the animator's result goes over the network's
    // pose and is not overwritten by it.
    JobSystem::AddDependency(group, networkJob, gather);
    JobSystem::AddDependency(group, blend, networkJob);
  }
}

void NetworkUpdateJob(void* argument, i32 slot) {
  auto* args = static_cast<NetworkJobArgs*>(argument);
  KinetNetwork* network = args->network;
  // The worker's own heap: parallel updates never share one, and each update starts it empty.
  if (KR::Network* net = network->RuntimeNetwork()) {
    KNP::FastHeapAllocator* heap = KinetManager::FastHeap(slot < 0 ? kMainThreadSlot : static_cast<u32>(slot));
    if (!heap) return;
    // Drops the temporary memory of this worker's previous update, so nothing allocated from this
    // heap may be kept beyond the update that made it.
    heap->reset();
    net->setTempAllocator(heap);
  }
  const KR::ChannelOverrideRecord* record = nullptr;
  if (AvatarReplaceContext* context = args->replaceContext; context && args->replaceBinding) {
    // Points into the binding's own array without copying, so the binding must stay unchanged
    // until Update returns.
    context->bindingTable = args->replaceBinding->rigToBone.data();
    record = BuildChannelOverrideRecord(*context, *args->replaceBinding);
  }
  network->Update(args->deltaTime, args->flags, const_cast<KR::ChannelOverrideRecord*>(record));
  // Read after the update, so the loop below applies the pose this run produced.
  const bool ready = network->IsReady();
  const KR::TransformBuffer* buffer = network->CurrentTransformBuffer();
  for (const SkeletonNetworkBinding* entry : args->skeletonEntries) {
    Skeleton& s = *entry->skeleton;
    // The reset comes first; done after ApplyNetworkPose it could undo the pose just written.
    if (s.updateMode & kUpdateModeOwnJob) ResetBoneSetBones(s);
    if (s.updateMode & kUpdateModeNetworkPose) ApplyNetworkPose(*entry, ready, buffer);
  }
}

void AnimatorGatherJob(void* argument, i32) {
  auto* args = static_cast<AnimatorJobArgs*>(argument);
  AvatarAnimationActor* actor = args->actor;
  if (actor) {
    actor->AccumulateLayers();
    // Mode 1 integrates the local pose here, ahead of the network update, while mode 0 waits for
    // AnimatorBlendJob. The mode is copied into the context so the override record is built from
    // this frame's value.
    if (actor->integrateMode == 1) actor->IntegrateLocalPose();
    actor->replaceContext.integrateMode = actor->integrateMode;
  }
  // Leaves the context null when there is no actor, and the network job then updates without
  // overrides.
  if (args->replaceContextSlot && actor) *args->replaceContextSlot = &actor->replaceContext;
}

void AnimatorBlendJob(void* argument, i32) {
  auto* args = static_cast<AnimatorJobArgs*>(argument);
  AvatarAnimationActor* actor = args->actor;
  if (!actor) return;
  if (actor->integrateMode == 0) actor->BlendOverSkeleton();
  // The layers are cleared last, after both the gather job and the blend above have used them, so
  // the next frame accumulates from a fresh start.
  actor->ResetLayers();
}

}  // namespace corvane
