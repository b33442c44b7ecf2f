// IK nodes: head look, two-bone IK, lock foot, gun aim and hips IK. They only queue the
// solvers' tasks, one per output semantic, and for head look, two-bone IK and gun aim a set-up
// task that turns the character properties into the trajectory transform the solver reads. A
// weight gate passes the child's pose through when the IK would have no effect.
#include "kinet/nodes/krIKNodes.h"

#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krNodeShare.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

using namespace nodequeue;

enum class Gate { None, SlotAtMost, UpdatedBelow };

// The value of a float pin: read straight from the source's output slot, or brought up to date.
bool gateWeight(const NodeDef* def, Network* net, u16 pin, bool update, f32& weight) {
  if (!nodevalues::pinConnected(def, pin)) return false;
  const CPConnection& cp = def->getInputCPConnection(pin);
  const AttribData* a = nullptr;
  if (update) {
    a = net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex);
  } else if (const OutputCPSlot* slot = nodevalues::outputSlot(net, cp.m_sourceNodeID, cp.m_sourcePinIndex)) {
    a = slot->m_attribDataHandle.m_attribData;
  }
  if (!a || a->m_type != ATTRIB_TYPE_FLOAT) return false;
  weight = static_cast<const AttribDataFloat*>(a)->m_value;
  return true;
}

// Head look and gun aim pass through at a weight of 0.0001 or less on pin 1; hips IK below
// 0.0001 on pin 3.
bool passesThrough(const NodeDef* def, Network* net, Gate gate) {
  f32 w = 1.0f;
  if (gate == Gate::SlotAtMost) return gateWeight(def, net, 1, false, w) && w <= kIKPassThroughWeight;
  if (gate == Gate::UpdatedBelow) return gateWeight(def, net, 3, true, w) && w < kIKPassThroughWeight;
  return false;
}

void defParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic) {
  const AnimSetIndex set = semantic == ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF ? 0 : animSetOf(net, def->getNodeID());
  const AttribData* a = def->getAttribData(semantic, set == ANIMATION_SET_ANY ? 0 : set);
  Task::initDefInputParam(net, task, index, semantic, a ? a->m_type : u16(0), def->getNodeID(), set);
}

void childParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type) {
  Task::initInputParam(net, task, index, semantic, type, childOf(def, net), def->getNodeID(), TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

void characterPropertiesParam(Network* net, Task* task, u32 index) {
  initExistingInputParam(net, task, index, ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, ATTRIB_TYPE_CHARACTER_PROPERTIES, 0,
                         INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY, TPARAM_FLAG_INPUT);
}

// This node's trajectory transform, made by its set-up task.
void trajectoryTransformParam(Network* net, Task* task, u32 index, NodeID node) {
  Task::initInputParam(net, task, index, ATTRIB_SEMANTIC_TRAJECTORY_TRANSFORM, ATTRIB_TYPE_TRANSFORM, node,
                       INVALID_NODE_ID, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), animSetOf(net, node));
}

void outputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic) {
  initFrameOutputParam(net, task, index, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER);
}

Task* queueSetup(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID) {
  Task* task = queue->queueTask(taskID, def->getNodeID(), 2, dep, false, 0, 0);
  if (!task) return nullptr;
  characterPropertiesParam(net, task, 0);
  initFrameOutputParam(net, task, 1, ATTRIB_SEMANTIC_TRAJECTORY_TRANSFORM, ATTRIB_TYPE_TRANSFORM);
  return task;
}

