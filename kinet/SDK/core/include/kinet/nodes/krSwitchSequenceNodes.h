#pragma once
// Switch, sequence, play-speed and scale-to-duration nodes (registered by name,
// krRegistrations.h), the switch's choice free of the network, and the evaluation of one chosen
// child on its own.
//
// Switch definition (ATTRIB_TYPE_SWITCH_DEF, the node's ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF):
// u32 evaluation mode at 16 (0 on activation only, 2 also at the end of each cycle of the
// active child, other values every update), u32 input-selection method at 20 (0 nearest, 1
// floor, 2 ceiling). Its weights are the node's ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS float array,
// sorted ascending or descending; a table whose length differs from the child count wraps: its
// last entry selects child 0.
#include "kinet/krTypes.h"

namespace KR {

enum SwitchMethod : u32 { SWITCH_NEAREST = 0, SWITCH_FLOOR = 1, SWITCH_CEILING = 2 };

// The child a switch selects for input `value` over `count` weights with `numChildren`
// children. Only as many weights as the children can use are read (one more when the table
// wraps); fewer than two keep child 0. The result is always below numChildren (0 without
// children).
u16 switchChooseChild(const f32* weights, u32 count, u16 numChildren, u32 method, f32 value);

// Evaluates child `childIndex` of `node` alone at `frame` through the network's current task
// queue: the frame becomes the network's and the node's, the child becomes the node's only
// active child and its connections are updated, its transform buffer is kept for one frame and
// task 173 is queued over it, and the dispatcher runs until the queue completes. True when it
// completed: the child's bin then holds its transform buffer of that frame. Otherwise the kept
// buffer is let go.
bool evaluateSingleChild(Network* net, NodeID node, u16 childIndex, u32 frame);

}  // namespace KR
