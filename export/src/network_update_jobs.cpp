#include "export/src/network_update_jobs.h"

#include "character/skeleton.h"
#include "character/skeleton_update_jobs.h"
#include "core/jobs/job_system.h"
#include "core/jobs/worker_slot.h"
#include "export/src/kinet_manager.h"

namespace corvane {

namespace {

void UpdateNetwork(void* argument, i32) {
  auto* args = static_cast<NetworkJobArgs*>(argument);
  ++args->network->updateCount;
}

}  // namespace

i32 ScheduleNetworkUpdateJob(JobGroup& group, NetworkJobMap& networkJobs, Network* network, f32 dt) {
  if (!network || !network->ready) return -1;
  if (u32* known = networkJobs.Find(network)) return static_cast<i32>(*known);
  auto* args = static_cast<NetworkJobArgs*>(JobSystem::Allocate(group, sizeof(NetworkJobArgs)));
  if (!args) return -1;
  const i32 id = JobSystem::CreateJob(group);
  Job* job = JobSystem::GetJob(group, id);
  if (!job) return -1;
  *args = {network, dt <= 0.0f ? 0.001f : dt, static_cast<u32>(id)};
  job->function = &UpdateNetwork;
  job->argument = args;
  networkJobs.Insert(network, static_cast<u32>(id), CurrentWorkerSlot());
  return id;
}

void ScheduleSkeletonAnimationJobs(JobGroup& group, NetworkJobMap& networkJobs, i32 skeletonJobId) {
  Skeleton* skeleton = SkeletonOfUpdateJob(group, skeletonJobId);
  if (!skeleton || !skeleton->network) return;
  Job* skeletonJob = JobSystem::GetJob(group, skeletonJobId);
  const f32 dt = static_cast<SkeletonUpdateJobArgs*>(skeletonJob->argument)->dt;
  const i32 networkJob = ScheduleNetworkUpdateJob(group, networkJobs, skeleton->network, dt);
  // The skeleton takes the network's pose.
  JobSystem::AddDependency(group, skeletonJobId, networkJob);
  // Animator jobs join here with the avatar animators.
}

}  // namespace corvane
