// The uneven-terrain nodes' queuing functions: the basic node's pose measurement (82), ground
// probes (83) and leg IK (84), the predictive node's measurement with footstep prediction (86),
// probes (87) and leg IK (88), each bound in the order of its task's slots, and the predictive
// node's connection update. Definition data and the rig come for the anim set of the node's own
// bin entry (basic) or the network's active anim set (predictive); the character properties,
// the update time and the controller-updated flag from the network node; this frame's IK
// set-up, targets, prediction, playback position and event tracks through the runtime's
// resolution; the carried states from the node's bin.
#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "krNodeQueueing.h"

namespace KR {

namespace {

using namespace nodequeue;

// The anim set a node's definition data and rig are read for.
AnimSetIndex animSetOf(Network* net, const NodeDef* def, bool predictive) {
  // The predictive node follows the network's active set, while the basic node keeps the set of
  // its own bin entry, so the two can read different chains and rigs in the same frame.
  const AnimSetIndex set = predictive ? net->getActiveAnimSetIndex() : nodeShareBinAnimSet(net, def->getNodeID());
  // ANY names no particular set, so a definition lookup falls back to set 0.
  return set == ANIMATION_SET_ANY ? 0 : set;
}

// Binds a definition attribute as a task input. The predictive flag matters only for per-set
// semantics, so callers may leave it out for ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF even on the
// predictive node.
void defParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type,
              bool predictive = false) {
  // The node-specific definition is looked up under set 0 whatever set is active; other semantics,
  // such as the chain's, take the set picked by animSetOf.
  const AnimSetIndex set = semantic == ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF ? 0 : animSetOf(net, def, predictive);
  Task::initDefInputParam(net, task, index, semantic, type, def->getNodeID(), set);
}

// Owner id 0 is the network node, so the lookup does not depend on the node being queued.
void networkParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  Task::initInputParam(net, task, index, semantic, type, 0, INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

// Unlike networkParam, this binds only properties that already exist on the network node and
// queues no task to make them.
void characterPropertiesParam(Network* net, Task* task, u32 index) {
  initExistingInputParam(net, task, index, ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, ATTRIB_TYPE_CHARACTER_PROPERTIES, 0,
                         INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY, TPARAM_FLAG_INPUT);
}

// The child owns the attribute; this node's id goes along as the second id, which networkParam and
// ownParam leave invalid.
void childParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type) {
  Task::initInputParam(net, task, index, semantic, type, childOf(def, net), def->getNodeID(), TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

// This node's attribute of this frame, made by another of its tasks.
void ownParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type) {
  // The set is the bin's for both nodes, even though the predictive node takes its chain and rig
  // from the active set.
  Task::initInputParam(net, task, index, semantic, type, def->getNodeID(), INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), nodeShareBinAnimSet(net, def->getNodeID()));
}

// An output reused from the node's bin when one is there, else created by resolution.
void reusedOutputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  Task::initParamFromNodeBin(net, task, index, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(),
                             ANIMATION_SET_ANY);
}

}  // namespace

