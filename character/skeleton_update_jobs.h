#pragma once
// The skeleton's part of the frame's job graph: its update job, its skin-mesh jobs and the
// per-frame state the frame build resets.
#include "common/base/types.h"
#include "core/jobs/job.h"

namespace corvane {

class Skeleton;
class SkinMesh;

// Argument of a skeleton update job (24 bytes of the group's frame memory).
struct SkeletonUpdateJobArgs {
  Skeleton* skeleton;
  u64 reserved;
  f32 dt;
  u32 jobId;
};
static_assert(sizeof(SkeletonUpdateJobArgs) == 24);

// Start of every frame build, for every skeleton of the pool.
void ResetSkeletonFrameFlags(Skeleton& skeleton);
bool SkeletonWantsUpdateJob(const Skeleton& skeleton);

// The skeleton's per-frame update job in the group; -1 when it cannot be made.
i32 CreateSkeletonUpdateJob(JobGroup& group, Skeleton* skeleton, f32 dt);
// The skeleton of a skeleton update job, or null.
Skeleton* SkeletonOfUpdateJob(JobGroup& group, i32 skeletonJobId);

// Skinning jobs of the skeleton's skin meshes, each waiting for the skeleton job. The heavy
// frame flag (more than 20 skeletons queued) makes cloth skip its simulation. A cloth mesh
// whose asset is not the one its cloth actor was built from is neither skinned nor simulated
// (logged once per actor).
void ScheduleSkinMeshJobs(JobGroup& group, i32 skeletonJobId, bool heavyFrame);
// The first skin mesh of a skinning job, or null.
SkinMesh* SkinMeshOfJob(JobGroup& group, i32 skinJobId);

// Visits the attaches of a skeleton whose destination's job must wait for the source's this
// frame (the attach kinds that write their destination), with the other skeleton.
using FrameAttachVisitor = void (*)(void* context, Skeleton* other);
void ForEachFrameAttach(const Skeleton& skeleton, FrameAttachVisitor visit, void* context);

// Engine frame callback: the skeleton's attaches (update mode 64) and renderers follow its root.
void SyncSkeletonRootTransform(Skeleton& skeleton);

}  // namespace corvane
