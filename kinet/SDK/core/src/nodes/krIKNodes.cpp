// IK nodes: head look, two-bone IK, lock foot, gun aim and hips IK. They only queue the
// solvers' tasks, one per output semantic, and for head look, two-bone IK and gun aim a set-up
// task that turns the character properties into the trajectory transform the solver reads. A
// weight gate passes the child's pose through when the IK would have no effect. The modify-joint
// node queues its task unless its enable pin reads false. Parameter slots come from the tasks'
// own table.
#include "kinet/nodes/krIKNodes.h"

#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/solvers/krIKTaskSlots.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

using namespace nodequeue;

// Says how a node decides to skip its solver. SlotAtMost reads the stored weight on pin 1 and
// includes the threshold; UpdatedBelow updates the weight first and excludes it. At exactly the
// threshold head look passes through while hips IK still runs. None never skips.
enum class Gate { None, SlotAtMost, UpdatedBelow };

// The value of a float pin: read straight from the source's output slot, or brought up to date.
bool gateWeight(const NodeDef* def, Network* net, u16 pin, bool update, f32& weight) {
  // False means that there is no usable weight, and the weight argument is then left alone.
  // Callers treat that as a reason to run the solver, so an unconnected pin never switches the IK
  // off.
  if (!nodevalues::pinConnected(def, pin)) return false;
  const CPConnection& cp = def->getInputCPConnection(pin);
  const AttribData* a = nullptr;
  // The update path may make the source compute its value now. The other path takes what the slot
  // holds, which is only as recent as the source's last update.
  if (update) {
    a = net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex);
  } else if (const OutputCPSlot* slot = nodevalues::outputSlot(net, cp.m_sourceNodeID, cp.m_sourcePinIndex)) {
    a = slot->m_attribDataHandle.m_attribData;
  }
  // Other types are not converted: an int source holding 0 does not close the gate. This also
  // covers a missing slot and a slot without data.
  if (!a || a->m_type != ATTRIB_TYPE_FLOAT) return false;
  weight = static_cast<const AttribDataFloat*>(a)->m_value;
  return true;
}

// Head look and gun aim pass through at a weight of 0.0001 or less on pin 1; hips IK below
// 0.0001 on its hips-offset weight pin (pin 4: the offset's weight, whose 0 is the no-op).
bool passesThrough(const NodeDef* def, Network* net, Gate gate) {
  f32 w = 1.0f;
  // The comparison runs only after a successful read, so the initial 1.0 never decides anything. A
  // weight of 0.00005 passes the child through, 0.5 queues the solver.
  if (gate == Gate::SlotAtMost) return gateWeight(def, net, 1, false, w) && w <= kIKPassThroughWeight;
  if (gate == Gate::UpdatedBelow)
    return gateWeight(def, net, IKSlots::HipsIK::kWeightPin, true, w) && w < kIKPassThroughWeight;
  return false;
}

// Binds a record of the node's own definition to a task slot.
void defParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic) {
  // The general node record is kept under set 0 whatever set the node runs in. The other
  // semantics, such as the chain and the joint limits, exist per set and follow the node's bin.
  const AnimSetIndex set =
      semantic == ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF ? 0 : nodeShareBinAnimSet(net, def->getNodeID());
  // The lookup needs a real index, so ANIMATION_SET_ANY becomes 0 here, while the parameter below
  // keeps the set as it is.
  const AttribData* a = def->getAttribData(semantic, set == ANIMATION_SET_ANY ? 0 : set);
  // A missing record still gets its parameter, with type 0, so the slot is never left without
  // being set up.
  Task::initDefInputParam(net, task, index, semantic, a ? a->m_type : u16(0), def->getNodeID(), set);
}

void childParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type) {
  // Names the child as producer and this node as consumer, for the current frame. With no set
  // fixed, a buffer of whatever set the child works in can match.
  Task::initInputParam(net, task, index, semantic, type, childOf(def, net), def->getNodeID(), TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

void characterPropertiesParam(Network* net, Task* task, u32 index) {
  // The character properties are read from node 0, not from the IK node or its child.
  initExistingInputParam(net, task, index, ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, ATTRIB_TYPE_CHARACTER_PROPERTIES, 0,
                         INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY, TPARAM_FLAG_INPUT);
}

// This node's trajectory transform, made by its set-up task.
void trajectoryTransformParam(Network* net, Task* task, u32 index, NodeID node) {
  // Producer, semantic and type have to agree with output 1 of queueSetup, otherwise the request
  // is not met by the set-up task. The set is the one in this node's bin.
  Task::initInputParam(net, task, index, ATTRIB_SEMANTIC_TRAJECTORY_TRANSFORM, ATTRIB_TYPE_TRANSFORM, node,
                       INVALID_NODE_ID, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), nodeShareBinAnimSet(net, node));
}

void outputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic) {
  // The type is the same for plain and merged buffers; only the semantic tells them apart.
  initFrameOutputParam(net, task, index, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER);
}

// Tasks 63, 66 and 69 share this layout: character properties in, trajectory transform out.
Task* queueSetup(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID) {
  Task* task = queue->queueTask(taskID, def->getNodeID(), 2, dep, false, 0, 0);
  if (!task) return nullptr;
  characterPropertiesParam(net, task, 0);
  initFrameOutputParam(net, task, 1, ATTRIB_SEMANTIC_TRAJECTORY_TRANSFORM, ATTRIB_TYPE_TRANSFORM);
  return task;
}

