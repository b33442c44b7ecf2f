#pragma once
// IK nodes (head look, two-bone IK, lock foot, gun aim, hips IK): their queuing and
// update-connections functions are registered by name (krRegistrations.h). They queue the
// solvers' tasks with the parameter orders those tasks read.
#include "kinet/krTypes.h"

namespace KR {

// Parameter `index` as the task node's persistent state of `type` (semantic
// NODE_SPECIFIC_STATE, flags 7, kept forever): bound to the state the node's bin already holds,
// else left for resolution to create in the node's bin.
void initNodeStateParam(Network* net, Task* task, u32 index, u16 type);

}  // namespace KR
