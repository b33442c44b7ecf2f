#include "kinet/nodes/krNodeShare.h"

#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krTaskQueue.h"

namespace KR {

namespace {

constexpr u32 kSenseChildToParent = 2;

AnimSetIndex binAnimSet(const Network* net, NodeID node) {
  const NodeBin* bin = net->getNodeBin(node);
  return bin ? bin->m_lastUpdateAnimSetIdx : ANIMATION_SET_ANY;
}

// The pass-through task with its input from `source` and this node's output.
Task* queuePassThrough(NodeID source, AnimSetIndex inputAnimSet, NodeDef* node, TaskQueue* queue, Network* net,
                       TaskParameter* dep) {
  if (!dep || source == INVALID_NODE_ID) return nullptr;
  const NodeID id = node->getNodeID();
  const AttribDataSemantic semantic = dep->m_attribAddress.m_semantic;
  const u32 taskID = Manager::getInstance().getPassThroughTaskID(semantic);
  Task* task = queue->queueTask(taskID, id, 2, dep, false, 1, 0, true);
  if (!task) return nullptr;
  Task::initInputParam(net, task, 0, semantic, dep->m_attribType, source, id, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), inputAnimSet);
  Task::initOutputParam(net, task, 1, semantic, dep->m_attribType, INVALID_NODE_ID, net->getCurrentFrameNo(),
                        binAnimSet(net, id));
  return task;
}

// The node a pass-through of the dependent parameter's semantic reads from.
NodeID passThroughSource(const NodeConnections* c, u16 childIndex, AttribDataSemantic semantic) {
  if (!c) return INVALID_NODE_ID;
  if (Manager::getInstance().getAttribSemanticSense(semantic) == kSenseChildToParent)
    return childIndex < c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[childIndex] : INVALID_NODE_ID;
  return c->m_activeParentNodeID;
}

void updateInput(NodeDef* node, Network* net, u16 i, bool optional) {
  if (i >= node->getNumInputCPConnections()) return;
  const CPConnection& cp = node->getInputCPConnection(i);
  if (optional && cp.m_sourceNodeID == INVALID_NODE_ID) return;
  net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex);
}

// Inputs [0, required) must be there; the rest are updated when connected.
void updateInputs(NodeDef* node, Network* net, u16 required, bool others) {
  for (u16 i = 0; i < node->getNumInputCPConnections(); ++i) {
    if (i < required)
      updateInput(node, net, i, false);
    else if (others)
      updateInput(node, net, i, true);
  }
}

void updateActiveChildren(NodeDef* node, Network* net, u16 max) {
  const NodeID id = node->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  if (!c) return;
  const AnimSetIndex set = binAnimSet(net, id);
  const u16 n = c->m_numActiveChildNodes < max ? c->m_numActiveChildNodes : max;
  for (u16 i = 0; i < n; ++i)
    if (c->m_activeChildNodeIDs[i] != INVALID_NODE_ID) net->updateNodeInstanceConnections(c->m_activeChildNodeIDs[i], set);
}

constexpr u16 kAll = 0xFFFF;

}  // namespace

Task* queuePassThroughOnChildIndex(u16 childIndex, NodeDef* node, TaskQueue* queue, Network* net,
                                   TaskParameter* dep) {
  if (!dep) return nullptr;
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  const NodeID source = passThroughSource(c, childIndex, dep->m_attribAddress.m_semantic);
  const AnimSetIndex set =
      dep->m_attribAddress.m_animSetIndex < ANIMATION_SET_ANY ? binAnimSet(net, source) : ANIMATION_SET_ANY;
  return queuePassThrough(source, set, node, queue, net, dep);
}

Task* queuePassThroughOnChildNodeID(NodeID sourceNode, NodeDef* node, TaskQueue* queue, Network* net,
                                    TaskParameter* dep) {
  if (!dep) return nullptr;
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  const bool fromChild =
      Manager::getInstance().getAttribSemanticSense(dep->m_attribAddress.m_semantic) == kSenseChildToParent;
  const NodeID source = fromChild ? sourceNode : (c ? c->m_activeParentNodeID : INVALID_NODE_ID);
  return queuePassThrough(source, dep->m_attribAddress.m_animSetIndex, node, queue, net, dep);
}

// --- registered functions ---

Task* queuePassThroughChild0(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queuePassThroughOnChildIndex(0, node, queue, net, dep);
}
Task* queuePassThroughChild1(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queuePassThroughOnChildIndex(1, node, queue, net, dep);
}

NodeID nodeShareUpdateConnectionsNULL(NodeDef* node, Network*) { return node->getNodeID(); }
NodeID nodeShareUpdateConnectionsChildren(NodeDef* node, Network* net) {
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildrenInputCPs(NodeDef* node, Network* net) {
  updateInputs(node, net, kAll, false);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildrenOptionalInputCPs(NodeDef* node, Network* net) {
  updateInputs(node, net, 0, true);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildren1CompulsoryManyOptionalInputCPs(NodeDef* node, Network* net) {
  updateInputs(node, net, 1, true);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildren2CompulsoryManyOptionalInputCPs(NodeDef* node, Network* net) {
  updateInputs(node, net, 2, true);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnections1Child1InputCP(NodeDef* node, Network* net) {
  updateInput(node, net, 0, false);
  updateActiveChildren(node, net, 1);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnections1Child1OptionalInputCP(NodeDef* node, Network* net) {
  updateInput(node, net, 0, true);
  updateActiveChildren(node, net, 1);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnections1Child2OptionalInputCP(NodeDef* node, Network* net) {
  updateInput(node, net, 0, true);
  updateInput(node, net, 1, true);
  updateActiveChildren(node, net, 1);
  return node->getNodeID();
}

void nodeShareDeleteInstanceNULL(const NodeDef*, Network*, u16) {}
void nodeShareDeleteInstanceNoChildren(const NodeDef* node, Network* net, u16) { net->cleanNodeData(node->getNodeID()); }
void nodeShareDeleteInstanceWithChildren(const NodeDef* node, Network* net, u16 fromParent) {
  const NetworkDef* def = net->getNetworkDef();
  for (u16 i = 0; i < node->getNumChildNodes(); ++i) {
    const NodeID child = node->getChildNodeID(i);
    if (child == INVALID_NODE_ID) continue;
    const NodeDef* childDef = def->getNodeDef(child);
    if (!childDef) continue;
    if (!(childDef->getNodeFlags() & NodeDef::NODE_FLAG_KEEP_INSTANCE))
      NodeDef::deleteNodeInstance(childDef, net, fromParent);
    if (NodeConnections* c = net->getNodeConnections(child)) c->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
  }
  net->cleanNodeData(node->getNodeID());
}

void nodeShareInitInstanceInvalidateAllChildren(NodeDef* node, Network* net) {
  NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c) return;
  for (u16 i = 0; i < c->m_maxNumActiveChildNodes; ++i) c->m_activeChildNodeIDs[i] = INVALID_NODE_ID;
  c->m_numActiveChildNodes = 0;
}

}  // namespace KR
