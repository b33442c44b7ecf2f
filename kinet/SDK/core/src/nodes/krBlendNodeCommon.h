#pragma once
// Pieces the blend node families' sources share: active children, the pass-through of a single
// blend source, child updates, the generating-node search and the event-space inputs.
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRegistrations.h"
#include "kinet/krTaskQueue.h"
#include "kinet/nodes/krBlendShare.h"
#include "kinet/nodes/krNodeShare.h"

namespace KR::blendnode {

// Queue flag B of every blend, event and mirror task (queue flags (0, 1, x, 0)).
constexpr u8 kQueueFlagB = 1;

// Event and time tasks the blend families queue.
constexpr u32 kTaskCombine2x2SampledEventsBuffers = 34;
constexpr u32 kTaskCombine2x2SampledEventsBuffersAndSampleDurationEvents = 35;
constexpr u32 kTaskBlend2x2DurationEventTrackSets = 36;
constexpr u32 kTaskBlend2x2SyncEventTracks = 37;
constexpr u32 kTaskCombineAllSampledEventsBuffers = 48;
constexpr u32 kTaskCombineAllSampledEventsBuffersAndSampleDurationEvents = 49;
constexpr u32 kTaskBlendAllDurationEventTrackSets = 54;
constexpr u32 kTaskBlendAllSyncEventTracks = 55;
constexpr u32 kTaskCombine2SampledEventsBuffers = 90;
constexpr u32 kTaskCombine2SampledEventsBuffersAndSampleDurationEvents = 91;
constexpr u32 kTaskBlend2DurationEventTrackSets = 92;
constexpr u32 kTaskBlend2SyncEventsUpdateTimeViaTimePos = 133;
constexpr u32 kTaskBlend2SyncEventsUpdateTimeViaSyncEventPos = 134;
constexpr u32 kTaskBlend2SyncEventTracks = 135;

inline NodeID activeChild(const NodeConnections* c, u16 i) {
  return c && i < c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[i] : INVALID_NODE_ID;
}

// Makes the definition's first `n` children the active list (the Blend2 families keep both).
inline void setActiveChildren(NodeConnections* c, const NodeDef* node, u16 n) {
  if (!c) return;
  u16 k = 0;
  for (u16 i = 0; i < n && i < node->getNumChildNodes() && k < c->m_maxNumActiveChildNodes; ++i)
    c->m_activeChildNodeIDs[k++] = node->getChildNodeID(i);
  c->m_numActiveChildNodes = k;
}

// Every active child, in the node's bin anim set.
inline void updateActiveChildren(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  if (!c) return;
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i)
    if (c->m_activeChildNodeIDs[i] != INVALID_NODE_ID) net->updateNodeInstanceConnections(c->m_activeChildNodeIDs[i], set);
}

// The single blend source passed through (the first active child when none was chosen).
inline Task* passSingleSource(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  const NodeID source = c && c->m_numBlendSources ? c->m_blendSourceNodeIDs[0] : activeChild(c, 0);
  return queuePassThroughOnChildNodeID(source, node, queue, net, dep);
}

// The generating-node search of the blend nodes: the node itself for `own` semantics; through
// the pass-through child for a semantic the node passes through; else 0xFFFF.
template <size_t N>
NodeID findGenerating(NodeID asking, bool fromParent, AttribDataSemantic semantic, NodeDef* node, Network* net,
                      const AttribDataSemantic (&own)[N]) {
  const NodeID id = node->getNodeID();
  for (AttribDataSemantic s : own)
    if (s == semantic) return id;
  const QueueAttrTaskFn q = node->getTaskQueueingFn(semantic);
  if (q != &queuePassThroughChild0 && q != &queuePassThroughChild1) return INVALID_NODE_ID;
  const NodeConnections* c = net->getNodeConnections(id);
  const NodeID child = activeChild(c, node->getPassThroughChildIndex());
  const NetworkDef* def = net->getNetworkDef();
  if (fromParent) {
    NodeDef* childDef = def->getNodeDef(child);
    const FindGeneratingNodeForSemanticFn f = childDef ? childDef->getFindGeneratingNodeForSemanticFn() : nullptr;
    return f ? f(id, fromParent, semantic, childDef, net) : INVALID_NODE_ID;
  }
  if (asking != child) return INVALID_NODE_ID;
  NodeDef* parentDef = def->getNodeDef(c->m_activeParentNodeID);
  const FindGeneratingNodeForSemanticFn f = parentDef ? parentDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  return f ? f(id, false, semantic, parentDef, net) : INVALID_NODE_ID;
}

// Whether the node's parent gives only update time (the time-based event tasks are queued).
inline bool parentGivesUpdateTime(NodeID node, Network* net) {
  return nodeShareFindParentGeneratingNode(node, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, net) == INVALID_NODE_ID;
}

inline NodeID activeParent(NodeID node, const Network* net) {
  const NodeConnections* c = net->getNodeConnections(node);
  return c ? c->m_activeParentNodeID : INVALID_NODE_ID;
}

// Definition data of the node (anim set 0, valid forever).
inline void defInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  Task::initDefInputParam(net, task, index, semantic, type, task->m_owningNodeID, 0);
}

// An input from one of the node's own attributes of this frame (its sync track, duration set,
// fraction position), target 0xFFFF, any anim set.
inline void ownInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  nodeShareInitInput(net, task, index, semantic, type, task->m_owningNodeID, INVALID_NODE_ID, ANIMATION_SET_ANY);
}

// An input from another node (a child), target 0xFFFF, any anim set.
inline void childInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID child) {
  nodeShareInitInput(net, task, index, semantic, type, child, INVALID_NODE_ID, ANIMATION_SET_ANY);
}

}  // namespace KR::blendnode
