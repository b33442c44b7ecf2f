// The basic uneven-terrain node's queuing functions: the pose measurement (82), the ground
// probes (83) and the leg IK (84), each bound in the order of its task's slots. Definition data
// and the rig come for the anim set of the node's own bin entry; the character properties, the
// update time and the controller-updated flag from the network node; this frame's IK set-up and
// targets through the runtime's resolution; the carried IK state from the node's bin.
#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "krNodeQueueing.h"

namespace KR {

namespace {

using namespace nodequeue;

void defParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type) {
  const AnimSetIndex set =
      semantic == ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF ? 0 : nodeShareBinAnimSet(net, def->getNodeID());
  Task::initDefInputParam(net, task, index, semantic, type, def->getNodeID(), set == ANIMATION_SET_ANY ? 0 : set);
}

void networkParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  Task::initInputParam(net, task, index, semantic, type, 0, INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

void characterPropertiesParam(Network* net, Task* task, u32 index) {
  initExistingInputParam(net, task, index, ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, ATTRIB_TYPE_CHARACTER_PROPERTIES, 0,
                         INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY, TPARAM_FLAG_INPUT);
}

void childParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type) {
  Task::initInputParam(net, task, index, semantic, type, childOf(def, net), def->getNodeID(), TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

// This node's attribute of this frame, made by another of its tasks.
void ownParam(Network* net, Task* task, u32 index, const NodeDef* def, AttribDataSemantic semantic, u16 type) {
  Task::initInputParam(net, task, index, semantic, type, def->getNodeID(), INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), nodeShareBinAnimSet(net, def->getNodeID()));
}

// An output reused from the node's bin when one is there, else created by resolution.
void reusedOutputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  Task::initParamFromNodeBin(net, task, index, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(),
                             ANIMATION_SET_ANY);
}

}  // namespace

Task* nodeBasicUnevenTerrainQueueIKSetupTransforms(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  using S = UnevenTerrainSlots::Setup;
  Task* task = queue->queueTask(82, def->getNodeID(), S::Count, dep, false, 1);
  if (!task) return nullptr;
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  defParam(net, task, S::Chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN);
  networkParam(net, task, S::ControllerUpdated, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  characterPropertiesParam(net, task, S::CharacterProperties);
  initRigParam(net, task, S::Rig, nodeShareBinAnimSet(net, def->getNodeID()));
  childParam(net, task, S::Pose, def, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  reusedOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  childParam(net, task, S::Delta, def, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  return task;
}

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

Task* nodeBasicUnevenTerrainQueueTransformBuffs(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  using S = UnevenTerrainSlots::Transforms;
  Task* task = queue->queueTask(84, def->getNodeID(), S::Count, dep, false, 1);
  if (!task) return nullptr;
  networkParam(net, task, S::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  childParam(net, task, S::In, def, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  initFrameOutputParam(net, task, S::Out, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  initRigParam(net, task, S::Rig, nodeShareBinAnimSet(net, def->getNodeID()));
  networkParam(net, task, S::ControllerUpdated, ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, ATTRIB_TYPE_BOOL);
  defParam(net, task, S::Def, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  defParam(net, task, S::Chain, def, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN);
  ownParam(net, task, S::IKSetup, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  ownParam(net, task, S::Lifting, def, ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
           ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET);
  Task::initParamFromNodeBinChecked(net, task, S::State, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                    ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE, INVALID_NODE_ID,
                                    net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  Task::initParamFromInputCP(net, task, S::PelvisWeight, ATTRIB_SEMANTIC_CP_FLOAT, 0);
  Task::initParamFromInputCP(net, task, S::Weight, ATTRIB_SEMANTIC_CP_FLOAT, 1);
  return task;
}

}  // namespace KR
