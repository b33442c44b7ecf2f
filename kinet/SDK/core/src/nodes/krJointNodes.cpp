// Smooth-transforms, extract-joint-info, emit-message and single-frame nodes: each queuing
// function puts one task on the queue.
#include "kinet/nodes/krJointNodes.h"

#include "kinet/krAttribData.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krRegistrations.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

using namespace nodequeue;

// An output is read again in the three frames after its own: the one made in frame 100 is used in
// 101, 102 and 103, so it has to last four frames. Reading further back means raising this value
// too.
constexpr u16 kSmoothedOutputLifespan = 4;

// Fills ten slots: rig, input, output, three earlier outputs, bone weights, two time positions and
// the control parameter.
Task* queueSmooth(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID, AttribDataSemantic s) {
  const NodeID id = def->getNodeID();
  Task* task = queue->queueTask(taskID, id, 10, dep);
  if (!task) return nullptr;
  const u32 f = net->getCurrentFrameNo();
  const AnimSetIndex set = animSetOf(net, id);
  const NodeConnections* c = net->getNodeConnections(id);
  // The update time comes from the active parent, or from the parent in the definition if none is
  // active.
  const NodeID parent = c && c->m_activeParentNodeID != INVALID_NODE_ID ? c->m_activeParentNodeID : def->getParentNodeID();
  initRigParam(net, task, 0, set);
  Task::initInputParam(net, task, 1, s, ATTRIB_TYPE_TRANSFORM_BUFFER, childOf(def, net), id, kFlagsMustExist, f,
                       ANIMATION_SET_ANY);
  Task::initOutputParam(net, task, 2, s, ATTRIB_TYPE_TRANSFORM_BUFFER, INVALID_NODE_ID, f, set);
  // The lifespan is only ever raised, so a longer one set by initOutputParam is kept.
  if (task->params()[2].m_lifespan < kSmoothedOutputLifespan) task->params()[2].m_lifespan = kSmoothedOutputLifespan;
  // The node's own output of the three previous frames, while the bin still holds them.
  for (u32 back = 1; back <= 3; ++back)
    initExistingInputParam(net, task, 2 + back, s, ATTRIB_TYPE_TRANSFORM_BUFFER, id, INVALID_NODE_ID, f - back,
                           ANIMATION_SET_ANY);
  const AttribData* weights = def->getAttribData(ATTRIB_SEMANTIC_BONE_WEIGHTS, set == ANIMATION_SET_ANY ? 0 : set);
  // Weights exist per set, with set 0 looked up for ANIMATION_SET_ANY. Without a record the slot
  // is still set up, as a float array.
  Task::initDefInputParam(net, task, 6, ATTRIB_SEMANTIC_BONE_WEIGHTS, weights ? weights->m_type : u16(ATTRIB_TYPE_FLOAT_ARRAY),
                          id, set);
  Task::initInputParam(net, task, 7, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id,
                       TPARAM_FLAG_INPUT, f, ANIMATION_SET_ANY);
  // This frame's time is requested, but the previous frame's can only be looked up, so slot 8 may
  // stay empty while slot 7 is filled.
  initExistingInputParam(net, task, 8, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id,
                         f - 1, ANIMATION_SET_ANY);
  Task::initParamFromInputCP(net, task, 9, ATTRIB_SEMANTIC_CP_FLOAT, 0);
  return task;
}

// An output control parameter of the task's node, pin `pin` (the slot resolution fills).
void outputCPParam(Task* task, u32 index, u16 pin, AttribDataSemantic semantic, u16 type) {
  // An index beyond the task's parameter count is ignored, which keeps the write inside the
  // parameter array.
  if (index >= task->m_numParams) return;
  TaskParameter& p = task->params()[index];
  // The fields are filled by hand, so all of them have to be set here. The address names the
  // task's own node and holds for all frames, because a control parameter output keeps its slot
  // from frame to frame.
  p.m_attribAddress = {task->m_owningNodeID, pin, semantic, ANIMATION_SET_ANY, VALID_FOREVER};
  p.m_taskParamFlags = TPARAM_FLAG_OUTPUT_CP;
  p.m_lifespan = LIFESPAN_FOREVER;
  p.m_attribType = type;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
}

