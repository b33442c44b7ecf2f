#pragma once
// IK nodes (head look, two-bone IK, lock foot, gun aim, hips IK): their queuing and
// update-connections functions are registered by name (krRegistrations.h). They queue the
// solvers' tasks with the parameter orders those tasks read.
#include "kinet/krTypes.h"

namespace KR {

// Head look and gun aim pass their child's pose through at a blend weight of at most this value,
// hips IK below it.
constexpr f32 kIKPassThroughWeight = 0.0001f;

}  // namespace KR