// Queues task 82, the basic node's first step: from the child's pose and trajectory delta it makes
// the IK set-up that tasks 83 and 84 ask for through ownParam. Returns null, with nothing bound,
// when the queue gives no task.
Task* nodeBasicUnevenTerrainQueueIKSetupTransforms(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  using S = UnevenTerrainSlots::Setup;
  // S::Count sizes the task's parameter list, so a slot added to UnevenTerrainSlots::Setup needs a
  // matching bind below.
  Task* task = queue->queueTask(82, def->getNodeID(), S::Count, dep, false, 1);
  if (!task) return nullptr;
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  defParam(net, task, S::Chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN);
  networkParam(net, task, S::ControllerUpdated, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  characterPropertiesParam(net, task, S::CharacterProperties);
  initRigParam(net, task, S::Rig, nodeShareBinAnimSet(net, def->getNodeID()));
  childParam(net, task, S::Pose, def, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  // Semantic and type must match the ownParam requests of tasks 83 and 84, or those would not find
  // this output.
  reusedOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  childParam(net, task, S::Delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  return task;
}

// Queues task 83. It binds neither pose nor rig: what it knows of the legs comes from the IK
// set-up of task 82 and the chain definition.
Task* nodeBasicUnevenTerrainQueueFootLiftingTargets(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  using S = UnevenTerrainSlots::Lifting;
  Task* task = queue->queueTask(83, def->getNodeID(), S::Count, dep, false, 0);
  if (!task) return nullptr;
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  defParam(net, task, S::Chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN);
  ownParam(net, task, S::IKSetup, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  networkParam(net, task, S::ControllerUpdated, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  reusedOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                    ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET);
  return task;
}

namespace {

// The leg IK of both nodes, queued under 84 (basic) or 88 (predictive).
Task* queueTransformBuffs(u32 taskID, bool predictive, NodeDef* def, TaskQueue* queue, Network* net,
                          TaskParameter* dep) {
  using S = UnevenTerrainSlots::Transforms;
  // The id and the predictive flag must agree: the id picks the task that runs, the flag picks the
  // anim set its rig and chain are read for.
  Task* task = queue->queueTask(taskID, def->getNodeID(), S::Count, dep, false, 1);
  if (!task) return nullptr;
  networkParam(net, task, S::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  // Input and output share semantic and type, so the pose to correct is asked of the child by its
  // id, and the result gets a slot of its own.
  childParam(net, task, S::In, def, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  initFrameOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  initRigParam(net, task, S::Rig, animSetOf(net, def, predictive));
  networkParam(net, task, S::ControllerUpdated, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  defParam(net, task, S::Chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN,
           predictive);
  ownParam(net, task, S::IKSetup, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  ownParam(net, task, S::Lifting, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
           ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET);
  // This state outlives the frame in the node's bin. Task 87 looks up the same semantic and type
  // as its previous IK state, so a change here has to be made there too.
  Task::initParamFromNodeBinChecked(net, task, S::State, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                    ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE, INVALID_NODE_ID,
                                    net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  // The last argument is the input pin: 0 and 1 are the two weights on both nodes, and 2 is the
  // enable switch bound by the predictive tasks.
  Task::initParamFromInputCP(net, task, S::PelvisWeight, ATTRIB_SEMANTIC_CP_FLOAT, 0);
  Task::initParamFromInputCP(net, task, S::Weight, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  return task;
}

// A carried state of the node: last frame's attribute from its bin, read and written, or a new
// one created by the task.
void carriedParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  Task::initParamFromNodeBinChecked(net, task, index, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(),
                                    ANIMATION_SET_ANY);
}

}  // namespace

// Last step of the basic node, fed by the outputs of tasks 82 and 83; false keeps rig and chain on
// the bin's own anim set.
Task* nodeBasicUnevenTerrainQueueTransformBuffs(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueTransformBuffs(84, false, def, queue, net, dep);
}

// Same slots as the basic solve; only the task id and the anim set for rig and chain differ.
Task* nodePredictiveUnevenTerrainQueueTransformBuffs(NodeDef* def, TaskQueue* queue, Network* net,
                                                     TaskParameter* dep) {
  return queueTransformBuffs(88, true, def, queue, net, dep);
}

// Queues task 86, which measures as task 82 does and also predicts footsteps, hence the added
// playback position, event tracks, update time and prediction state. Its set-up has the same
// semantic and type as the basic one, which lets both nodes share the leg IK bindings.
Task* nodePredictiveUnevenTerrainQueueIKSetup(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  using S = UnevenTerrainSlots::PredictiveSetup;
  Task* task = queue->queueTask(86, def->getNodeID(), S::Count, dep, false, 1);
  if (!task) return nullptr;
  const AnimSetIndex set = animSetOf(net, def, true);
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  defParam(net, task, S::Chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN,
           true);
  networkParam(net, task, S::ControllerUpdated, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  characterPropertiesParam(net, task, S::CharacterProperties);
  initRigParam(net, task, S::Rig, set);
  childParam(net, task, S::Pose, def, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  reusedOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  // The playback position and both event tracks are asked of this node itself, not of the child as
  // the pose is.
  ownParam(net, task, S::TimePos, def, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS);
  ownParam(net, task, S::SyncTrack, def, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  ownParam(net, task, S::DurationTracks, def, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
           ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  networkParam(net, task, S::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  // Carried because the prediction continues from frame to frame; task 87 then asks for it as a
  // plain input.
  carriedParam(net, task, S::PredictionState, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_STATE,
               ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE);
  // Prediction definitions are looked up per anim set, so without the flag they would be read for
  // the bin's set instead of the active one.
  defParam(net, task, S::PredictionDef, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_DEF,
           ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_PREDICTION_DEF, true);
  // Task 87 binds the same pin, so measurement and probes follow one switch.
  Task::initParamFromInputCP(net, task, S::Enabled, ATTRIB_SEMANTIC_CP_BOOL, 2);
  childParam(net, task, S::Delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  return task;
}

// Queues task 87: the inputs of the basic probes plus the prediction, a carried lifting state and
// last frame's IK state. The output has the semantic and type of task 83's, so task 88 binds it
// just as 84 does.
Task* nodePredictiveUnevenTerrainQueueFootLiftingTargets(NodeDef* def, TaskQueue* queue, Network* net,
                                                         TaskParameter* dep) {
  using S = UnevenTerrainSlots::PredictiveLifting;
  Task* task = queue->queueTask(87, def->getNodeID(), S::Count, dep, false, 0);
  if (!task) return nullptr;
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  defParam(net, task, S::Chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN,
           true);
  defParam(net, task, S::PredictionDef, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_DEF,
           ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_PREDICTION_DEF, true);
  ownParam(net, task, S::IKSetup, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  networkParam(net, task, S::ControllerUpdated, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  // Asked for as this frame's attribute rather than carried, so the probes use the prediction
  // state that task 86 binds for writing.
  ownParam(net, task, S::PredictionState, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_STATE,
           ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE);
  reusedOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                    ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET);
  // The second state semantic keeps this apart from the leg IK's state, which the same node holds
  // under ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE.
  carriedParam(net, task, S::LiftingState, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE_2,
               ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE);
  // Last frame's IK state, when the node has one: read only, nothing is queued for it.
  initExistingInputParam(net, task, S::PreviousIKState, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                         ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE, def->getNodeID(), INVALID_NODE_ID,
                         VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  Task::initParamFromInputCP(net, task, S::Enabled, ATTRIB_SEMANTIC_CP_BOOL, 2);
  return task;
}

// Updates the control parameters first, then the child's connections, and returns this node's own
// id whether or not it has a child.
NodeID nodePredictiveUnevenTerrainUpdateConnections(NodeDef* def, Network* net) {
  // Pins 0 to 2 are the two weights and the enable switch. The second bound covers a node with
  // fewer pins: with two connections only 0 and 1 are visited.
  for (u16 i = 0; i < 3 && i < def->getNumInputCPConnections(); ++i) {
    const CPConnection& cp = def->getInputCPConnection(i);
    if (cp.m_sourceNodeID != INVALID_NODE_ID) net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex);
  }
  const NodeID child = nodequeue::childOf(def, net);
  // The child is updated under the anim set of its own bin entry, which may differ from this
  // node's.
  if (child != INVALID_NODE_ID) net->updateNodeInstanceConnections(child, nodeShareBinAnimSet(net, child));
  return def->getNodeID();
}

}  // namespace KR
