/*
 * Builds the frame's jobs in passes that share one record: update jobs first, then the attach
 * dependencies between them, then network, animation and skin-mesh jobs. The later passes walk the
 * skeleton map that the first one fills, so their order matters. The single-skeleton path takes
 * the same steps without the attach and network passes.
 */
#include "plugin/frame/frame_jobs.h"

#include "character/skeleton.h"
#include "character/skeleton_update_jobs.h"
#include "core/jobs/worker_slot.h"
#include "export/src/network_update_jobs.h"
#include "plugin/pools/native_pools.h"

namespace corvane {

void InstallFrameJobBuilder() {
  FrameJobBuilder builder;
  builder.buildFrame = &BuildFrameJobs;
  builder.buildSkeletonNow = &BuildSkeletonNowJobs;
  builder.syncRootTransforms = &SyncRootTransforms;
  SetFrameJobBuilder(builder);
}

void BuildFrameJobs(JobGroup& group, FrameBuildRecord& record, QueuedSkeletons skeletons,
                    QueuedNetworks networks) {
  const i32 slot = CurrentWorkerSlot();
  // Covers the whole pool, queued or not, before the first job is created.
  GetSkeletonPool().ForEach([](Skeleton& s) { ResetSkeletonFrameFlags(s); });

  for (auto& [skeleton, dt] : skeletons) {
    if (!SkeletonWantsUpdateJob(*skeleton)) continue;
    const i32 id = CreateSkeletonUpdateJob(group, skeleton, dt);
    // A negative id means no job was made; leaving the skeleton out of the map keeps the later
    // passes from using that id.
    if (id >= 0) record.skeletonJobs.Insert(skeleton, static_cast<u32>(id), slot);
  }

  // The destination of an attach that writes it waits for its source.
  struct AttachContext {
    JobGroup* group;
    SkeletonJobMap* jobs;
    u32 sourceJob;
  };
  // A second pass is needed because a destination may be queued after its source. With the source
  // at job 3 and the destination at job 7, the call is AddDependency(group, 7, 3).
  for (auto& entry : record.skeletonJobs) {
    AttachContext context{&group, &record.skeletonJobs, entry.value};
    ForEachFrameAttach(
        *entry.key,
        [](void* c, Skeleton* other) {
          auto* ctx = static_cast<AttachContext*>(c);
          // A destination without an update job this frame is not in the map and gets no
          // dependency.
          if (u32* otherJob = ctx->jobs->Find(other))
            JobSystem::AddDependency(*ctx->group, static_cast<i32>(*otherJob), static_cast<i32>(ctx->sourceJob));
        },
        &context);
  }

  for (auto& [network, dt] : networks) ScheduleNetworkUpdateJob(group, record.networkJobs, network, dt);
  for (auto& entry : record.skeletonJobs) ScheduleSkeletonAnimationJobs(group, record.networkJobs, static_cast<i32>(entry.value));

  // The heavy-frame flag: more than 20 skeletons queued.
  const bool heavyFrame = skeletons.size() > 20;
  // The count includes queued skeletons that got no job: 20 give false, 21 give true.
  for (auto& entry : record.skeletonJobs) ScheduleSkinMeshJobs(group, static_cast<i32>(entry.value), heavyFrame);
}

void BuildSkeletonNowJobs(JobGroup& group, Skeleton* skeleton, f32 dt) {
  NetworkJobMap networkJobs(group.alloc);
  const i32 id = CreateSkeletonUpdateJob(group, skeleton, dt);
  if (id >= 0) {
    ScheduleSkeletonAnimationJobs(group, networkJobs, id);
    ScheduleSkinMeshJobs(group, id, false);
  }
}

// Null and empty differ: an empty queue syncs nothing.
void SyncRootTransforms(const QueuedSkeletons* queued) {
  if (!queued) {
    // Every skeleton the attach registry knows; until it exists, every live skeleton.
    GetSkeletonPool().ForEach([](Skeleton& s) { SyncSkeletonRootTransform(s); });
  } else {
    for (auto& entry : *queued) SyncSkeletonRootTransform(*entry.first);
  }
}

}  // namespace corvane
