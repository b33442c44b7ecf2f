/*
 * Updates a node that blends its two children with per-channel alphas, and queues its transform,
 * trajectory-delta and combined blends. The update step sets the event weight, activates both
 * children and selects the blend sources. The queue functions, stamped out by a macro, then look
 * at those sources: with exactly two they queue a feather-blend task, otherwise they pass the
 * single source through. The update therefore has to run before anything is queued for the frame.
 */
#include "kinet/nodes/krNodeFeatherBlend2.h"

#include <algorithm>

#include "krBlendNodeCommon.h"

namespace KR {

using namespace blendnode;

namespace {

// Shared by both update functions. The blend weight is fixed at 1.0, so the children's shares come
// from the channel alphas, and only the event weight can vary.
NodeID featherUpdate(NodeDef* node, Network* net, bool syncEvents) {
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeightsAttrib(node, net);
  // Stays at 1 unless this is the sync-event variant and its first control input is connected. The
  // count is tested before connection 0 is read, since a node may have no such inputs.
  f32 eventWeight = 1.0f;
  if (syncEvents && node->getNumInputCPConnections() > 0 &&
      node->getInputCPConnection(0).m_sourceNodeID != INVALID_NODE_ID)
    eventWeight = std::clamp(nodeInputFloat(node, net, 0), 0.0f, 1.0f);
  setBlendEventWeights(weights, 1, &eventWeight);
  // Has to precede the source selection, which takes its two candidates from the active-child
  // list.
  setActiveChildren(c, node, 2);
  selectBlend2AdditiveSources(c, weights, 1.0f, activeChild(c, 0), activeChild(c, 1));
  // The sync-event variant leaves this out: the initial position is not handed straight to its
  // children.
  if (!syncEvents) passPlaybackPosInitToChildren(node, net);
  updateActiveChildren(node, net);
  return id;
}

// The common body of all the macro-made queue functions. Any source count but two, or no
// connections at all, goes to the pass-through, so the feather task always has two inputs.
Task* featherOrPass(u32 taskID, AttribDataSemantic semantic, u16 type, NodeDef* node, TaskQueue* queue, Network* net,
                    TaskParameter* dep) {
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c || c->m_numBlendSources != 2) return passSingleSource(node, queue, net, dep);
  return queueFeatherBlend2Task(node, queue, net, dep, taskID, semantic, type, c->m_blendSourceNodeIDs[0],
                                c->m_blendSourceNodeIDs[1]);
}

// The combined delta-and-transforms data has its own semantic but shares the buffer type with
// plain transforms; only the lone delta has a separate type.
constexpr AttribDataSemantic kTransforms = ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
constexpr AttribDataSemantic kDelta = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM;
constexpr AttribDataSemantic kDeltaAndTransforms = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER;
constexpr u16 kBufferType = ATTRIB_TYPE_TRANSFORM_BUFFER;
constexpr u16 kDeltaType = ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM;

}  // namespace

// Queues a five-slot task whose output and two sources share one semantic, type and animation set.
// The order of source0 and source1 matters, as they go to slots 1 and 2. Returns null without a
// dependency parameter or when the queue gives no task.
Task* queueFeatherBlend2Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                             AttribDataSemantic semantic, u16 attribType, NodeID source0, NodeID source1) {
  if (!dep) return nullptr;
  const NodeID id = node->getNodeID();
  Task* task = queue->queueTask(taskID, id, 5, dep, false, kQueueFlagB, 0, false);
  if (!task) return nullptr;
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  nodeShareInitOutput(net, task, 0, semantic, attribType, set);
  nodeShareInitInput(net, task, 1, semantic, attribType, source0, INVALID_NODE_ID, set);
  nodeShareInitInput(net, task, 2, semantic, attribType, source1, INVALID_NODE_ID, set);
  nodeShareInitNodeBinInput(net, task, 3, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  // The alphas are definition data of this node, looked up for a concrete animation set, so "any"
  // is replaced by set 0.
  Task::initDefInputParam(net, task, 4, ATTRIB_SEMANTIC_BONE_WEIGHTS, ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS, id,
                          set == ANIMATION_SET_ANY ? 0 : set);
  return task;
}

NodeID nodeFeatherBlend2UpdateConnectionsFixBlendWeight(NodeDef* node, Network* net) {
  return featherUpdate(node, net, false);
}
NodeID nodeFeatherBlend2SyncEventsUpdateConnectionsFixBlendWeight(NodeDef* node, Network* net) {
  return featherUpdate(node, net, true);
}

// Defines one queue function per task id, for use in the node's function tables. The semantic and
// type must suit the task: nodeFeatherBlend2QueueTrajectoryDeltaTransformAddAttAddPos, for
// example, calls featherOrPass with 119, kDelta and kDeltaType.
#define KR_FEATHER_QUEUE(name, task, semantic, type)                              \
  Task* name(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) { \
    return featherOrPass(task, semantic, type, node, queue, net, dep);            \
  }
// Ids 56 to 59 work on transforms, 119 to 124 on the delta alone, and 125 to 132 on both together,
// where the first four are the SlerpTraj forms and the last four the InterpTraj forms.
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsAddAttAddPos, 56, kTransforms, kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsAddAttInterpPos, 57, kTransforms, kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsInterpAttAddPos, 58, kTransforms, kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsInterpAttInterpPos, 59, kTransforms, kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaTransformAddAttAddPos, 119, kDelta, kDeltaType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaTransformAddAttInterpPos, 120, kDelta, kDeltaType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaTransformAddAttSlerpPos, 121, kDelta, kDeltaType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaTransformInterpAttAddPos, 122, kDelta, kDeltaType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaTransformInterpAttInterpPos, 123, kDelta, kDeltaType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaTransformInterpAttSlerpPos, 124, kDelta, kDeltaType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosSlerpTraj, 125, kDeltaAndTransforms,
                 kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosSlerpTraj, 126, kDeltaAndTransforms,
                 kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosSlerpTraj, 127, kDeltaAndTransforms,
                 kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosSlerpTraj, 128,
                 kDeltaAndTransforms, kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosInterpTraj, 129, kDeltaAndTransforms,
                 kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosInterpTraj, 130, kDeltaAndTransforms,
                 kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosInterpTraj, 131, kDeltaAndTransforms,
                 kBufferType)
KR_FEATHER_QUEUE(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosInterpTraj, 132,
                 kDeltaAndTransforms, kBufferType)
#undef KR_FEATHER_QUEUE

}  // namespace KR
