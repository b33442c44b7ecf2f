#include "export/src/network_update_jobs.h"

#include "character/skeleton.h"
#include "character/skeleton_network_binding.h"
#include "character/skeleton_update_jobs.h"
#include "core/jobs/job_system.h"
#include "core/jobs/worker_slot.h"
#include "common/KNPlatform/KNPMemory.h"
#include "export/src/kinet_manager.h"
#include "kinet/krNetwork.h"

namespace corvane {

namespace {

// Every part of the update: run, transforms and sampled events.
constexpr u32 kUpdateAll = 0xFFFFFFFFu;

void UpdateNetwork(void* argument, i32 slot) {
  auto* args = static_cast<NetworkJobArgs*>(argument);
  KinetNetwork* network = args->network;
  // The worker's own heap: parallel updates never share one, and each update starts it empty.
  if (KR::Network* net = network->RuntimeNetwork()) {
    KNP::FastHeapAllocator* heap = KinetManager::FastHeap(slot < 0 ? kMainThreadSlot : static_cast<u32>(slot));
    if (!heap) return;
    heap->reset();
    net->setTempAllocator(heap);
  }
  network->Update(args->dt, kUpdateAll, nullptr);
  // The skeletons bound to the network take its new pose.
  PoseBoundSkeletons(network, network->IsReady(), network->CurrentTransformBuffer());
}

}  // namespace

i32 ScheduleNetworkUpdateJob(JobGroup& group, NetworkJobMap& networkJobs, KinetNetwork* network, f32 dt) {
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
