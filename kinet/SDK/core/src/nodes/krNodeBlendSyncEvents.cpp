// Queuing functions that only the sync-event blend nodes register: the node's own sync-event
// track blended from its children's, its playback driven through that track, and the duration
// events and sampled events blended against it. Blend2 blends the two active children, Blend2x2
// the four, BlendAll every active one (with its float-array weights in place of the blend
// weights).
#include "kinet/nodes/krNodeBlendSyncEvents.h"

#include "kinet/krCoreTaskSlots.h"
#include "krBlendNodeCommon.h"

namespace KR {

using namespace blendnode;

namespace {

// Picks the task ids, the number of sources, the weights attribute and the slot layout in the
// shared queue functions below. Each public wrapper at the end of the file passes one fixed value.
enum class Family { Blend2, Blend2x2, BlendAll };

// The children a family blends in event space, the first of the node's active children.
struct EventSources {
  // Points into the node's own active-child array and is not a copy, so use it only while that
  // list stays unchanged, as the queue functions do within one call.
  const NodeID* ids;
  u32 count;
};

// False when there are too few to blend.
bool eventSources(Family f, const NodeConnections* c, EventSources& out) {
  // Cleared first, so a caller that gets false sees a null list and a zero count rather than stale
  // values.
  out = {nullptr, 0};
  if (!c) return false;
  // Blend2 and Blend2x2 need a fixed number and ignore further active children; BlendAll takes
  // what there is. With three active children, Blend2 uses the first two, Blend2x2 fails because 3
  // < 4, and BlendAll blends three.
  const u32 want = f == Family::Blend2 ? 2 : f == Family::Blend2x2 ? 4 : c->m_numActiveChildNodes;
  // The zero test matters for BlendAll, where want equals the active count and the second test
  // could not fail.
  if (want == 0 || c->m_numActiveChildNodes < want) return false;
  out = {c->m_activeChildNodeIDs, want};
  return true;
}

// Goes to queueTask as its seventh argument. Only BlendAll sets it, the family whose parameter
// count varies with the number of active children.
u8 flagC(Family f) { return f == Family::BlendAll ? 1 : 0; }

// The weights the family's tasks read, bound from the node's bin.
void weightsInput(Family f, Network* net, Task* task, u32 index) {
  // The two kinds of weights differ in both semantic and type, so a BlendAll task cannot read the
  // blend-weights attribute, nor the other families the float array.
  if (f == Family::BlendAll)
    nodeShareInitNodeBinInput(net, task, index, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT_ARRAY);
  else
    nodeShareInitNodeBinInput(net, task, index, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
}

// Fills the slots first to first + count - 1 in active-child order, one input per source. The
// caller must have counted them into the task's parameters: with first = 1 and four sources, slots
// 1 to 4 are taken.
void sourceInputs(Network* net, Task* task, u32 first, const EventSources& s, AttribDataSemantic semantic, u16 type) {
  for (u32 i = 0; i < s.count; ++i) childInput(net, task, first + i, semantic, type, s.ids[i]);
}

// The node's own sync-event track: permanent, rewritten in place each frame.
void trackOutput(Network* net, Task* task, u32 index) {
  // Bound straight from the node's bin under the current frame number, with no target node and no
  // particular animation set, unlike the other outputs here, which go through nodeShareInitOutput.
  Task::initParamFromNodeBin(net, task, index, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK,
                             INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

// For BlendAll with a single active child: there is nothing to blend, so the child's result is
// passed on. Callers come here only after eventSources has succeeded, which guarantees that the
// connections exist and that child 0 is active.
Task* passOnlyChild(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  return queuePassThroughOnChildNodeID(activeChild(c, 0), node, queue, net, dep);
}

// Queues the task that writes the node's own sync-event track, which the duration-set,
// sampled-event and time tasks below read through ownInput. Returns null when there are too few
// active children or the queue gives no task.
Task* queueSyncEventTrack(Family f, NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  EventSources s;
  if (!eventSources(f, net->getNodeConnections(id), s)) return nullptr;
  if (f == Family::BlendAll && s.count == 1) return passOnlyChild(node, queue, net, dep);
  const u32 taskID = f == Family::Blend2     ? kTaskBlend2SyncEventTracks
                     : f == Family::Blend2x2 ? kTaskBlend2x2SyncEventTracks
                                             : kTaskBlendAllSyncEventTracks;
  // One output, the source tracks, the start index, the weights and the playback-position
  // initialisation. For Blend2 that is 2 + 4 = 6: output 0, tracks 1 and 2, start index 3, weights
  // 4, initialisation 5. Blend2x2 needs 8.
  const u32 n = s.count + 4;
  Task* task = queue->queueTask(taskID, id, n, dep, false, kQueueFlagB, flagC(f), false);
  if (!task) return nullptr;
  trackOutput(net, task, 0);
  if (f == Family::BlendAll) {
    using S = TaskSlots::BlendAllTracks;
    // This layout puts the start index in a fixed slot ahead of the tracks. The slots behind the
    // tracks move with the number of children, so weights(n) and offset(n) work them out from the
    // total parameter count.
    defInput(net, task, S::StartIndex, ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, ATTRIB_TYPE_UINT);
    sourceInputs(net, task, S::FirstTrack, s, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
    weightsInput(f, net, task, S::weights(n));
    nodeShareInitPassThroughParentsInput(net, task, S::offset(n), ATTRIB_SEMANTIC_PLAYBACK_POS_INIT,
                                         ATTRIB_TYPE_PLAYBACK_POS_INIT);
    return task;
  }
  // Blend2 and Blend2x2: the tracks after the output, then start index, weights, and the
  // optional playback-position initialisation.
  sourceInputs(net, task, 1, s, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  defInput(net, task, 1 + s.count, ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, ATTRIB_TYPE_UINT);
  weightsInput(f, net, task, 2 + s.count);
  nodeShareInitPassThroughParentsInput(net, task, 3 + s.count, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT,
                                       ATTRIB_TYPE_PLAYBACK_POS_INIT);
  return task;
}

// Queues the blend of the sources' duration-event track sets, matched against the node's own
// sync-event track. It follows the same steps as queueSyncEventTrack: check the sources, pass a
// lone BlendAll child through, then bind every slot.
Task* queueDurationSets(Family f, NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  EventSources s;
  if (!eventSources(f, net->getNodeConnections(id), s)) return nullptr;
  if (f == Family::BlendAll && s.count == 1) return passOnlyChild(node, queue, net, dep);
  const u32 taskID = f == Family::Blend2     ? kTaskBlend2DurationEventTrackSets
                     : f == Family::Blend2x2 ? kTaskBlend2x2DurationEventTrackSets
                                             : kTaskBlendAllDurationEventTrackSets;
  // The extra slot of Blend2 and Blend2x2 is the optional unsigned input bound last. Blend2 has 2
  // + 6 = 8 slots: output 0, sets 1 and 2, track 3, weights 4, matching op 5, loop 6, optional
  // input 7. BlendAll over three children also has 8: output, track, mode, loop, three sets and
  // weights.
  const u32 n = s.count + (f == Family::BlendAll ? 5 : 6);
  Task* task = queue->queueTask(taskID, id, n, dep, false, kQueueFlagB, flagC(f), false);
  if (!task) return nullptr;
  nodeShareInitOutput(net, task, 0, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
                      ANIMATION_SET_ANY);
  if (f == Family::BlendAll) {
    using S = TaskSlots::BlendAllSets;
    // The track is this node's, not a child's: it is the output of queueSyncEventTrack, so that
    // attribute has to be produced before this task can run.
    ownInput(net, task, S::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
    defInput(net, task, S::Mode, ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, ATTRIB_TYPE_UINT);
    defInput(net, task, S::Loop, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
    sourceInputs(net, task, S::FirstSet, s, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
                 ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
    // The weights follow a variable number of sets, so their slot comes from n, which must be the
    // same count that was given to queueTask.
    weightsInput(f, net, task, S::weights(n));
    return task;
  }
  // Blend2 and Blend2x2: sets, the node's track, weights, matching op, loop, the optional offset.
  const u32 k = s.count;
  sourceInputs(net, task, 1, s, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  ownInput(net, task, 1 + k, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  weightsInput(f, net, task, 2 + k);
  defInput(net, task, 3 + k, ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, ATTRIB_TYPE_UINT);
  defInput(net, task, 4 + k, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  // Bound with the optional variant because this control input need not be connected; the slot is
  // still counted in n.
  nodeShareInitOptionalNodeBinInput(net, task, 5 + k, ATTRIB_SEMANTIC_CP_UINT, ATTRIB_TYPE_UINT);
  return task;
}

// Combines the sources' sampled events; under a parent that gives only update time the node's
// duration events are sampled too.
Task* queueSampledEvents(Family f, NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // The sources are checked before the parent is looked at, so too few active children give null
  // in both modes.
  const NodeID id = node->getNodeID();
  EventSources s;
  if (!eventSources(f, net->getNodeConnections(id), s)) return nullptr;
  if (f == Family::BlendAll && s.count == 1) return passOnlyChild(node, queue, net, dep);
  const bool byTime = parentGivesUpdateTime(id, net);
  // Without an update time from the parent only the sampled buffers are combined, and the shared
  // blend helpers queue that. The fixed families hand over the ids found here, while the BlendAll
  // helper is given only the node.
  if (!byTime) {
    if (f == Family::Blend2)
      return queueBlend2Task(node, queue, net, dep, kTaskCombine2SampledEventsBuffers,
                             ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, s.ids[0], s.ids[1]);
    if (f == Family::Blend2x2)
      return queueBlend2x2Task(node, queue, net, dep, kTaskCombine2x2SampledEventsBuffers,
                               ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, s.ids);
    return nodeBlendAllQueueSampledEventsBuffers(node, queue, net, dep);
  }
  const u32 taskID = f == Family::Blend2     ? kTaskCombine2SampledEventsBuffersAndSampleDurationEvents
                     : f == Family::Blend2x2 ? kTaskCombine2x2SampledEventsBuffersAndSampleDurationEvents
                                             : kTaskCombineAllSampledEventsBuffersAndSampleDurationEvents;
  // All three families share one positional layout here, with k + 6 slots. For Blend2, k = 2 gives
  // 8: output 0, buffers 1 and 2, duration sets 3, sync track 4, fraction position 5, weights 6,
  // loop 7.
  const u32 k = s.count;
  Task* task = queue->queueTask(taskID, id, k + 6, dep, false, kQueueFlagB, flagC(f), false);
  if (!task) return nullptr;
  nodeShareInitOutput(net, task, 0, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER,
                      nodeShareBinAnimSet(net, id));
  sourceInputs(net, task, 1, s, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  // These three inputs are the node's own results from its duration-set, sync-track and time
  // tasks, not the children's. They let the task sample the blended duration events at the node's
  // blended position.
  ownInput(net, task, 1 + k, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  ownInput(net, task, 2 + k, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  ownInput(net, task, 3 + k, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS);
  weightsInput(f, net, task, 4 + k);
  defInput(net, task, 5 + k, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  return task;
}

}  // namespace

// --- time ---

Task* nodeBlend2SyncEventsQueueTimePos(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // Queues the update of the node's playback position through its own sync-event track. The parent
  // decides the form: it supplies either an update time or a sync-event position, and each has its
  // own task and slot enum.
  const NodeID id = node->getNodeID();
  const bool byTime = parentGivesUpdateTime(id, net);
  const NodeID parent = activeParent(id, net);
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  const u32 frame = net->getCurrentFrameNo();
  using T = TaskSlots::Blend2ViaTimePos;
  using E = TaskSlots::Blend2ViaSyncEventPos;
  // The task id and the parameter count must come from the same layout, since the slots bound
  // below are indexed by that layout's enum.
  Task* task = queue->queueTask(byTime ? kTaskBlend2SyncEventsUpdateTimeViaTimePos
                                       : kTaskBlend2SyncEventsUpdateTimeViaSyncEventPos,
                                id, byTime ? u32(T::Count) : u32(E::Count), dep, false, kQueueFlagB, 0, false);
  if (!task) return nullptr;
  if (byTime) {
    // Owned by the parent and targeted at this node, because a parent may give each child a
    // different update.
    nodeShareInitInput(net, task, T::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS,
                       parent, id, ANIMATION_SET_ANY);
    nodeShareInitOutput(net, task, T::TimePos, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, set);
    nodeShareInitOutput(net, task, T::FractionPos, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS, set);
    defInput(net, task, T::Loop, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
    ownInput(net, task, T::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
    // Besides time and fraction, the task updates the node's position in sync-event space. It is
    // bound to this frame's entry in the node's own bin, with no target node.
    Task::initParamFromNodeBinChecked(net, task, T::UpdateSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
                                      ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, INVALID_NODE_ID, frame, set);
    nodeShareInitOutput(net, task, T::Looped, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, ATTRIB_TYPE_BOOL, set);
    // Only the time-driven layout binds an initial position here. In the other branch the position
    // comes from the parent's sync-event position.
    nodeShareInitPassThroughParentsInput(net, task, T::PlaybackPosInit, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT,
                                         ATTRIB_TYPE_PLAYBACK_POS_INIT);
    return task;
  }
  // From here on only slots of E may be used. The outputs are the same four as in the time-driven
  // branch, but the driving input is a position in the parent's sync events.
  nodeShareInitInput(net, task, E::ParentSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
                     ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, parent, id, ANIMATION_SET_ANY);
  nodeShareInitOutput(net, task, E::TimePos, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, set);
  nodeShareInitOutput(net, task, E::FractionPos, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS, set);
  ownInput(net, task, E::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  defInput(net, task, E::Loop, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL);
  Task::initParamFromNodeBinChecked(net, task, E::UpdateSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
                                    ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, INVALID_NODE_ID, frame, set);
  nodeShareInitOutput(net, task, E::Looped, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, ATTRIB_TYPE_BOOL, set);
  return task;
}

// --- tracks, duration sets and sampled events ---

Task* nodeBlend2SyncEventsQueueSyncEventTrack(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // Null with fewer than two active children; a third or later one is not read.
  return queueSyncEventTrack(Family::Blend2, node, queue, net, dep);
}
Task* nodeBlend2SyncEventsQueueBlend2DurationEventTrackSets(NodeDef* node, TaskQueue* queue, Network* net,
                                                            TaskParameter* dep) {
  return queueDurationSets(Family::Blend2, node, queue, net, dep);
}
Task* nodeBlend2SyncEventsQueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueSampledEvents(Family::Blend2, node, queue, net, dep);
}
// Needs at least four active children and returns null otherwise, without falling back to a
// two-way blend.
Task* nodeBlend2x2SyncEventsQueueSyncEventTrack(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueSyncEventTrack(Family::Blend2x2, node, queue, net, dep);
}
Task* nodeBlend2x2SyncEventsQueueBlend2x2DurationEventTrackSets(NodeDef* node, TaskQueue* queue, Network* net,
                                                                TaskParameter* dep) {
  return queueDurationSets(Family::Blend2x2, node, queue, net, dep);
}
Task* nodeBlend2x2SyncEventsQueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net,
                                                      TaskParameter* dep) {
  return queueSampledEvents(Family::Blend2x2, node, queue, net, dep);
}
// No active child gives null, one is passed through, and two or more are blended in a single task.
Task* nodeBlendAllSyncEventsQueueSyncEventTrack(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueSyncEventTrack(Family::BlendAll, node, queue, net, dep);
}
// Despite Blend2 in its name, this queues the BlendAll task over every active child.
Task* nodeBlendAllSyncEventsQueueBlend2DurationEventTrackSets(NodeDef* node, TaskQueue* queue, Network* net,
                                                              TaskParameter* dep) {
  return queueDurationSets(Family::BlendAll, node, queue, net, dep);
}
// Under a parent that gives update time, two or more children lead to the task that also samples
// the duration events; a lone child is passed through in either mode.
Task* nodeBlendAllSyncEventsQueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net,
                                                      TaskParameter* dep) {
  return queueSampledEvents(Family::BlendAll, node, queue, net, dep);
}

}  // namespace KR
