#pragma once
// Blends of more than two children: nodeBlendN, nodeBlend2x2, nodeBlendNxM and nodeBlendAll.
// Their registered functions are declared with the registrations.
//
// Definition data read, per anim set: ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, for BlendN a float
// array of weights (one more than the children makes the list wrap), for Blend2x2 a float array
// of the x pair then the y pair, for BlendNxM the ATTRIB_TYPE_BLEND_NXM_DEF grid; and
// ATTRIB_SEMANTIC_BLEND_FLAGS (always-blend). Indices that the weights give are kept inside the
// node's children: at most the child count of weights is used (+1 when wrapping), fewer than two
// keep child 0 alone at weight 0, and a grid cell at or beyond the children selects the last
// child. BlendAll keeps one weight per child in its own bin (ATTRIB_SEMANTIC_CP_FLOAT, a float
// array): the non-zero inputs over their sum in active-list order, or, when no input is non-zero
// or they sum to 0 or NaN, every child at 1 / (child count).
#include "kinet/nodes/krBlendShare.h"

namespace KR {

// The BlendAll task over the node's active children (count + 2 parameters: output, the
// children's inputs, the float-array weights from the bin), queue flags (0, 1, flagC, 0); a
// single active child is passed through.
Task* queueBlendAllTask(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                        AttribDataSemantic semantic, u16 type, u8 flagC);

}  // namespace KR