Task* queueExtract(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID, AttribDataSemantic s,
                   bool jointSelect) {
  const NodeID id = def->getNodeID();
  // The ninth parameter exists only with joint selection; the count and the last step below must
  // test the same flag.
  Task* task = queue->queueTask(taskID, id, jointSelect ? 9 : 8, dep);
  if (!task) return nullptr;
  const AnimSetIndex set = animSetOf(net, id);
  Task::initInputParam(net, task, 0, s, ATTRIB_TYPE_TRANSFORM_BUFFER, childOf(def, net), id, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  // These three are constants from the node's definition, although they use control parameter
  // semantics; none of them is read from an input pin.
  Task::initDefInputParam(net, task, 1, ATTRIB_SEMANTIC_CP_UINT, ATTRIB_TYPE_UINT, id, set);
  Task::initDefInputParam(net, task, 2, ATTRIB_SEMANTIC_CP_INT, ATTRIB_TYPE_INT, id, set);
  Task::initDefInputParam(net, task, 3, ATTRIB_SEMANTIC_CP_BOOL, ATTRIB_TYPE_BOOL, id, set);
  initRigParam(net, task, 4, set);
  // The pose is also an output, under the semantic it came in with, so the node can sit in the
  // middle of a chain. The extracted values leave through pins 0 and 1.
  initFrameOutputParam(net, task, 5, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  outputCPParam(task, 6, 0, ATTRIB_SEMANTIC_CP_VECTOR3, ATTRIB_TYPE_VECTOR3);
  outputCPParam(task, 7, 1, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT);
  if (jointSelect) Task::initParamFromInputCP(net, task, 8, ATTRIB_SEMANTIC_CP_INT, 0);
  return task;
}

constexpr AttribDataSemantic kTransforms = ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
constexpr AttribDataSemantic kMerged = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER;

}  // namespace

Task* nodeSmoothTransformsQueueTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueSmooth(d, q, n, p, 186, kTransforms);
}
Task* nodeSmoothTransformsQueueTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueSmooth(d, q, n, p, 187, kMerged);
}

// The eight task IDs follow a pattern from 203: add 1 for local, 2 for joint select and 4 for
// merged. Local, joint select and merged together give 203 + 1 + 2 + 4 = 210.
Task* nodeExtractJointInfoObjectQueueTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueExtract(d, q, n, p, 203, kTransforms, false);
}
Task* nodeExtractJointInfoLocalQueueTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueExtract(d, q, n, p, 204, kTransforms, false);
}
Task* nodeExtractJointInfoObjectJointSelectQueueTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueExtract(d, q, n, p, 205, kTransforms, true);
}
Task* nodeExtractJointInfoLocalJointSelectQueueTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueExtract(d, q, n, p, 206, kTransforms, true);
}
Task* nodeExtractJointInfoObjectQueueTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n,
                                                                  TaskParameter* p) {
  return queueExtract(d, q, n, p, 207, kMerged, false);
}
Task* nodeExtractJointInfoLocalQueueTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n,
                                                                 TaskParameter* p) {
  return queueExtract(d, q, n, p, 208, kMerged, false);
}
Task* nodeExtractJointInfoObjectJointSelectQueueTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n,
                                                                             TaskParameter* p) {
  return queueExtract(d, q, n, p, 209, kMerged, true);
}
Task* nodeExtractJointInfoLocalJointSelectQueueTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n,
                                                                            TaskParameter* p) {
  return queueExtract(d, q, n, p, 210, kMerged, true);
}

// Used where the joint comes from pin 0. That input is evaluated first, then the child is updated
// in this node's set, if there is one.
NodeID nodeExtractJointInfoJointSelectUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  nodevalues::inputAttrib(def, net, 0);
  const NodeID child = childOf(def, net);
  if (child != INVALID_NODE_ID) net->updateNodeInstanceConnections(child, animSetOf(net, id));
  return id;
}

Task* nodeEmitMessageOnDiscreteEventQueueSampledEventsBuffers(NodeDef* def, TaskQueue* queue, Network* net,
                                                              TaskParameter* dep) {
  using S = TaskSlots::EmitMessage;
  const NodeID id = def->getNodeID();
  Task* task = queue->queueTask(211, id, S::Count, dep, false, 0, 0);
  if (!task) return nullptr;
  // The child's events are the input, and the output has the same semantic, so nodes above can ask
  // this node for sampled events as they would ask the child.
  Task::initInputParam(net, task, S::In, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER,
                       childOf(def, net), id, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  initFrameOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  Task::initDefInputParam(net, task, S::MessageEvents, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_UINT_ARRAY, id,
                          animSetOf(net, id));
  // The record of emitted messages lives in the node's own bin and is bound from there, not
  // requested from another node.
  Task::initParamFromNodeBinChecked(net, task, S::EmittedMessages, ATTRIB_SEMANTIC_EMITTED_MESSAGES, ATTRIB_TYPE_UINT,
                                    INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  return task;
}

// The null emitter computes nothing: its output keeps whatever value its slot holds.
AttribData* nodeNullEmitMessageOutputCPUpdate(NodeDef* def, u16 pin, Network* net) {
  // Null is returned if the pin has no slot, and also if the slot holds no attribute yet.
  const OutputCPSlot* slot = nodevalues::outputSlot(net, def->getNodeID(), pin);
  return slot ? slot->m_attribDataHandle.m_attribData : nullptr;
}

// Replaces the usual source of time: the position comes from the float on pin 0, and the parent's
// time is not requested at all.
Task* nodeSingleFrameQueueUpdateTimePos(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  using S = TaskSlots::SetUpdateTimeViaCP;
  Task* task = queue->queueTask(138, def->getNodeID(), S::Count, dep);
  if (!task) return nullptr;
  Task::initParamFromInputCP(net, task, S::ControlParam, ATTRIB_SEMANTIC_CP_FLOAT, 0);
  // The result is published as this node's time position for the current frame, in the same form
  // that other nodes request from a parent.
  Task::initOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS,
                        INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  return task;
}

}  // namespace KR
