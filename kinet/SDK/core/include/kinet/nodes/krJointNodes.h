#pragma once
// Smooth-transforms, extract-joint-info, emit-message-on-discrete-event and single-frame nodes:
// their functions are registered by name (krRegistrations.h).
//
// The emit-message node's definition holds, under ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, the
// ATTRIB_TYPE_UINT_ARRAY of event user data its task matches (entry i sets bit i of the
// node's emitted-messages value).
#include "kinet/krTypes.h"

namespace KR {

}  // namespace KR
