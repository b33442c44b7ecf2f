/*
 * Turns a skeleton's frame work into jobs: its update, then the skinning of its meshes, then the
 * cloth actors' jobs behind their mesh's job. The update job must be created first, because its id
 * is what the skinning jobs are scheduled from and depend on. Arguments and mesh lists are
 * allocated from the job group, since they have to outlive the functions that fill them. Attach
 * helpers report which skeletons are tied to a given one through attaches and bring attaches and
 * renderer roots up to date.
 */
#include "character/skeleton_update_jobs.h"

#include "character/attach_manager.h"
#include "character/skeleton.h"
#include "character/skin_mesh.h"
#include "core/jobs/job_system.h"
#include "core/log/log.h"
#include "secondary-motion/cloth_actor.h"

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
  // Allocated before the job is created, so a failed allocation leaves no job without a function
  // in the group.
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
  // The function pointer identifies the job's kind, which makes the cast of its untyped argument
  // valid; the id of another kind of job gives null.
  if (!job || job->function != &UpdateSkeleton || !job->argument) return nullptr;
  return static_cast<SkeletonUpdateJobArgs*>(job->argument)->skeleton;
}

namespace {

// A skinning job: skin meshes of one skeleton (its plain meshes, or one cloth mesh), from the
// group's frame memory.
struct SkinMeshJobArgs {
  SkinMesh** meshes;
  u32 count;
  // Copied when the job is created, so a later change of the skeleton's mode does not reach this
  // job.
  u32 updateMode;
  Skeleton* skeleton;
  f32 dt;
  u32 jobId;
};

void RunSkinMeshJob(void* argument, i32) {
  auto* args = static_cast<SkinMeshJobArgs*>(argument);
  for (u32 i = 0; i < args->count; ++i) {
    SkinMesh* mesh = args->meshes[i];
    if (mesh->isCloth)
      mesh->UpdateClothCompositeMatrices(*args->skeleton);
    else
      mesh->UpdateCompositeMatrices(*args->skeleton);
  }
  // Composite matrices are updated in every mode; only the renderer roots depend on bit 16.
  if (args->updateMode & kUpdateModeSkinMeshes)
    for (u32 i = 0; i < args->count; ++i) args->meshes[i]->SyncRendererRoot(*args->skeleton);
}

// A skinning job of count meshes after the skeleton's job; -1 when it cannot be made.
i32 CreateSkinMeshJob(JobGroup& group, Skeleton* skeleton, i32 skeletonJobId, f32 dt, SkinMesh** meshes, u32 count) {
  auto* args = static_cast<SkinMeshJobArgs*>(JobSystem::Allocate(group, sizeof(SkinMeshJobArgs)));
  if (!args) return -1;
  const i32 id = JobSystem::CreateJob(group);
  Job* job = JobSystem::GetJob(group, id);
  if (!job) return -1;
  *args = {meshes, count, skeleton->updateMode, skeleton, dt, static_cast<u32>(id)};
  job->function = &RunSkinMeshJob;
  job->argument = args;
  JobSystem::AddDependency(group, id, skeletonJobId);
  return id;
}

}  // namespace

SkinMesh* SkinMeshOfJob(JobGroup& group, i32 skinJobId) {
  Job* job = JobSystem::GetJob(group, skinJobId);
  if (!job || job->function != &RunSkinMeshJob || !job->argument) return nullptr;
  const auto* args = static_cast<const SkinMeshJobArgs*>(job->argument);
  // For a job of plain meshes this is just the first of the batch; a cloth job has a single mesh.
  return args->count ? args->meshes[0] : nullptr;
}

void ScheduleSkinMeshJobs(JobGroup& group, i32 skeletonJobId, bool heavyFrame) {
  Skeleton* skeleton = SkeletonOfUpdateJob(group, skeletonJobId);
  if (!skeleton) return;
  const f32 dt = static_cast<SkeletonUpdateJobArgs*>(JobSystem::GetJob(group, skeletonJobId)->argument)->dt;
  u32 plain = 0;
  // Counts the meshes that are not cloth, which sizes the list below exactly: five meshes with two
  // cloth give room for three pointers.
  for (const SkinMesh* mesh : skeleton->skinMeshes) plain += mesh->isCloth == 0;
  // One job for the plain meshes.
  if (plain) {
    auto* meshes = static_cast<SkinMesh**>(JobSystem::Allocate(group, plain * sizeof(SkinMesh*)));
    // A failed allocation drops only the plain meshes; the cloth meshes below are still scheduled.
    if (meshes) {
      u32 n = 0;
      for (SkinMesh* mesh : skeleton->skinMeshes)
        if (!mesh->isCloth) meshes[n++] = mesh;
      CreateSkinMeshJob(group, skeleton, skeletonJobId, dt, meshes, n);
    }
  }
  // A job of its own for every cloth mesh with both a cloth asset and an actor, and the actor's
  // jobs after it; a cloth mesh without either is not skinned at all.
  for (SkinMesh* mesh : skeleton->skinMeshes) {
    if (!mesh->isCloth) continue;
    ClothAsset* asset = FindSkinMeshClothAsset(mesh);
    ClothActor* actor = FindSkinMeshClothActor(mesh);
    if (!asset || !actor) continue;
    if (!actor->BuiltFrom(*asset)) {
      // exchange returns 0 only the first time, so the message appears once per actor instead of
      // every frame. Relaxed order is enough because the flag guards no other data.
      if (!actor->loggedOtherAsset.exchange(1, std::memory_order_relaxed))
        ManagedLog2("Cloth System Error: the skin mesh's cloth asset is not the one its cloth actor was built from; "
                    "the mesh is not skinned");
      continue;
    }
    // The job keeps the address of its mesh list, so a single mesh needs a list in group memory
    // too; the address of the loop variable would be dead when the job runs.
    auto* one = static_cast<SkinMesh**>(JobSystem::Allocate(group, sizeof(SkinMesh*)));
    if (!one) continue;
    *one = mesh;
    const i32 meshJob = CreateSkinMeshJob(group, skeleton, skeletonJobId, dt, one, 1);
    // The actor's jobs are built on the mesh job's id, so without one they are left out as well.
    if (meshJob < 0) continue;
    ClothActor::BuildUpdateJobs(group, asset, actor, skeleton->updateMode, dt, meshJob, skeletonJobId, heavyFrame);
  }
}

// With attach 3 from A onto D and attach 7 from B onto D, A visits D and then B, while B visits
// only D, as 3 is not later than 7. The same skeleton can be visited more than once, so the
// visitor must accept repeats.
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
  // A skeleton the manager does not know returns here, so its renderers are not synced by this
  // call either.
  if (!m || !m->Knows(&skeleton)) return;
  // Bit 64 gates only the attaches; the renderer sync follows in either case, after the attaches
  // have been updated.
  if (skeleton.updateMode & kUpdateModeAttaches) m->UpdateAttachesBySrcSkeleton(&skeleton);
  skeleton.SyncAttachedRenderersRoot();
}

}  // namespace corvane
