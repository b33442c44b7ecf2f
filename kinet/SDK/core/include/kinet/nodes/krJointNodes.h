#pragma once
// Smooth-transforms, extract-joint-info, emit-message-on-discrete-event and single-frame nodes:
// their functions are registered by name (krRegistrations.h).
//
// The emit-message node's definition holds, under ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, the
// ATTRIB_TYPE_UINT_ARRAY of event user data its task matches (entry i sets bit i of the
// node's emitted-messages value).
#include "kinet/krTypes.h"

namespace KR {

// Parameter `index` as the task node's emitted-messages value (semantic EMITTED_MESSAGES,
// ATTRIB_TYPE_UINT, flags 7, kept forever): found in the node's bin or created there, its valid
// frame set to the current frame, and bound.
void initEmittedMessagesParam(Network* net, Task* task, u32 index);

}  // namespace KR
