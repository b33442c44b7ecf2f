#pragma once
// Parameter helpers of the queuing functions of the small nodes, on top of the task's binders
// (krTask.h): the node's anim set and children, and inputs that are bound only when the
// attribute is already in a bin (flags 6): nothing is queued to produce them.
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krTask.h"
#include "kinet/krTaskQueue.h"

namespace KR::nodequeue {

constexpr u32 kFlagsMustExist = TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR;  // 6

inline AnimSetIndex animSetOf(const Network* net, NodeID node) {
  const NodeBin* bin = net->getNodeBin(node);
  return bin ? bin->m_lastUpdateAnimSetIdx : ANIMATION_SET_ANY;
}

// The node's active child `i`, or its definition's child `i` while none is active.
inline NodeID childOf(const NodeDef* def, const Network* net, u16 i = 0) {
  const NodeConnections* c = net->getNodeConnections(def->getNodeID());
  if (c && i < c->m_numActiveChildNodes && c->m_activeChildNodeIDs[i] != INVALID_NODE_ID)
    return c->m_activeChildNodeIDs[i];
  return i < def->getNumChildNodes() ? def->getChildNodeID(i) : INVALID_NODE_ID;
}

// Parameter `index` as an input that is bound only when the owner's bin already holds the
// attribute; otherwise it stays empty.
inline void initExistingInputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type,
                                   NodeID owner, NodeID target, u32 validFrame, AnimSetIndex animSet,
                                   u32 flags = kFlagsMustExist) {
  if (!task || index >= task->m_numParams) return;
  TaskParameter& p = task->params()[index];
  p.m_attribAddress = {owner, target, semantic, animSet, validFrame};
  p.m_taskParamFlags = flags;
  p.m_lifespan = 0;
  p.m_attribType = type;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
  if (const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(owner), semantic, target, validFrame, animSet))
    p.m_attribDataHandle = e->m_attribDataHandle;
}

// The rig of the network node for an anim set (definition data).
inline void initRigParam(Network* net, Task* task, u32 index, AnimSetIndex animSet) {
  Task::initDefInputParam(net, task, index, ATTRIB_SEMANTIC_RIG, ATTRIB_TYPE_RIG, 0,
                          animSet == ANIMATION_SET_ANY ? 0 : animSet);
}

// An input from another node for the current frame, produced on demand.
inline void initFrameInputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID owner,
                                NodeID target = INVALID_NODE_ID) {
  Task::initInputParam(net, task, index, semantic, type, owner, target, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(),
                       animSetOf(net, owner));
}

// The task node's output of the current frame in its anim set, any target.
inline void initFrameOutputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  Task::initOutputParam(net, task, index, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(),
                        animSetOf(net, task->m_owningNodeID));
}

}  // namespace KR::nodequeue
