#pragma once
// The frame's job graph: the queued skeletons' update jobs ordered by their attaches, the
// networks' update jobs, the skeletons' animation jobs and the skin meshes' jobs. The update
// scheduler runs what these functions build.
#include "core/scheduler/update_scheduler.h"

namespace corvane {

// Hands the functions below to the update scheduler (start-up).
void InstallFrameJobBuilder();

// The frame-build job's work: every queued object's jobs into the update group.
void BuildFrameJobs(JobGroup& group, FrameBuildRecord& record, QueuedSkeletons skeletons,
                    QueuedNetworks networks);
// One skeleton's update, animation and skin-mesh jobs (UpdateSkeletonNow).
void BuildSkeletonNowJobs(JobGroup& group, Skeleton* skeleton, f32 dt);
// Root transforms to attaches and renderers: the queued skeletons, or every live one (null).
void SyncRootTransforms(const QueuedSkeletons* queued);

}  // namespace corvane
