// Functions of the network node (node 0): the character-controller, physics and root tasks, the
// merge of physics and animated rigs, deletion and the generating-node query.
#include "kinet/krNetwork.h"
#include "kinet/krRegistrations.h"

namespace KR {

namespace {

constexpr u32 TASK_UPDATE_CHARACTER_CONTROLLER = 168;
constexpr u32 TASK_UPDATE_PHYSICS = 169;
constexpr u32 TASK_UPDATE_ROOT = 170;
constexpr u32 TASK_MERGE_PHYSICS_RIG = 171;
constexpr NodeID kNetworkNode = 0;

// Inputs of these tasks: any target, the current frame, any anim set.
void input(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID owner) {
  Task::initInputParam(net, task, index, semantic, type, owner, INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}
// The output always takes parameter 0, so the tasks that use this helper number their inputs from
// 1.
void output(Network* net, Task* task, AttribDataSemantic semantic, u16 type) {
  Task::initOutputParam(net, task, 0, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}
// Adds one input per physical node, then one per physics-feed node, from `index` on, and returns
// the first index left free. With two physical nodes and one feed node, a start at 1 fills 1, 2
// and 3 and returns 4.
u32 inputPhysicsNodes(Network* net, Task* task, u32 index) {
  for (u32 i = 0; i < net->getNumPhysicalNodes(); ++i)
    input(net, task, index++, ATTRIB_SEMANTIC_PRE_PHYSICS_TRANSFORMS, ATTRIB_TYPE_TRANSFORM_BUFFER,
          net->getPhysicalNode(i));
  for (u32 i = 0; i < net->getNumPhysicsFeedNodes(); ++i)
    input(net, task, index++, ATTRIB_SEMANTIC_PRE_PHYSICS_TRANSFORMS, ATTRIB_TYPE_TRANSFORM_BUFFER,
          net->getPhysicsFeedNode(i));
  return index;
}
// Must count exactly what inputPhysicsNodes() adds: the tasks size their parameter lists from it
// before filling them.
u32 numPhysicsNodes(const Network* net) { return net->getNumPhysicalNodes() + net->getNumPhysicsFeedNodes(); }

}  // namespace

Task* nodeNetworkQueueUpdateCharacterController(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param) {
  const bool fromPhysics = net->getRootUpdateMode() == 1;
  // One output plus the inputs. Under root update mode 1, two physical nodes and one feed node
  // make 1 + 3 = 4 parameters; in other modes it is 2, the output and the root's trajectory delta.
  const u32 n = 1 + (fromPhysics ? numPhysicsNodes(net) : 1);
  Task* task = queue->queueTask(TASK_UPDATE_CHARACTER_CONTROLLER, node->getNodeID(), n, param, true, 1, 0);
  if (!task) return nullptr;
  output(net, task, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  if (fromPhysics)
    inputPhysicsNodes(net, task, 1);
  else
    input(net, task, 1, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM,
          net->getRootNodeID());
  return task;
}

Task* nodeNetworkQueueUpdatePhysics(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param) {
  const bool fromPhysics = net->getRootUpdateMode() == 1;
  // The fixed two are the output and the controller's flag. The physics nodes' transforms enter
  // through the controller task under mode 1 and through this one otherwise, so the mode tests of
  // both functions must stay in step.
  const u32 n = 2 + (fromPhysics ? 0 : numPhysicsNodes(net));
  Task* task = queue->queueTask(TASK_UPDATE_PHYSICS, node->getNodeID(), n, param, true, 1, 0);
  if (!task) return nullptr;
  output(net, task, ATTRIB_SEMANTIC_PHYSICS_UPDATED, ATTRIB_TYPE_BOOL);
  // This is the flag the character-controller task outputs; it links the tasks in the order
  // controller, physics, root.
  input(net, task, 1, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL, kNetworkNode);
  if (!fromPhysics) inputPhysicsNodes(net, task, 2);
  return task;
}

Task* nodeNetworkQueueUpdateRoot(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param) {
  const bool fromPhysics = net->getRootUpdateMode() == 1;
  Task* task = queue->queueTask(TASK_UPDATE_ROOT, node->getNodeID(), fromPhysics ? 3 : 2, param, true, 1, 0);
  if (!task) return nullptr;
  output(net, task, ATTRIB_SEMANTIC_ROOT_UPDATED, ATTRIB_TYPE_BOOL);
  input(net, task, 1, ATTRIB_SEMANTIC_PHYSICS_UPDATED, ATTRIB_TYPE_BOOL, kNetworkNode);
  // Under mode 1 the controller task reads the physics nodes instead of the trajectory delta, so
  // the delta joins the chain here.
  if (fromPhysics)
    input(net, task, 2, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM,
          net->getRootNodeID());
  return task;
}

Task* nodeNetworkQueueMergePhysicsRigTransformBuffer(NodeDef* node, TaskQueue* queue, Network* net,
                                                     TaskParameter* param) {
  // Sources: every physical node, and each active child of a physics-feed node whose subtree
  // holds no physical node. The physics definitions that say a node is fully physical belong
  // to the node library; until it lands every physical node counts as partly animated.
  NodeID sources[2 * Network::kMaxPhysicsNodes];
  u32 numSources = 0;
  for (u32 i = 0; i < net->getNumPhysicalNodes(); ++i) sources[numSources++] = net->getPhysicalNode(i);
  for (u32 i = 0; i < net->getNumPhysicsFeedNodes() && numSources < 2 * Network::kMaxPhysicsNodes; ++i) {
    const NodeConnections* c = net->getNodeConnections(net->getPhysicsFeedNode(i));
    // A feed node without connections adds nothing, and children that no longer fit in the array
    // are left out.
    for (u16 k = 0; c && k < c->m_numActiveChildNodes && numSources < 2 * Network::kMaxPhysicsNodes; ++k)
      if (!net->isSubtreePhysical(c->m_activeChildNodeIDs[k])) sources[numSources++] = c->m_activeChildNodeIDs[k];
  }
  // Slots 0 and 1 are the rig and the output, then each source takes a pair: three sources make 2
  // + 2 x 3 = 8 parameters, with pairs at 2/3, 4/5 and 6/7.
  Task* task = queue->queueTask(TASK_MERGE_PHYSICS_RIG, node->getNodeID(), 2 + 2 * numSources, param, false, 1, 0);
  if (!task) return nullptr;
  const AnimSetIndex animSet = net->getNodeBin(node->getNodeID())->m_lastUpdateAnimSetIdx;
  Task::initDefInputParam(net, task, 0, ATTRIB_SEMANTIC_RIG, ATTRIB_TYPE_RIG, kNetworkNode, animSet);
  // The output sits in slot 1 here, after the rig, so the output() helper with its fixed slot 0
  // does not fit.
  Task::initOutputParam(net, task, 1, ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER,
                        INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  for (u32 i = 0; i < numSources; ++i) {
    input(net, task, 2 + 2 * i, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, sources[i]);
    input(net, task, 3 + 2 * i, ATTRIB_SEMANTIC_OUTPUT_MASK, ATTRIB_TYPE_BOOL_ARRAY, sources[i]);
  }
  return task;
}

// Deletes the root node's instance first and then cleans this node's own data. Without a root
// definition the first step is skipped, but the cleaning still runs.
void nodeNetworkDeleteInstance(const NodeDef* node, Network* net, u16) {
  const NodeID root = net->getRootNodeID();
  if (const NodeDef* rootDef = net->getNetworkDef()->getNodeDef(root)) {
    NodeDef::deleteNodeInstance(rootDef, net, root);
    // Clears just the active bit and keeps the other flags; the cast brings the complement, an int
    // after promotion, back to the width of the flags.
    net->getNodeConnections(root)->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
  }
  net->cleanNodeData(node->getNodeID());
}


// Answers for the time position itself and hands other semantics down to the root's finder, posing
// as its parent. A request that already came from a parent ends here with INVALID_NODE_ID, as does
// one whose root has no definition or no finder.
NodeID nodeNetworkFindGeneratingNodeForSemantic(NodeID, bool fromParent, AttribDataSemantic semantic, NodeDef* node,
                                                Network* net) {
  if (semantic == ATTRIB_SEMANTIC_UPDATE_TIME_POS) return node->getNodeID();
  if (fromParent) return INVALID_NODE_ID;
  NodeDef* rootDef = net->getNetworkDef()->getNodeDef(net->getRootNodeID());
  const FindGeneratingNodeForSemanticFn find = rootDef ? rootDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  return find ? find(node->getNodeID(), true, semantic, rootDef, net) : INVALID_NODE_ID;
}

}  // namespace KR
