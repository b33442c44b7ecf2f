// The two-source blends: nodeBlend2, nodeBlend2Additive, nodeSubtractiveBlend and the
// update-connections of their sync-event variants. The weight control parameter becomes the
// blend weight, the selection keeps one or two children as blend sources, and each transform or
// trajectory queuing function queues one blend task of its attitude, position and trajectory
// modes (or passes the single source through).
#include "kinet/nodes/krNodeBlend2.h"

#include <algorithm>

#include "krBlendNodeCommon.h"

namespace KR {

using namespace blendnode;

namespace {

// Chooses the selection helper blend2Update calls once a second child exists; weights and child
// updates are handled alike for both.
enum class Selection { Blend, Additive };

// Weight of input 0 between the definition's child weights (0 and 1 without them).
f32 blend2Weight(NodeDef* node, Network* net, AnimSetIndex set) {
  // The count decides whether w may be read: fewer than two weights means the range 0 to 1, and w
  // is not touched. With weights 10 and 20, input 0 is measured between 10 and 20 instead.
  u32 n = 0;
  const f32* w = nodeChildWeights(node, set, &n);
  const f32 x = nodeInputFloat(node, net, 0);
  return n >= 2 ? calculateBlend2Weight(x, w[0], w[1]) : calculateBlend2Weight(x, 0.0f, 1.0f);
}

// Input 1 clamped to [0, 1] when the node has it, else `fallback`.
f32 eventWeightFromInput1(NodeDef* node, Network* net, f32 fallback) {
  // The connection count is tested first because connection 1 may only be looked up when the node
  // has two. A connection that exists but names no source node also takes the fallback.
  if (node->getNumInputCPConnections() < 2 || node->getInputCPConnection(1).m_sourceNodeID == INVALID_NODE_ID)
    return fallback;
  return std::clamp(nodeInputFloat(node, net, 1), 0.0f, 1.0f);
}

// Shared update of the four Blend2 variants. It computes the weights, fills the active child list,
// picks the blend sources from it and only then updates the children. The queuing functions later
// read the source list and the active list left here, so they depend on this having run for the
// node.
NodeID blend2Update(NodeDef* node, Network* net, Selection selection, bool syncEvents) {
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeightsAttrib(node, net);
  const f32 w = blend2Weight(node, net, set);
  // The event weight can differ from the blend weight only in the sync-event variants: with input
  // 0 giving 0.3 and input 1 at 1.5, transforms use 0.3 and events use 1.0. Without a connected
  // input 1 both are 0.3.
  const f32 eventWeight = syncEvents ? eventWeightFromInput1(node, net, w) : w;
  setBlendEventWeights(weights, 1, &eventWeight);
  // Has to come before the two activeChild reads below, which take their IDs from the list filled
  // here.
  setActiveChildren(c, node, 2);
  const NodeID s0 = activeChild(c, 0), s1 = activeChild(c, 1);
  // The same child is given for both sources, with weight 0 and always-blend off, so a missing
  // second child is never named as a source. This test comes before the additive one, so it covers
  // both selections.
  if (s1 == INVALID_NODE_ID)  // a definition with one child: it is the only source
    selectBlend2Sources(c, weights, false, 0.0f, s0, s0);
  else if (selection == Selection::Additive)
    selectBlend2AdditiveSources(c, weights, w, s0, s1);
  else
    selectBlend2Sources(c, weights, nodeAlwaysBlend(node, set), w, s0, s1);
  // Only the variants without sync events hand the initial playback position on, and they do so
  // before the children are updated.
  if (!syncEvents) passPlaybackPosInitToChildren(node, net);
  updateActiveChildren(node, net);
  return id;
}

// Shared update of both subtractive variants. No control parameter is read for a weight: the
// transform weight and the event weight are fixed at 1, and no selection helper may drop a child,
// so the blend sources are simply the first two active children.
NodeID subtractiveUpdate(NodeDef* node, Network* net, bool syncEvents) {
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeightsAttrib(node, net);
  const f32 one = 1.0f;
  // The attribute can be missing, in which case the update goes on without storing a transform
  // weight.
  if (weights) {
    weights->m_trajectoryAndTransformsWeights[0] = one;
    weights->m_trajectoryAndTransformsNumWeights = 1;
  }
  setBlendEventWeights(weights, 1, &one);
  if (syncEvents) {
    NodeID children[2];
    u16 n = 0;
    // Collects at most two child IDs. The second bound keeps a definition with one child from
    // reading past its child list; n then tells the call below how many entries of children are
    // filled.
    for (u16 i = 0; i < 2 && i < node->getNumChildNodes(); ++i) children[n++] = node->getChildNodeID(i);
    net->deleteUnusedChildConnections(id, n, children);
  } else {
    setActiveChildren(c, node, 2);
  }
  if (c) {
    // Copied from the active list, so this has to follow the branch above that settles that list.
    // The cap of 2 keeps the source list in the form of a two-source blend; a single active child
    // leaves one source.
    c->m_numBlendSources = c->m_numActiveChildNodes < 2 ? c->m_numActiveChildNodes : 2;
    for (u16 i = 0; i < c->m_numBlendSources; ++i) c->m_blendSourceNodeIDs[i] = c->m_activeChildNodeIDs[i];
  }
  if (!syncEvents) passPlaybackPosInitToChildren(node, net);
  updateActiveChildren(node, net);
  return id;
}

// The blend task of two sources, or the single source passed through.
Task* blend2OrPass(u32 taskID, AttribDataSemantic semantic, u16 type, NodeDef* node, TaskQueue* queue, Network* net,
                   TaskParameter* dep) {
  // The number of sources left by the last update picks the path. Two sources queue the blend task
  // in list order; any other number, or a node without connections, goes to passSingleSource, so a
  // blend the selection reduced to one child costs no blend task.
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c || c->m_numBlendSources != 2) return passSingleSource(node, queue, net, dep);
  return queueBlend2Task(node, queue, net, dep, taskID, semantic, type, c->m_blendSourceNodeIDs[0],
                         c->m_blendSourceNodeIDs[1]);
}

// The subtractive blend always blends its two active children.
Task* subtractive(u32 taskID, AttribDataSemantic semantic, u16 type, NodeDef* node, TaskQueue* queue, Network* net,
                  TaskParameter* dep) {
  // Reads the active children and not the blend-source list that blend2OrPass uses. Order matters
  // here, since subtraction is not symmetric: active child 0 is the first operand and child 1 the
  // second.
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c || c->m_numActiveChildNodes < 2) return passSingleSource(node, queue, net, dep);
  return queueBlend2Task(node, queue, net, dep, taskID, semantic, type, c->m_activeChildNodeIDs[0],
                         c->m_activeChildNodeIDs[1]);
}

