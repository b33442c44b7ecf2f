#pragma once
// The animation manager's part of the frame's job graph: one update job per network per frame
// and the animation jobs of each skeleton, which wait for its network's job.
#include "common/base/types.h"
#include "core/jobs/job.h"
#include "core/scheduler/frame_build_record.h"

namespace corvane {

class KinetNetwork;

// Argument of a network update job (frame memory of the group, alignment 16).
struct NetworkJobArgs {
  KinetNetwork* network;
  f32 dt;
  u32 jobId;
};

// Creates the network's update job when the network is ready and not yet in the map (dt <= 0
// becomes 0.001) and records it. The job id, the one already recorded, or -1.
i32 ScheduleNetworkUpdateJob(JobGroup& group, NetworkJobMap& networkJobs, KinetNetwork* network, f32 dt);

// The skeleton's network update job (shared through the map) and its animator jobs; the
// skeleton job waits for the network job.
void ScheduleSkeletonAnimationJobs(JobGroup& group, NetworkJobMap& networkJobs, i32 skeletonJobId);

}  // namespace corvane
