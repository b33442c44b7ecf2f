#include "character/skeleton_update_jobs.h"

#include "character/attach_manager.h"
#include "character/skeleton.h"
#include "character/skin_mesh.h"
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

namespace {

// A skinning job: the plain skin meshes of one skeleton, from the group's frame memory.
struct SkinMeshJobArgs {
  SkinMesh** meshes;
  u32 count;
  u32 updateMode;
  Skeleton* skeleton;
  f32 dt;
  u32 jobId;
};

void RunSkinMeshJob(void* argument, i32) {
  auto* args = static_cast<SkinMeshJobArgs*>(argument);
  for (u32 i = 0; i < args->count; ++i) args->meshes[i]->UpdateCompositeMatrices(*args->skeleton);
  if (args->updateMode & kUpdateModeSkinMeshes)
    for (u32 i = 0; i < args->count; ++i) args->meshes[i]->SyncRendererRoot(*args->skeleton);
}

}  // namespace

void ScheduleSkinMeshJobs(JobGroup& group, i32 skeletonJobId, bool heavyFrame) {
  // The heavy-frame flag belongs to the cloth jobs, which skip their simulation on such a frame.
  (void)heavyFrame;
  Skeleton* skeleton = SkeletonOfUpdateJob(group, skeletonJobId);
  if (!skeleton) return;
  u32 plain = 0;
  for (const SkinMesh* mesh : skeleton->skinMeshes) plain += mesh->isCloth == 0;
  // One job for the plain meshes. Cloth meshes get no job here: their cloth actor's jobs skin
  // them, and a cloth mesh without both a cloth asset and an actor is not skinned at all.
  if (plain == 0) return;
  auto* args = static_cast<SkinMeshJobArgs*>(JobSystem::Allocate(group, sizeof(SkinMeshJobArgs)));
  auto* meshes = static_cast<SkinMesh**>(JobSystem::Allocate(group, plain * sizeof(SkinMesh*)));
  if (!args || !meshes) return;
  const i32 id = JobSystem::CreateJob(group);
  Job* job = JobSystem::GetJob(group, id);
  if (!job) return;
  u32 n = 0;
  for (SkinMesh* mesh : skeleton->skinMeshes)
    if (!mesh->isCloth) meshes[n++] = mesh;
  const f32 dt = static_cast<SkeletonUpdateJobArgs*>(JobSystem::GetJob(group, skeletonJobId)->argument)->dt;
  *args = {meshes, n, skeleton->updateMode, skeleton, dt, static_cast<u32>(id)};
  job->function = &RunSkinMeshJob;
  job->argument = args;
  JobSystem::AddDependency(group, id, skeletonJobId);
}

void ForEachFrameAttach(const Skeleton& skeleton, FrameAttachVisitor visit, void* context) {
  const AttachManager* m = SkeletonAttachManagerInstance();
  const TrackedVector<SkeletonAttach*>* list = m ? m->BySource(&skeleton) : nullptr;
  if (!list) return;
  auto writesDestination = [](const SkeletonAttach* a) {
    return !a->detached && a->src && a->dst && (a->type == kAttachHeadToFace || a->type == kAttachDestinationBone);
  };
  for (const SkeletonAttach* a : *list) {
    if (!writesDestination(a)) continue;
    visit(context, a->dst);
    // A later attach from another source onto the same destination writes after this one.
    if (const TrackedVector<SkeletonAttach*>* onto = m->ByDestination(a->dst))
      for (const SkeletonAttach* later : *onto)
        if (writesDestination(later) && later->serial > a->serial && later->src != &skeleton) visit(context, later->src);
  }
}

void SyncSkeletonRootTransform(Skeleton& skeleton) {
  AttachManager* m = SkeletonAttachManagerInstance();
  if (!m || !m->Knows(&skeleton)) return;
  if (skeleton.updateMode & kUpdateModeAttaches) m->UpdateAttachesBySrcSkeleton(&skeleton);
  skeleton.SyncAttachedRenderersRoot();
}

}  // namespace corvane
