#pragma once
// nodeFeatherBlend2 and nodeFeatherBlend2SyncEvents: two children blended channel by channel.
// The overall weight is fixed at 1 (both children stay blend sources every frame); the per-channel
// alphas of the definition's ATTRIB_SEMANTIC_BONE_WEIGHTS (ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_
// ALPHAS, one float per rig channel, for the node's anim set) decide how much of source 1 each
// channel takes. Registered functions are declared with the registrations.
#include "kinet/nodes/krBlendShare.h"

namespace KR {

// The feathered task: output, source 0, source 1, the node's blend weights from its bin, the
// channel alphas from the definition; queue flags (0, 1, 0, 0).
Task* queueFeatherBlend2Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                             AttribDataSemantic semantic, u16 attribType, NodeID source0, NodeID source1);

}  // namespace KR