constexpr AttribDataSemantic kTransforms = ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
constexpr AttribDataSemantic kDelta = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM;
constexpr AttribDataSemantic kDeltaAndTransforms = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER;
// Goes with both kTransforms and kDeltaAndTransforms in the queuing table below; kDelta alone uses
// kDeltaType. Semantic and type have to be changed as a pair.
constexpr u16 kBufferType = ATTRIB_TYPE_TRANSFORM_BUFFER;
constexpr u16 kDeltaType = ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM;

}  // namespace

// --- update connections ---

NodeID nodeBlend2UpdateConnections(NodeDef* node, Network* net) {
  return blend2Update(node, net, Selection::Blend, false);
}
NodeID nodeBlend2AdditiveUpdateConnections(NodeDef* node, Network* net) {
  return blend2Update(node, net, Selection::Additive, false);
}
NodeID nodeBlend2SyncEventsUpdateConnections(NodeDef* node, Network* net) {
  // True enables the separate event weight from input 1 and leaves out passing the initial
  // playback position.
  return blend2Update(node, net, Selection::Blend, true);
}
NodeID nodeBlend2SyncEventsAdditiveUpdateConnections(NodeDef* node, Network* net) {
  return blend2Update(node, net, Selection::Additive, true);
}
NodeID nodeSubtractiveBlendUpdateConnections(NodeDef* node, Network* net) { return subtractiveUpdate(node, net, false); }
NodeID nodeSubtractiveBlendSyncEventsUpdateConnections(NodeDef* node, Network* net) {
  return subtractiveUpdate(node, net, true);
}

// --- queuing ---

#define KR_BLEND2_QUEUE(name, fn, task, semantic, type)                          \
  Task* name(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) { \
    return fn(task, semantic, type, node, queue, net, dep);                       \
  }

