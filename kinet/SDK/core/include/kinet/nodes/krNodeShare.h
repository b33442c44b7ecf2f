#pragma once
// Node functions that many node types share: the pass-through queuing, update-connections over
// children and input control parameters, and instance init and deletion. Each is registered
// under its own name (declared with the registrations); these are the helpers the blend nodes
// call beside them.
#include "kinet/krRegistrations.h"

namespace KR {

// Queues the semantic's pass-through task (2 parameters: the input from the active child at
// `childIndex`, or from the active parent for a semantic that flows from parent to child, and
// this node's output). Null when the queue already holds it for the node (the dependent
// parameter is then linked to it) or when there is no source.
Task* queuePassThroughOnChildIndex(u16 childIndex, NodeDef* node, TaskQueue* queue, Network* net,
                                   TaskParameter* dependentParam);
// The same with the child named by ID, its anim set the dependent parameter's.
Task* queuePassThroughOnChildNodeID(NodeID sourceNode, NodeDef* node, TaskQueue* queue, Network* net,
                                    TaskParameter* dependentParam);

}  // namespace KR
