#pragma once
// The IK tasks: head look, gun aim, two-bone IK, lock foot, hips IK and modify joint, with the
// set-up task three nodes share. They never fail: a missing target skips the solve, a joint or
// parent outside the rig or missing temporary memory passes the input through (reported once
// per node), and every written rotation is renormalised.
#include "kinet/krTask.h"
#include "kinet/solvers/krIKAttribs.h"
#include "kinet/solvers/krTwoBoneIK.h"

namespace KR {

void TaskHeadLookTransforms(TaskParameters* p);
void TaskHeadLookTrajectoryDeltaAndTransforms(TaskParameters* p);
void TaskHeadLookSetup(TaskParameters* p);
// The same set-up function under its other registered names.
inline constexpr TaskFn TaskGunAimSetup = TaskHeadLookSetup;
inline constexpr TaskFn TaskTwoBoneIKSetup = TaskHeadLookSetup;
void TaskGunAimTransforms(TaskParameters* p);
void TaskGunAimTrajectoryDeltaAndTransforms(TaskParameters* p);
void TaskTwoBoneIKTransforms(TaskParameters* p);
void TaskTwoBoneIKTrajectoryDeltaAndTransforms(TaskParameters* p);
void TaskLockFootTransforms(TaskParameters* p);
void TaskLockFootTrajectoryDeltaAndTransforms(TaskParameters* p);
void TaskHipsIKTransforms(TaskParameters* p);
void TaskHipsIKTrajectoryDeltaAndTransforms(TaskParameters* p);
void TaskModifyJointTransformTransforms(TaskParameters* p);
void TaskModifyJointTransformTrajectoryDeltaAndTransforms(TaskParameters* p);

// The exponential ease of the lock foot: the piecewise-linear 1 - e^-k table; 0 for x <= 0 or
// not a number, at most 1.
f32 lockFootEase(f32 x);
// The catch-up weight of an update of length dt at rate c (1 at or above rate 1).
f32 lockFootCatchUpWeight(f32 rate, f32 dt);

}  // namespace KR
