#pragma once
// The animation playback node: its queuing functions reach the source's format through the
// registry, so the node does not depend on the format. The helpers below lay out the tasks the
// per-format queuing functions create, so every format queues the same parameters.
#include "kinet/krNetwork.h"

namespace KR {

struct AttribDataSourceAnim;

enum class AnimSourceTaskKind : u8 {
  Transforms,                    // sample transforms
  TrajectoryDelta,               // update delta trajectory
  TrajectoryDeltaAndTransforms,  // update delta trajectory and transforms (combined buffer)
};

// The node definition's ATTRIB_SEMANTIC_SOURCE_ANIM attribute for the anim set the node was last
// updated in; null without one.
AttribDataSourceAnim* nodeAnimSyncEventsGetSource(const NodeDef* node, const Network* net);

// Queues a format's task for the node with `numParams` parameters, flags external 0, flagB 1,
// flagC 0, no pass-through copy. Transforms: 0 input ATTRIB_SEMANTIC_ANIM_SAMPLE_POS of the node
// (current frame, any anim set), 1 input the node definition's ATTRIB_SEMANTIC_SOURCE_ANIM (the
// node's anim set, valid forever), then with `withRig` the network node's ATTRIB_SEMANTIC_RIG,
// and last the output ATTRIB_SEMANTIC_TRANSFORM_BUFFER (current frame, the node's anim set).
// The trajectory kinds put their output first (ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, or
// ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER for the combined one), then the source, the
// sample position, the node's ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, and the rig with `withRig`.
// Parameters beyond those stay empty for the task's owner to define.
Task* nodeAnimSyncEventsQueueSourceTask(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param,
                                        u32 taskID, u32 numParams, AnimSourceTaskKind kind, bool withRig);

}  // namespace KR
