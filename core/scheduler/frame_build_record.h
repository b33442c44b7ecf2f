#pragma once
// What the frame-build job knows about the update group it fills: its handle and the job ids
// of the frame's skeletons and networks (maps on frame memory).
#include "core/frame/frame_vector.h"
#include "core/jobs/job.h"

namespace corvane {

class Skeleton;
class KinetNetwork;

// One update job per network per frame, however many skeletons share the network.
using NetworkJobMap = FrameMap<KinetNetwork*, u32>;
using SkeletonJobMap = FrameMap<Skeleton*, u32>;

struct FrameBuildRecord {
  JobGroupHandle updateGroup;
  SkeletonJobMap skeletonJobs;
  NetworkJobMap networkJobs;
};

}  // namespace corvane
