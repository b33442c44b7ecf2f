// The animation playback node (nodeAnimSyncEvents...): generating-node query, time and event
// queuing, and the dispatch of sampling to the source's format.
#include "kinet/krNodeAnimSyncEvents.h"

#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"

namespace KR {

namespace {

constexpr u32 TASK_UPDATE_TIME_POS = 0;
constexpr u32 TASK_UPDATE_SYNC_EVENT_POS = 1;
constexpr u32 TASK_SAMPLE_EVENTS = 16;
constexpr u32 TASK_SAMPLE_EVENTS_INC_DURATION = 17;

AnimSetIndex nodeAnimSet(const Network* net, NodeID node) {
  const NodeBin* bin = net->getNodeBin(node);
  return bin ? bin->m_lastUpdateAnimSetIdx : 0;
}

void ownInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID owner) {
  Task::initInputParam(net, task, index, semantic, type, owner, INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}
void ownOutput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, AnimSetIndex animSet) {
  Task::initOutputParam(net, task, index, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(), animSet);
}

// The node the parent names as the generator of the update time; 0xFFFF when none.
NodeID parentTimeGenerator(NodeID node, Network* net, NodeID& parent) {
  parent = net->getNodeConnections(node)->m_activeParentNodeID;
  NodeDef* parentDef = net->getNetworkDef()->getNodeDef(parent);
  const FindGeneratingNodeForSemanticFn find = parentDef ? parentDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  return find ? find(node, false, ATTRIB_SEMANTIC_UPDATE_TIME_POS, parentDef, net) : INVALID_NODE_ID;
}

Task* queueTimePos(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  NodeID parent = INVALID_NODE_ID;
  const NodeID generator = parentTimeGenerator(node, net, parent);
  const bool byTime = generator == INVALID_NODE_ID;
  const NodeID source = byTime ? parent : generator;
  const AnimSetIndex animSet = nodeAnimSet(net, node);
  Task* task = queue->queueTask(byTime ? TASK_UPDATE_TIME_POS : TASK_UPDATE_SYNC_EVENT_POS, node, byTime ? 10 : 9,
                                param, false, 1, 0);
  if (!task) return nullptr;
  if (byTime) {
    ownInput(net, task, 0, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, source);
    ownOutput(net, task, 1, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, animSet);
    ownOutput(net, task, 2, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
  } else {
    ownInput(net, task, 0, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, source);
    ownOutput(net, task, 1, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
    ownOutput(net, task, 2, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, animSet);
  }
  ownOutput(net, task, 3, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
  ownOutput(net, task, 4, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
  ownOutput(net, task, 5, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, ATTRIB_TYPE_BOOL, animSet);
  Task::initDefInputParam(net, task, 6, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, node, animSet);
  Task::initDefInputParam(net, task, 7, ATTRIB_SEMANTIC_SOURCE_ANIM, ATTRIB_TYPE_SOURCE_ANIM, node, animSet);
  ownInput(net, task, 8, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, node);
  if (byTime) {
    // Optional: a playback-position initialisation above the node, bound only when present.
    TaskParameter& init = task->params()[9];
    init.m_attribAddress = {node, INVALID_NODE_ID, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, ANIMATION_SET_ANY,
                            net->getCurrentFrameNo()};
    init.m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR;
    init.m_attribType = ATTRIB_TYPE_PLAYBACK_POS_INIT;
    if (const NodeBinEntry* e = net->findAttribThroughPassThroughParents(
            ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, node, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY))
      init.m_attribDataHandle = e->m_attribDataHandle;
  }
  return task;
}

Task* queueSampledEvents(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  NodeID parent = INVALID_NODE_ID;
  const bool withDuration = parentTimeGenerator(node, net, parent) == INVALID_NODE_ID;
  const AnimSetIndex animSet = nodeAnimSet(net, node);
  Task* task = queue->queueTask(withDuration ? TASK_SAMPLE_EVENTS_INC_DURATION : TASK_SAMPLE_EVENTS, node,
                                withDuration ? 7 : 5, param, false, 1, 0);
  if (!task) return nullptr;
  ownOutput(net, task, 0, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, animSet);
  Task::initDefInputParam(net, task, 1, ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, ATTRIB_TYPE_SOURCE_EVENT_TRACKS, node,
                          animSet);
  ownInput(net, task, 2, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, node);
  Task::initDefInputParam(net, task, 3, ATTRIB_SEMANTIC_SOURCE_ANIM, ATTRIB_TYPE_SOURCE_ANIM, node, animSet);
  Task::initDefInputParam(net, task, 4, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, node, animSet);
  if (withDuration) {
    ownInput(net, task, 5, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, node);
    ownInput(net, task, 6, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET, node);
  }
  return task;
}

// Node definition -> source -> format index -> the format's queuing function of the kind.
Task* dispatchToFormat(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param, AnimSourceTaskKind kind) {
  const AttribDataSourceAnim* source = nodeAnimSyncEventsGetSource(def, net);
  if (!source) return nullptr;
  const Manager& m = Manager::getInstance();
  if (source->m_animFormat >= m.getNumAnimationFormats()) return nullptr;
  const AnimationFormatEntry& format = m.getAnimationFormatAt(source->m_animFormat);
  const QueueAttrTaskFn fn = kind == AnimSourceTaskKind::Transforms        ? format.queueTransforms
                             : kind == AnimSourceTaskKind::TrajectoryDelta ? format.queueTrajectoryDelta
                                                                          : format.queueTrajectoryDeltaAndTransforms;
  return fn ? fn(def, queue, net, param) : nullptr;
}

}  // namespace

AttribDataSourceAnim* nodeAnimSyncEventsGetSource(const NodeDef* node, const Network* net) {
  AttribData* a = node->getAttribData(ATTRIB_SEMANTIC_SOURCE_ANIM, nodeAnimSet(net, node->getNodeID()));
  return a && a->m_type == ATTRIB_TYPE_SOURCE_ANIM ? static_cast<AttribDataSourceAnim*>(a) : nullptr;
}

Task* nodeAnimSyncEventsQueueSourceTask(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param, u32 taskID,
                                        u32 numParams, AnimSourceTaskKind kind, bool withRig) {
  const NodeID node = def->getNodeID();
  const AnimSetIndex animSet = nodeAnimSet(net, node);
  Task* task = queue->queueTask(taskID, node, numParams, param, false, 1, 0, false);
  if (!task) return nullptr;
  u32 i = 0;
  const bool transforms = kind == AnimSourceTaskKind::Transforms;
  if (!transforms && i < numParams)
    ownOutput(net, task, i++,
              kind == AnimSourceTaskKind::TrajectoryDelta ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM
                                                          : ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER,
              kind == AnimSourceTaskKind::TrajectoryDelta ? ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM
                                                          : ATTRIB_TYPE_TRANSFORM_BUFFER,
              animSet);
  // Sampling reads the position before the source; the trajectory kinds the source first.
  if (transforms && i < numParams)
    ownInput(net, task, i++, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, ATTRIB_TYPE_PLAYBACK_POS, node);
  if (i < numParams)
    Task::initDefInputParam(net, task, i++, ATTRIB_SEMANTIC_SOURCE_ANIM, ATTRIB_TYPE_SOURCE_ANIM, node, animSet);
  if (!transforms && i < numParams)
    ownInput(net, task, i++, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, ATTRIB_TYPE_PLAYBACK_POS, node);
  if (!transforms && i < numParams)
    ownInput(net, task, i++, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, ATTRIB_TYPE_BOOL, node);
  if (withRig && i < numParams) Task::initDefInputParam(net, task, i++, ATTRIB_SEMANTIC_RIG, ATTRIB_TYPE_RIG, 0, animSet);
  if (transforms && i < numParams)
    ownOutput(net, task, i++, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, animSet);
  return task;
}

NodeID nodeAnimSyncEventsFindGeneratingNodeForSemantic(NodeID, bool, AttribDataSemantic semantic, NodeDef* node,
                                                       Network*) {
  const bool own = (semantic >= ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS &&
                    semantic <= ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM) ||
                   semantic == ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER ||
                   semantic == ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER;
  return own ? node->getNodeID() : INVALID_NODE_ID;
}

Task* nodeAnimSyncEventsQueueSampleTransformsFromAnimSource(NodeDef* node, TaskQueue* queue, Network* net,
                                                            TaskParameter* param) {
  return dispatchToFormat(node, queue, net, param, AnimSourceTaskKind::Transforms);
}
Task* nodeAnimSyncEventsQueueTrajectoryDeltaTransform(NodeDef* node, TaskQueue* queue, Network* net,
                                                      TaskParameter* param) {
  return dispatchToFormat(node, queue, net, param, AnimSourceTaskKind::TrajectoryDelta);
}
Task* nodeAnimSyncEventsQueueTrajectoryDeltaAndTransformsFromSource(NodeDef* node, TaskQueue* queue, Network* net,
                                                                    TaskParameter* param) {
  return dispatchToFormat(node, queue, net, param, AnimSourceTaskKind::TrajectoryDeltaAndTransforms);
}
Task* nodeAnimSyncEventsQueueTimePosDynamicSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                     TaskParameter* param) {
  return queueTimePos(node, queue, net, param);
}
Task* nodeAnimSyncEventsQueueTimePosPreCompSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                     TaskParameter* param) {
  return queueTimePos(node, queue, net, param);
}
Task* nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                                 TaskParameter* param) {
  return queueSampledEvents(node, queue, net, param);
}
Task* nodeAnimSyncEventsQueueSampledEventsBufferPreCompSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                                 TaskParameter* param) {
  return queueSampledEvents(node, queue, net, param);
}

}  // namespace KR
