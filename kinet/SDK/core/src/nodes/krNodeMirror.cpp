/*
 * Queues the tasks that mirror the output of a node's single active child: transforms, trajectory
 * delta, sampled events, duration events, the sync-event track and the playback position. Most of
 * them read the mirrored mapping held by the network node, chosen by the mirror node's animation
 * set. The parent decides whether time is driven by an update time or by a sync-event position,
 * and the time and sampled-event functions pick their tasks accordingly. Each task has its own
 * slot order, so the bindings must not be copied from one function to another.
 */
#include "kinet/nodes/krNodeMirror.h"

#include "kinet/krCoreTaskSlots.h"
#include "krBlendNodeCommon.h"

namespace KR {

using namespace blendnode;

namespace {

// The ids given to queueTask. Each goes with the parameter count and slot order used in its queue
// function, so an id and its bindings have to change together.
constexpr u32 kTaskMirrorTransforms = 146;
constexpr u32 kTaskMirrorTrajectoryDelta = 147;
constexpr u32 kTaskMirrorTrajectoryDeltaAndTransforms = 148;
constexpr u32 kTaskMirrorSampledEvents = 149;
constexpr u32 kTaskMirrorSampledAndSampleDurationEvents = 150;
constexpr u32 kTaskMirrorSyncEventsAndOffset = 151;
constexpr u32 kTaskMirrorDurationEvents = 152;
constexpr u32 kTaskMirrorUpdateTimeViaSyncEventPos = 153;
constexpr u32 kTaskMirrorUpdateTimeViaTimePos = 154;
// Owner of the rig and the mirrored mapping, which are shared by the whole network instead of
// being stored per mirror node.
constexpr NodeID kNetworkNode = 0;

// Definition data is looked up by a concrete set, so "any" becomes set 0, while a set such as 2 is
// kept.
AnimSetIndex defAnimSet(AnimSetIndex set) { return set == ANIMATION_SET_ANY ? 0 : set; }

// The network node's mirrored mapping and rig for the node's anim set (definition data).
void mappingInput(Network* net, Task* task, u32 index) {
  // The data belongs to the network node, but the animation set is that of the task's owner, the
  // mirror node.
  Task::initDefInputParam(net, task, index, ATTRIB_SEMANTIC_MIRRORED_ANIM_MAPPING, ATTRIB_TYPE_ANIM_MIRRORED_MAPPING,
                          kNetworkNode, defAnimSet(nodeShareBinAnimSet(net, task->m_owningNodeID)));
}
void rigInput(Network* net, Task* task, u32 index) {
  Task::initDefInputParam(net, task, index, ATTRIB_SEMANTIC_RIG, ATTRIB_TYPE_RIG, kNetworkNode,
                          defAnimSet(nodeShareBinAnimSet(net, task->m_owningNodeID)));
}
// Unlike the mapping and the rig, the bone ids are definition data of the mirror node itself.
void boneIDsInput(Network* net, Task* task, u32 index) {
  Task::initDefInputParam(net, task, index, ATTRIB_SEMANTIC_BONE_IDS, ATTRIB_TYPE_UINT_ARRAY, task->m_owningNodeID,
                          defAnimSet(nodeShareBinAnimSet(net, task->m_owningNodeID)));
}
// Reads the first active child of the task's owner, so the child must have been made active before
// queuing.
void fromChild(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  childInput(net, task, index, semantic, type, activeChild(net->getNodeConnections(task->m_owningNodeID), 0));
}
void output(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type) {
  nodeShareInitOutput(net, task, index, semantic, type, nodeShareBinAnimSet(net, task->m_owningNodeID));
}

// Queues with the settings common to all mirror tasks. It can return null, so callers test the
// result before binding a slot. The parameter count must cover every slot they fill.
Task* queueMirror(u32 taskID, u32 numParams, NodeDef* node, TaskQueue* queue, TaskParameter* dep) {
  return queue->queueTask(taskID, node->getNodeID(), numParams, dep, false, kQueueFlagB, 0, false);
}

// The two transform-like mirrors share their order: output, mapping, bone ids, rig, child.
Task* queueMirrorDelta(u32 taskID, AttribDataSemantic semantic, u16 type, NodeDef* node, TaskQueue* queue,
                       Network* net, TaskParameter* dep) {
  Task* task = queueMirror(taskID, 5, node, queue, dep);
  if (!task) return nullptr;
  output(net, task, 0, semantic, type);
  mappingInput(net, task, 1);
  boneIDsInput(net, task, 2);
  rigInput(net, task, 3);
  fromChild(net, task, 4, semantic, type);
  return task;
}

}  // namespace

// Points the parameter at the sync-event offset named by its address, which must already be filled
// in. A runtime value in the node's bin wins over the one in the network definition. On false the
// parameter's handle is left as it was.
bool bindMirrorSyncEventOffset(Network* net, TaskParameter* param) {
  if (!net || !param) return false;
  const AttribAddress& a = param->m_attribAddress;
  if (const NodeBinEntry* e =
          NodeBinFindEntry(net->getNodeBin(a.m_owningNodeID), a.m_semantic, a.m_targetNodeID, VALID_FRAME_ANY_FRAME,
                           a.m_animSetIndex)) {
    // An entry may exist without data; the search then goes on to the definition instead of
    // binding an empty handle.
    if (e->m_attribDataHandle.m_attribData) {
      param->m_attribDataHandle = e->m_attribDataHandle;
      return true;
    }
  }
  // The bin lookup above takes the animation set as it stands, but the definition needs a concrete
  // one.
  AttribData* d = net->getNetworkDef()->getAttribData(a.m_owningNodeID, a.m_semantic, defAnimSet(a.m_animSetIndex));
  if (!d) return false;
  param->m_attribDataHandle = {d, 0, 16, 0};
  return true;
}

// This task has its own order, with the rig first and the output last, so it cannot go through
// queueMirrorDelta, which puts the output at slot 0.
Task* nodeMirrorQueueTransformBuff(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  Task* task = queueMirror(kTaskMirrorTransforms, 5, node, queue, dep);
  if (!task) return nullptr;
  rigInput(net, task, 0);
  mappingInput(net, task, 1);
  boneIDsInput(net, task, 2);
  fromChild(net, task, 3, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  output(net, task, 4, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  return task;
}

Task* nodeMirrorQueueTrajectoryDeltaTransform(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueMirrorDelta(kTaskMirrorTrajectoryDelta, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                          ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, node, queue, net, dep);
}

// Differs from the delta-only version in semantic and type: delta and transforms travel together
// in one transform buffer.
Task* nodeMirrorQueueTrajectoryDeltaAndTransforms(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueMirrorDelta(kTaskMirrorTrajectoryDeltaAndTransforms, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER,
                          ATTRIB_TYPE_TRANSFORM_BUFFER, node, queue, net, dep);
}

// Mirrors the child's sampled events. When the parent gives update time, the task also samples the
// duration events and needs four more inputs, hence 7 slots instead of 3.
Task* nodeMirrorQueueSampledEventsBuffer(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const bool byTime = parentGivesUpdateTime(node->getNodeID(), net);
  Task* task = queueMirror(byTime ? kTaskMirrorSampledAndSampleDurationEvents : kTaskMirrorSampledEvents,
                           byTime ? 7 : 3, node, queue, dep);
  if (!task) return nullptr;
  output(net, task, 0, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  fromChild(net, task, 1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  // The mapping is the last slot in both layouts: 2 here, 6 in the longer one.
  if (!byTime) {
    mappingInput(net, task, 2);
    return task;
  }
  // The duration events come from the child, not from the set this node mirrors itself, while the
  // track, fraction position and loop flag are the node's own.
  fromChild(net, task, 2, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  ownInput(net, task, 3, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  ownInput(net, task, 4, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS);
  defInput(net, task, 5, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  mappingInput(net, task, 6);
  return task;
}

// Here the child's set comes first and the output second, the reverse of the sampled-events and
// sync-event tasks.
Task* nodeMirrorQueueDurationEventsBuffer(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  Task* task = queueMirror(kTaskMirrorDurationEvents, 3, node, queue, dep);
  if (!task) return nullptr;
  fromChild(net, task, 0, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  output(net, task, 1, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  mappingInput(net, task, 2);
  return task;
}

// Mirrors the child's sync-event track into the node's own, which the time and sampled-event tasks
// read, and supplies the event offset and the optional initial position.
Task* nodeMirrorQueueSyncEventsBuffer(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  Task* task = queueMirror(kTaskMirrorSyncEventsAndOffset, 5, node, queue, dep);
  if (!task) return nullptr;
  const NodeID id = node->getNodeID();
  output(net, task, 0, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  fromChild(net, task, 1, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  // Filled in by hand because the offset may live in the node's bin or in the definition, a choice
  // the usual binding helpers do not offer. Every field is set here.
  TaskParameter& offset = task->params()[2];
  offset.m_attribAddress = {id, INVALID_NODE_ID, ATTRIB_SEMANTIC_SYNC_EVENT_OFFSET, nodeShareBinAnimSet(net, id),
                            VALID_FOREVER};
  offset.m_taskParamFlags = TPARAM_FLAG_INPUT;
  offset.m_lifespan = LIFESPAN_FOREVER;
  offset.m_attribType = ATTRIB_TYPE_INT;
  offset.m_pad = 0;
  // Must be cleared before the bind call, which writes the handle only when it finds data. If
  // neither place has an offset, the handle stays empty and the task is still queued.
  offset.m_attribDataHandle = {};
  bindMirrorSyncEventOffset(net, &offset);
  mappingInput(net, task, 3);
  nodeShareInitPassThroughParentsInput(net, task, 4, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, ATTRIB_TYPE_PLAYBACK_POS_INIT);
  return task;
}

// Queues the update of the node's playback position through its mirrored sync-event track, driven
// by whichever kind of position the parent supplies.
Task* nodeMirrorQueueTimePos(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const bool byTime = parentGivesUpdateTime(id, net);
  const NodeID parent = activeParent(id, net);
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  using T = TaskSlots::MirrorViaTimePos;
  using E = TaskSlots::MirrorViaSyncEventPos;
  Task* task = queueMirror(byTime ? kTaskMirrorUpdateTimeViaTimePos : kTaskMirrorUpdateTimeViaSyncEventPos,
                           byTime ? u32(T::Count) : u32(E::Count), node, queue, dep);
  if (!task) return nullptr;
  // The code below uses T's indices for both tasks, which is right only while these five slots
  // agree. Moving one in a single enum stops the build instead of binding the wrong slot.
  static_assert(u32(T::TimePos) == E::TimePos && u32(T::FractionPos) == E::FractionPos &&
                u32(T::SyncTrack) == E::SyncTrack && u32(T::UpdateSyncEventPos) == E::UpdateSyncEventPos &&
                u32(T::Looped) == E::Looped);
  // The driving input is not covered by the assertion, so each branch uses its own enum. Both read
  // the value the parent holds for this node as target.
  if (byTime)
    nodeShareInitInput(net, task, T::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS,
                       parent, id, ANIMATION_SET_ANY);
  else
    nodeShareInitInput(net, task, E::ParentSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
                       ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, parent, id, ANIMATION_SET_ANY);
  output(net, task, T::TimePos, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS);
  output(net, task, T::FractionPos, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS);
  ownInput(net, task, T::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  Task::initParamFromNodeBinChecked(net, task, T::UpdateSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
                                    ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, INVALID_NODE_ID,
                                    net->getCurrentFrameNo(), set);
  output(net, task, T::Looped, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, ATTRIB_TYPE_BOOL);
  // Only the time-driven layout has this slot bound; T::PlaybackPosInit must not be used on a task
  // sized by E::Count.
  if (byTime)
    nodeShareInitPassThroughParentsInput(net, task, T::PlaybackPosInit, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT,
                                         ATTRIB_TYPE_PLAYBACK_POS_INIT);
  return task;
}

}  // namespace KR