// With merged set, pose and trajectory delta travel in one buffer; without it the delta is a
// separate input. The flag picks the semantic, the task ID, the slot table and the parameter
// count, and all four must come from the same flag.
Task* queueHeadLook(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  // The gate comes before queueTask, so a weight of no effect leaves no half-filled solver task on
  // the queue.
  if (passesThrough(def, net, Gate::SlotAtMost)) return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  const auto S = IKSlots::HeadLook::of(merged);
  Task* task = queue->queueTask(merged ? 62 : 61, def->getNodeID(), IKSlots::HeadLook::count(merged), dep);
  if (!task) return nullptr;
  childParam(net, task, S.in, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  // The delta slot belongs to the split layout only, so S.delta must not be used when merged is
  // set.
  if (!merged)
    childParam(net, task, S.delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  // This is the same pin 1 that the gate reads; the target is on pin 0.
  Task::initParamFromInputCP(net, task, S.weight, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  Task::initParamFromInputCP(net, task, S.target, ATTRIB_SEMANTIC_CP_VECTOR3, 0);
  defParam(net, task, S.chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  defParam(net, task, S.setup, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  initRigParam(net, task, S.rig, nodeShareBinAnimSet(net, def->getNodeID()));
  outputParam(net, task, S.out, s);
  // The root slot holds a different attribute in each layout. The merged task reads the character
  // properties itself, while the split task asks for the trajectory transform, and that request is
  // what nodeHeadLookQueueHeadLookSetup answers.
  if (merged)
    characterPropertiesParam(net, task, S.root);
  else
    trajectoryTransformParam(net, task, S.root, def->getNodeID());
  return task;
}

// Built like queueHeadLook, with the same gate and the same choice for the root slot, but with its
// own slot table and an extra slot for joint limits. A change to the shared steps usually belongs
// in both.
Task* queueGunAim(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  if (passesThrough(def, net, Gate::SlotAtMost)) return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  const auto S = IKSlots::GunAim::of(merged);
  Task* task = queue->queueTask(merged ? 65 : 64, def->getNodeID(), IKSlots::GunAim::count(merged), dep);
  if (!task) return nullptr;
  childParam(net, task, S.in, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  if (!merged)
    childParam(net, task, S.delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  Task::initParamFromInputCP(net, task, S.target, ATTRIB_SEMANTIC_CP_VECTOR3, 0);
  Task::initParamFromInputCP(net, task, S.weight, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  defParam(net, task, S.setup, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, S.chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  initRigParam(net, task, S.rig, nodeShareBinAnimSet(net, def->getNodeID()));
  outputParam(net, task, S.out, s);
  if (merged)
    characterPropertiesParam(net, task, S.root);
  else
    trajectoryTransformParam(net, task, S.root, def->getNodeID());
  // Joint limits are looked up for the node's set. A definition without them still fills the slot,
  // with type 0.
  defParam(net, task, S.jointLimits, def, ATTRIB_SEMANTIC_JOINT_LIMITS);
  return task;
}

// Two-bone IK: input, [trajectory delta], five control parameters, set-up, chain, rig, output,
// character properties.
Task* queueTwoBoneIK(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  // There is no gate here: the task is queued whatever the weights are, and they reach the solver
  // as ordinary parameters.
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  const auto S = IKSlots::TwoBoneIK::of(merged);
  Task* task = queue->queueTask(merged ? 68 : 67, def->getNodeID(), IKSlots::TwoBoneIK::count(merged), dep);
  if (!task) return nullptr;
  childParam(net, task, S.in, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  if (!merged)
    childParam(net, task, S.delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  // The array index is the pin number, so the order is fixed: a Vector3 on pin 0, a Vector4 on pin
  // 1 and floats on pins 2 to 4.
  const AttribDataSemantic pins[IKSlots::TwoBoneIK::kNumPins] = {ATTRIB_SEMANTIC_CP_VECTOR3, ATTRIB_SEMANTIC_CP_VECTOR4,
                                                                 ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_SEMANTIC_CP_FLOAT,
                                                                 ATTRIB_SEMANTIC_CP_FLOAT};
  // The five slots must follow one another from S.target. Pin 1, for instance, lands in S.target +
  // 1 with the Vector4 semantic.
  for (u16 p = 0; p < IKSlots::TwoBoneIK::kNumPins; ++p) Task::initParamFromInputCP(net, task, S.target + p, pins[p], p);
  defParam(net, task, S.setup, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, S.chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  initRigParam(net, task, S.rig, nodeShareBinAnimSet(net, def->getNodeID()));
  outputParam(net, task, S.out, s);
  // Both layouts take the character properties directly; there is no choice of root slot as in
  // head look and gun aim.
  characterPropertiesParam(net, task, S.characterProperties);
  return task;
}

// Lock foot: input, [trajectory delta], two weights, set-up, chain, rig, the child's sampled
// events and the node's update time, the node's state, output.
Task* queueLockFoot(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  const NodeID id = def->getNodeID();
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  const auto S = IKSlots::LockFoot::of(merged);
  // Like two-bone IK this has no gate, so the task is queued at any weight. That way the node's
  // state is handed to the solver in each frame in which the node is asked for its pose.
  Task* task = queue->queueTask(merged ? 76 : 70, id, IKSlots::LockFoot::count(merged), dep);
  if (!task) return nullptr;
  childParam(net, task, S.in, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  if (!merged)
    childParam(net, task, S.delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  Task::initParamFromInputCP(net, task, S.weight, ATTRIB_SEMANTIC_CP_FLOAT, 0);
  Task::initParamFromInputCP(net, task, S.twist, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  defParam(net, task, S.setup, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, S.chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  initRigParam(net, task, S.rig, nodeShareBinAnimSet(net, id));
  // The events come from the child, as the pose does, and are requested in both layouts.
  childParam(net, task, S.events, def, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  const NodeConnections* c = net->getNodeConnections(id);
  // Time comes from above while pose and events come from below. The parent active at run time
  // goes first, and the one in the definition is used only if no active parent is recorded.
  const NodeID parent = c && c->m_activeParentNodeID != INVALID_NODE_ID ? c->m_activeParentNodeID : def->getParentNodeID();
  Task::initInputParam(net, task, S.updateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent,
                       id, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  // The state is taken from the node's own bin and not requested from another node, since it
  // belongs to this node instance.
  Task::initParamFromNodeBinChecked(net, task, S.state, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ATTRIB_TYPE_LOCK_FOOT_STATE,
                                    INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  outputParam(net, task, S.out, s);
  return task;
}

Task* queueHipsIK(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  using S = IKSlots::HipsIK;
  // This gate updates its weight pin before comparing, so it does not depend on the pin having
  // been evaluated earlier in the frame.
  if (passesThrough(def, net, Gate::UpdatedBelow)) return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  // Both variants use one slot table and one count, without a separate trajectory delta slot. Only
  // the task ID and the semantic change with merged.
  Task* task = queue->queueTask(merged ? 72 : 71, def->getNodeID(), S::Count, dep);
  if (!task) return nullptr;
  childParam(net, task, S::In, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  outputParam(net, task, S::Out, s);
  initRigParam(net, task, S::Rig, nodeShareBinAnimSet(net, def->getNodeID()));
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  defParam(net, task, S::AnimSetDef, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  // Indexed by pin like the two-bone table. Pin 4, the last float, is the weight that the gate
  // tests.
  const AttribDataSemantic pins[5] = {ATTRIB_SEMANTIC_CP_VECTOR3, ATTRIB_SEMANTIC_CP_VECTOR4, ATTRIB_SEMANTIC_CP_VECTOR3,
                                      ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_SEMANTIC_CP_FLOAT};
  for (u16 p = 0; p < 5; ++p) Task::initParamFromInputCP(net, task, S::kFirstPin + p, pins[p], p);
  return task;
}

// Modify joint: queued unless the enable pin (0) is connected and reads false.
Task* queueModifyJoint(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  // Starts as true so that the node works without an enable pin. A connected pin that cannot be
  // read as a bool also leaves it working, because inputBool must succeed before its value counts.
  bool enabled = true;
  if (nodevalues::pinConnected(def, 0) && nodevalues::inputBool(def, net, 0, enabled) && !enabled)
    return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  const auto S = IKSlots::ModifyJoint::of(merged);
  Task* task = queue->queueTask(merged ? 78 : 77, def->getNodeID(), IKSlots::ModifyJoint::count(merged), dep);
  if (!task) return nullptr;
  childParam(net, task, S.in, def, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  outputParam(net, task, S.out, s);
  // In the split layout the task both reads and writes the trajectory delta, so one task yields
  // two outputs. The merged buffer needs neither slot.
  if (!merged) {
    childParam(net, task, S.delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    initFrameOutputParam(net, task, S.outDelta, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                         ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  }
  // Pin 0 is the enable switch, so position and rotation start at pin 1. The switch is settled
  // above and is not passed to the task.
  Task::initParamFromInputCP(net, task, S.position, ATTRIB_SEMANTIC_CP_VECTOR3, 1);
  Task::initParamFromInputCP(net, task, S.rotation, ATTRIB_SEMANTIC_CP_VECTOR4, 2);
  defParam(net, task, S.joint, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET);
  defParam(net, task, S.def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF);
  characterPropertiesParam(net, task, S.characterProperties);
  initRigParam(net, task, S.rig, nodeShareBinAnimSet(net, def->getNodeID()));
  return task;
}

// Shared by two-bone IK and lock foot. Inputs come first, then the child; the node returns its own
// ID because it stays in place as the producer of its outputs.
NodeID updateInputsAndChild(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  // The values are dropped here: the solver's parameters are bound to the same pins later, by
  // initParamFromInputCP.
  for (u16 p = 0; p < def->getNumInputCPConnections(); ++p) nodevalues::inputAttrib(def, net, p);
  const NodeID child = childOf(def, net);
  // The child is given this node's set, so the whole branch works in one animation set. A node
  // without a child has nothing to pass on.
  if (child != INVALID_NODE_ID) net->updateNodeInstanceConnections(child, nodeShareBinAnimSet(net, id));
  return id;
}

}  // namespace

Task* nodeHeadLookQueueHeadLookSetup(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueSetup(d, q, n, p, 63);
}
// The split form asks for the trajectory transform, so it is the one that leads to set-up task 63.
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

// Task 66 provides the trajectory transform that the split gun aim task reads through its root
// slot.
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

Task* nodeModifyJointTransformQueueTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueModifyJoint(d, q, n, p, false);
}
Task* nodeModifyJointTransformQueueTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n,
                                                                TaskParameter* p) {
  return queueModifyJoint(d, q, n, p, true);
}

NodeID nodeTwoBoneIKUpdateConnections(NodeDef* def, Network* net) { return updateInputsAndChild(def, net); }

// The lock-foot state belongs to the solver, and the set-up record holds no switch for the
// node to track the world root in it: the node updates its inputs and its child only.
NodeID nodeLockFootUpdateConnections(NodeDef* def, Network* net) { return updateInputsAndChild(def, net); }

}  // namespace KR