Task* queueHeadLook(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  if (passesThrough(def, net, Gate::SlotAtMost)) return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  Task* task = queue->queueTask(merged ? 62 : 61, def->getNodeID(), merged ? 8 : 9, dep);
  if (!task) return nullptr;
  u32 i = 0;
  childParam(net, task, i++, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  if (!merged)
    childParam(net, task, i++, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  Task::initParamFromInputCP(net, task, i++, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  Task::initParamFromInputCP(net, task, i++, ATTRIB_SEMANTIC_CP_VECTOR3, 0);
  defParam(net, task, i++, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  defParam(net, task, i++, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  initRigParam(net, task, i++, animSetOf(net, def->getNodeID()));
  outputParam(net, task, i++, s);
  if (merged)
    characterPropertiesParam(net, task, i++);
  else
    trajectoryTransformParam(net, task, i++, def->getNodeID());
  return task;
}

Task* queueGunAim(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  if (passesThrough(def, net, Gate::SlotAtMost)) return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  Task* task = queue->queueTask(merged ? 65 : 64, def->getNodeID(), merged ? 9 : 10, dep);
  if (!task) return nullptr;
  u32 i = 0;
  childParam(net, task, i++, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  if (!merged)
    childParam(net, task, i++, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  Task::initParamFromInputCP(net, task, i++, ATTRIB_SEMANTIC_CP_VECTOR3, 0);
  Task::initParamFromInputCP(net, task, i++, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  defParam(net, task, i++, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, i++, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  initRigParam(net, task, i++, animSetOf(net, def->getNodeID()));
  outputParam(net, task, i++, s);
  if (merged)
    characterPropertiesParam(net, task, i++);
  else
    trajectoryTransformParam(net, task, i++, def->getNodeID());
  defParam(net, task, i++, def, ATTRIB_SEMANTIC_JOINT_LIMITS);
  return task;
}

// Two-bone IK: input, [trajectory delta], five control parameters, set-up, chain, rig, output,
// character properties.
Task* queueTwoBoneIK(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  Task* task = queue->queueTask(merged ? 68 : 67, def->getNodeID(), merged ? 11 : 12, dep);
  if (!task) return nullptr;
  childParam(net, task, 0, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  const u32 base = merged ? 1 : 2;
  if (!merged)
    childParam(net, task, 1, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  const AttribDataSemantic pins[5] = {ATTRIB_SEMANTIC_CP_VECTOR3, ATTRIB_SEMANTIC_CP_VECTOR4, ATTRIB_SEMANTIC_CP_FLOAT,
                                      ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_SEMANTIC_CP_FLOAT};
  for (u16 p = 0; p < 5; ++p) Task::initParamFromInputCP(net, task, base + p, pins[p], p);
  defParam(net, task, base + 5, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, base + 6, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  initRigParam(net, task, base + 7, animSetOf(net, def->getNodeID()));
  outputParam(net, task, base + 8, s);
  characterPropertiesParam(net, task, base + 9);
  return task;
}

// Lock foot: input, [trajectory delta], two weights, set-up, chain, rig, the child's sampled
// events and the node's update time, the node's state, output.
Task* queueLockFoot(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  const NodeID id = def->getNodeID();
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  Task* task = queue->queueTask(merged ? 76 : 70, id, merged ? 10 : 11, dep);
  if (!task) return nullptr;
  u32 i = 0;
  childParam(net, task, i++, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  if (!merged)
    childParam(net, task, i++, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  Task::initParamFromInputCP(net, task, i++, ATTRIB_SEMANTIC_CP_FLOAT, 0);
  Task::initParamFromInputCP(net, task, i++, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  defParam(net, task, i++, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, i++, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  initRigParam(net, task, i++, animSetOf(net, id));
  childParam(net, task, i++, def, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  const NodeConnections* c = net->getNodeConnections(id);
  const NodeID parent = c && c->m_activeParentNodeID != INVALID_NODE_ID ? c->m_activeParentNodeID : def->getParentNodeID();
  Task::initInputParam(net, task, i++, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id,
                       TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  Task::initParamFromNodeBinChecked(net, task, i++, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ATTRIB_TYPE_LOCK_FOOT_STATE,
                                    INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  outputParam(net, task, i++, s);
  return task;
}

Task* queueHipsIK(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  if (passesThrough(def, net, Gate::UpdatedBelow)) return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  Task* task = queue->queueTask(merged ? 72 : 71, def->getNodeID(), 10, dep);
  if (!task) return nullptr;
  childParam(net, task, 0, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  outputParam(net, task, 1, s);
  initRigParam(net, task, 2, animSetOf(net, def->getNodeID()));
  defParam(net, task, 3, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, 4, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  const AttribDataSemantic pins[5] = {ATTRIB_SEMANTIC_CP_VECTOR3, ATTRIB_SEMANTIC_CP_VECTOR4, ATTRIB_SEMANTIC_CP_VECTOR3,
                                      ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_SEMANTIC_CP_FLOAT};
  for (u16 p = 0; p < 5; ++p) Task::initParamFromInputCP(net, task, 5 + p, pins[p], p);
  return task;
}

NodeID updateInputsAndChild(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  for (u16 p = 0; p < def->getNumInputCPConnections(); ++p) nodevalues::inputAttrib(def, net, p);
  const NodeID child = childOf(def, net);
  if (child != INVALID_NODE_ID) net->updateNodeInstanceConnections(child, animSetOf(net, id));
  return id;
}

}  // namespace

Task* nodeHeadLookQueueHeadLookSetup(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueSetup(d, q, n, p, 63);
}
Task* nodeHeadLookQueueHeadLookTransformBuffs(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueHeadLook(d, q, n, p, false);
}
Task* nodeHeadLookQueueHeadLookTrajectoryDeltaAndTransformBuffs(NodeDef* d, TaskQueue* q, Network* n,
                                                                TaskParameter* p) {
  return queueHeadLook(d, q, n, p, true);
}

Task* nodeTwoBoneIKQueueTwoBoneIKSetup(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueSetup(d, q, n, p, 69);
}
Task* nodeTwoBoneIKQueueTwoBoneIKTransformBuffs(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueTwoBoneIK(d, q, n, p, false);
}
Task* nodeTwoBoneIKQueueTwoBoneIKTrajectoryDeltaAndTransformBuffs(NodeDef* d, TaskQueue* q, Network* n,
                                                                  TaskParameter* p) {
  return queueTwoBoneIK(d, q, n, p, true);
}

Task* nodeLockFootQueueLockFootTransformBuffs(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueLockFoot(d, q, n, p, false);
}
Task* nodeLockFootQueueLockFootTrajectoryDeltaAndTransformsBuffs(NodeDef* d, TaskQueue* q, Network* n,
                                                                 TaskParameter* p) {
  return queueLockFoot(d, q, n, p, true);
}

Task* nodeGunAimIKQueueGunAimIKSetup(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueSetup(d, q, n, p, 66);
}
Task* nodeGunAimIKQueueGunAimIKTransformBuffs(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueGunAim(d, q, n, p, false);
}
Task* nodeGunAimIKQueueGunAimIKTrajectoryDeltaAndTransformBuffs(NodeDef* d, TaskQueue* q, Network* n,
                                                                TaskParameter* p) {
  return queueGunAim(d, q, n, p, true);
}

Task* nodeHipsIKQueueUpdateTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueHipsIK(d, q, n, p, false);
}
Task* nodeHipsIKQueueUpdateTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueHipsIK(d, q, n, p, true);
}

NodeID nodeTwoBoneIKUpdateConnections(NodeDef* def, Network* net) { return updateInputsAndChild(def, net); }

// The lock-foot state belongs to the solver, and the set-up record holds no switch for the
// node to track the world root in it: the node updates its inputs and its child only.
NodeID nodeLockFootUpdateConnections(NodeDef* def, Network* net) { return updateInputsAndChild(def, net); }

}  // namespace KR
