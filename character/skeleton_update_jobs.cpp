#include "character/skeleton_update_jobs.h"

#include "character/skeleton.h"
#include "core/jobs/job_system.h"

namespace corvane {

namespace {

void UpdateSkeleton(void* argument, i32) {
  auto* args = static_cast<SkeletonUpdateJobArgs*>(argument);
  args->skeleton->Update(args->dt);
}

}  // namespace

void ResetSkeletonFrameFlags(Skeleton& skeleton) { skeleton.frameFlags = 0; }

bool SkeletonWantsUpdateJob(const Skeleton& skeleton) { return (skeleton.updateMode & kUpdateModeOwnJob) != 0; }

i32 CreateSkeletonUpdateJob(JobGroup& group, Skeleton* skeleton, f32 dt) {
  if (!skeleton) return -1;
  auto* args = static_cast<SkeletonUpdateJobArgs*>(JobSystem::Allocate(group, sizeof(SkeletonUpdateJobArgs)));
  if (!args) return -1;
  const i32 id = JobSystem::CreateJob(group);
  Job* job = JobSystem::GetJob(group, id);
  if (!job) return -1;
  *args = {skeleton, 0, dt, static_cast<u32>(id)};
  job->function = &UpdateSkeleton;
  job->argument = args;
  return id;
}

Skeleton* SkeletonOfUpdateJob(JobGroup& group, i32 skeletonJobId) {
  Job* job = JobSystem::GetJob(group, skeletonJobId);
  if (!job || job->function != &UpdateSkeleton || !job->argument) return nullptr;
  return static_cast<SkeletonUpdateJobArgs*>(job->argument)->skeleton;
}

// Skin meshes, attaches and renderers join here as the character objects gain them; the
// placeholder skeleton has none.
void ScheduleSkinMeshJobs(JobGroup&, i32, bool) {}

void ForEachFrameAttach(const Skeleton&, FrameAttachVisitor, void*) {}

void SyncSkeletonRootTransform(Skeleton&) {}

}  // namespace corvane
