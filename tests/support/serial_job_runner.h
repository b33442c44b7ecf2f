#pragma once
// Runs a built job group on the calling thread, deterministically: the ready chain first in,
// first out, and each job's newly ready dependants appended in their ready order.
#include <vector>

#include "core/jobs/job_system.h"

namespace testsupport {

// Runs every job the group's ready chain reaches as the given slot; returns the ids in the
// order they ran.
std::vector<i32> RunGroupSerially(corvane::JobSystem& jobs, corvane::JobGroup& group, i32 slot = 3);

}  // namespace testsupport