// Within one semantic the wrappers of a helper differ only in the task ID, so the ID alone carries
// the attitude, position and trajectory modes of the name. The IDs missing from the blend2OrPass
// rows (28, 99, 100, 105, 110) are those of the subtractive rows. IDs 27, 97, 98, 104 and 109 are
// also queued by the Blend2x2 functions when two sources remain, so renumbering them affects both
// nodes.
KR_BLEND2_QUEUE(nodeBlend2QueueBlend2TransformBuffsAddAttAddPos, blend2OrPass, 24, kTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueBlend2TransformBuffsAddAttInterpPos, blend2OrPass, 25, kTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueBlend2TransformBuffsInterpAttAddPos, blend2OrPass, 26, kTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos, blend2OrPass, 27, kTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaTransformAddAttAddPos, blend2OrPass, 93, kDelta, kDeltaType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaTransformAddAttInterpPos, blend2OrPass, 94, kDelta, kDeltaType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaTransformAddAttSlerpPos, blend2OrPass, 95, kDelta, kDeltaType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaTransformInterpAttAddPos, blend2OrPass, 96, kDelta, kDeltaType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaTransformInterpAttInterpPos, blend2OrPass, 97, kDelta, kDeltaType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaTransformInterpAttSlerpPos, blend2OrPass, 98, kDelta, kDeltaType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosSlerpTraj, blend2OrPass, 101,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosSlerpTraj, blend2OrPass, 102,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosSlerpTraj, blend2OrPass, 103,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosSlerpTraj, blend2OrPass, 104,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosInterpTraj, blend2OrPass, 106,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosInterpTraj, blend2OrPass, 107,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosInterpTraj, blend2OrPass, 108,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosInterpTraj, blend2OrPass, 109,
                kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeSubtractiveBlendQueueTransformBuffsSubtractAttSubtractPos, subtractive, 28, kTransforms,
                kBufferType)
KR_BLEND2_QUEUE(nodeSubtractiveBlendQueueTrajectoryDeltaTransformSubtractAttSubtractPos, subtractive, 99, kDelta,
                kDeltaType)
KR_BLEND2_QUEUE(nodeSubtractiveBlendQueueTrajectoryDeltaTransformSubtractAttSlerpPos, subtractive, 100, kDelta,
                kDeltaType)
KR_BLEND2_QUEUE(nodeSubtractiveBlendQueueTrajectoryDeltaAndTransformsSubtractAttSubtractPosSlerpTraj, subtractive,
                105, kDeltaAndTransforms, kBufferType)
KR_BLEND2_QUEUE(nodeSubtractiveBlendQueueTrajectoryDeltaAndTransformsSubtractAttSubtractPosInterpTraj, subtractive,
                110, kDeltaAndTransforms, kBufferType)
#undef KR_BLEND2_QUEUE

// The events of both active children are combined whatever the transform selection kept.
Task* nodeBlend2QueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // Tests the active count, not m_numBlendSources: when the selection keeps one transform source,
  // two children can still be active and both must deliver their events. Only a node with fewer
  // than two active children passes through.
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c || c->m_numActiveChildNodes < 2) return passSingleSource(node, queue, net, dep);
  return queueBlend2Task(node, queue, net, dep, kTaskCombine2SampledEventsBuffers, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER,
                         ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, c->m_activeChildNodeIDs[0], c->m_activeChildNodeIDs[1]);
}

// --- generating nodes ---

NodeID nodeBlend2FindGeneratingNodeForSemantic(NodeID asking, bool fromParent, AttribDataSemantic semantic,
                                               NodeDef* node, Network* net) {
  // The semantics this node offers as its own when another node searches for a producer;
  // findGenerating receives the list with the question. A semantic that gains a queuing function
  // here also needs an entry.
  static constexpr AttribDataSemantic kOwn[] = {ATTRIB_SEMANTIC_TIME_POS, kTransforms, kDelta, kDeltaAndTransforms,
                                                ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER};
  return findGenerating(asking, fromParent, semantic, node, net, kOwn);
}

NodeID nodeBlend2SyncEventsFindGeneratingNodeForSemantic(NodeID asking, bool fromParent, AttribDataSemantic semantic,
                                                         NodeDef* node, Network* net) {
  // Extends the list of the plain variant by the sync-event position, the fraction position and
  // the sync-event track.
  static constexpr AttribDataSemantic kOwn[] = {
      ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_SEMANTIC_TIME_POS,   ATTRIB_SEMANTIC_FRACTION_POS,
      kTransforms,                           kDelta,                     kDeltaAndTransforms,
      ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,      ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER};
  return findGenerating(asking, fromParent, semantic, node, net, kOwn);
}

}  // namespace KR
