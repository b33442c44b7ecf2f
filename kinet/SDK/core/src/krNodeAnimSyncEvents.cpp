// The animation playback node (nodeAnimSyncEvents...): generating-node query, time and event
// queuing, and the dispatch of sampling to the source's format.
#include "kinet/krNodeAnimSyncEvents.h"

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krEventTrack.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSourceAnimClip.h"
#include "kinet/krSyncEventTrack.h"

namespace KR {

namespace {

// Task IDs handed to queueTask. queueTimePos picks from the first pair and queueSampledEvents from
// the second, both by whether a node above generates a sync event position.
constexpr u32 TASK_UPDATE_TIME_POS = 0;
constexpr u32 TASK_UPDATE_SYNC_EVENT_POS = 1;
constexpr u32 TASK_SAMPLE_EVENTS = 16;
constexpr u32 TASK_SAMPLE_EVENTS_INC_DURATION = 17;

// Falls back to set 0 when the node has no bin. The result labels the outputs queued here and also
// picks the animation set whose definition attributes are read.
AnimSetIndex nodeAnimSet(const Network* net, NodeID node) {
  const NodeBin* bin = net->getNodeBin(node);
  return bin ? bin->m_lastUpdateAnimSetIdx : 0;
}

// Binds an input produced by owner, which may be this node or one above it. It asks for the
// current frame but any animation set, so the producer need not use the same set index as this
// node.
void ownInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID owner) {
  Task::initInputParam(net, task, index, semantic, type, owner, INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}
void ownOutput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, AnimSetIndex animSet) {
  Task::initOutputParam(net, task, index, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(), animSet);
}

// The node above that generates its update sync event position; 0xFFFF when the parent only
// gives update time. The parent is asked for the sync event position, as the blend and mirror
// nodes ask theirs: asking for the update time would make every playback node below the network
// node (which generates update time) wait for a sync event position nothing produces. An answer
// naming the node itself (the network node forwards the question to its root) counts as none.
NodeID parentTimeGenerator(NodeID node, Network* net, NodeID& parent) {
  // Written before the search, so the caller has the parent ID even when no generator is found;
  // queueTimePos then uses it as the source of the update time.
  parent = net->getNodeConnections(node)->m_activeParentNodeID;
  NodeDef* parentDef = net->getNetworkDef()->getNodeDef(parent);
  const FindGeneratingNodeForSemanticFn find = parentDef ? parentDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  // A parent without a definition or without a search function counts the same as a parent that
  // generates nothing.
  const NodeID g = find ? find(node, false, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, parentDef, net) : INVALID_NODE_ID;
  return g == node ? INVALID_NODE_ID : g;
}

// The node's update sync event position is kept from update to update: the task reads its earlier
// value as the starting point, then overwrites it. The first update creates it, permanent.
void syncEventPosInOut(Network* net, Task* task, u32 index, AnimSetIndex animSet) {
  const NodeID node = task->m_owningNodeID;
  const NodeBin* bin = net->getNodeBin(node);
  // The entry may carry the frame of an earlier update, hence the search over any frame.
  const NodeBinEntry* e = bin ? bin->findEntry(ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, INVALID_NODE_ID,
                                               VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY)
                              : nullptr;
  // The stored value is reused only if it is permanent, has data and is of the playback type.
  // Anything else falls through to a fresh output, since the task would otherwise read and
  // overwrite memory laid out for another type.
  if (e && e->m_lifespan == LIFESPAN_FOREVER && e->m_attribDataHandle.m_attribData &&
      e->m_attribDataHandle.m_attribData->m_type == ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS) {
    TaskParameter& p = task->params()[index];
    p.m_attribAddress = {node, INVALID_NODE_ID, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, animSet, net->getCurrentFrameNo()};
    p.m_taskParamFlags = TPARAM_FLAG_OUTPUT | TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR;
    p.m_lifespan = LIFESPAN_FOREVER;
    p.m_attribType = ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS;
    p.m_pad = 0;
    // The parameter shares the existing data, so the task's write lands in the same memory that
    // the next update will find.
    p.m_attribDataHandle = e->m_attribDataHandle;
    return;
  }
  ownOutput(net, task, index, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, animSet);
  // Set after ownOutput and needed by the check above: an entry without LIFESPAN_FOREVER would not
  // be accepted on the next update, and the earlier position would be lost.
  task->params()[index].m_lifespan = LIFESPAN_FOREVER;
}

// Queues the task that moves the playback position on. With no generator above, the parent's
// update time drives it; otherwise it follows the generator's sync event position. Either way it
// outputs this node's own sync event position, and the time position, sample position and looped
// flag that the event and sampling tasks take as inputs.
Task* queueTimePos(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  NodeID parent = INVALID_NODE_ID;
  const NodeID generator = parentTimeGenerator(node, net, parent);
  const bool byTime = generator == INVALID_NODE_ID;
  const NodeID source = byTime ? parent : generator;
  const AnimSetIndex animSet = nodeAnimSet(net, node);
  using T = TaskSlots::AnimUpdateTimePos;
  using E = TaskSlots::AnimUpdateSyncEventPos;
  // The two variants have different parameter layouts, so the count and the slot enum must be
  // chosen together with the task ID.
  Task* task = queue->queueTask(byTime ? TASK_UPDATE_TIME_POS : TASK_UPDATE_SYNC_EVENT_POS, node,
                                byTime ? u32(T::Count) : u32(E::Count), param, false, 1, 0);
  if (!task) return nullptr;
  if (byTime) {
    // Asked for this node: a parent that gives each child its own update time (a transition's
    // source and destination) answers this child's.
    Task::initInputParam(net, task, T::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS,
                         source, node, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
    syncEventPosInOut(net, task, T::UpdateSyncEventPos, animSet);
    ownOutput(net, task, T::TimePos, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
  } else {
    ownInput(net, task, E::ParentSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
             ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, source);
    ownOutput(net, task, E::TimePos, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
    syncEventPosInOut(net, task, E::UpdateSyncEventPos, animSet);
  }
  // From here on T's slot names serve both variants. The assertion holds the two enums to the same
  // indices, so moving a shared slot in only one of them stops the build instead of binding a
  // parameter to the wrong place.
  static_assert(u32(T::AnimSamplePos) == E::AnimSamplePos && u32(T::FractionPos) == E::FractionPos &&
                u32(T::Looped) == E::Looped && u32(T::Loop) == E::Loop && u32(T::SourceAnim) == E::SourceAnim &&
                u32(T::SyncTrack) == E::SyncTrack);
  ownOutput(net, task, T::AnimSamplePos, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
  ownOutput(net, task, T::FractionPos, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS, animSet);
  ownOutput(net, task, T::Looped, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, ATTRIB_TYPE_BOOL, animSet);
  Task::initDefInputParam(net, task, T::Loop, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, node, animSet);
  Task::initDefInputParam(net, task, T::SourceAnim, ATTRIB_SEMANTIC_SOURCE_ANIM, ATTRIB_TYPE_SOURCE_ANIM, node, animSet);
  // The track is looked for on this node itself: nodeAnimSyncEventsUpdateConnections puts it in
  // the node's bin and so has to run earlier.
  ownInput(net, task, T::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, node);
  if (byTime) {
    // Optional: a playback-position initialisation above the node, bound only when present.
    TaskParameter& init = task->params()[T::PlaybackPosInit];
    // The address names this node although the entry may belong to a node above; the handle found
    // by the search ties the slot to the data. If nothing is found, the slot keeps its address and
    // flags and is given no handle here.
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

// Queues the task that fills the sampled events buffer. The same test as in queueTimePos picks the
// variant, so a node driven by update time also gets the duration event inputs, while one that
// follows a generator above gets the shorter list without them.
Task* queueSampledEvents(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  NodeID parent = INVALID_NODE_ID;
  const bool withDuration = parentTimeGenerator(node, net, parent) == INVALID_NODE_ID;
  const AnimSetIndex animSet = nodeAnimSet(net, node);
  using S = TaskSlots::SampleEvents;
  Task* task = queue->queueTask(withDuration ? TASK_SAMPLE_EVENTS_INC_DURATION : TASK_SAMPLE_EVENTS, node,
                                withDuration ? u32(S::Count) : S::kCountWithoutDuration, param, false, 1, 0);
  if (!task) return nullptr;
  ownOutput(net, task, S::Out, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, animSet);
  Task::initDefInputParam(net, task, S::SourceEventTracks, ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS,
                          ATTRIB_TYPE_SOURCE_EVENT_TRACKS, node, animSet);
  // This is the output of the task from queueTimePos, so the events are sampled at the position of
  // the same node and frame.
  ownInput(net, task, S::TimePos, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, node);
  Task::initDefInputParam(net, task, S::SourceAnim, ATTRIB_SEMANTIC_SOURCE_ANIM, ATTRIB_TYPE_SOURCE_ANIM, node, animSet);
  Task::initDefInputParam(net, task, S::Loop, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, node, animSet);
  if (withDuration) {
    // Both attributes come from the node's own bin, where nodeAnimSyncEventsUpdateConnections adds
    // them. They are bound only when S::Count parameters were requested above.
    ownInput(net, task, S::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, node);
    ownInput(net, task, S::DurationSet, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
             node);
  }
  return task;
}

// Builds the sync event track and the duration event track set of the node from its source's
// event tracks into the network's persistent memory.
AttribDataHandle buildSyncTrack(Network* net, const SourceAnimClip& clip, const AttribDataSourceEventTracks* tracks,
                                bool loop, i32 startEvent) {
  // The persistent allocator is used because the track can outlive the update that builds it: it
  // may be added with LIFESPAN_FOREVER.
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const AttribMemoryRequirements req = AttribDataSyncEventTrack::getMemoryRequirements();
  void* mem = alloc->memAlloc(req.size, req.alignment);
  if (!mem) return {};
  MemoryResource r{reinterpret_cast<uintptr_t>(mem), req.size};
  const AttribDataHandle h = AttribDataSyncEventTrack::initInResource(r);
  auto* a = static_cast<AttribDataSyncEventTrack*>(h.m_attribData);
  // The attribute records the allocator its memory came from, which initInResource is not given.
  a->m_allocator = alloc;
  // Only the first discrete track shapes the sync track. Without one, discrete is null and the
  // sync track is set up with no source events.
  const EventTrackDefBase* discrete = tracks && tracks->m_numDiscreteTracks ? tracks->m_discreteTracks[0] : nullptr;
  // The start and length are passed unscaled, while the later product gives the clipped part in
  // the unit of m_duration: a length of 0.5 with an m_duration of 4 gives 2.
  a->m_syncEventTrack.initFromDiscreteEventTrack(clip.m_start, clip.length(), 0, discrete, loop, startEvent,
                                                 clip.length() * clip.m_duration, clip.m_backwards);
  return h;
}

// Allocates one block sized for all tracks and events, then fills it from the source. The sync
// track must already be built, because initFromSource takes it as an input.
AttribDataHandle buildDurationSet(Network* net, const SourceAnimClip& clip, const AttribDataSourceEventTracks* tracks,
                                  const SyncEventTrack& syncTrack, bool loop) {
  const u32 numTracks = tracks ? tracks->m_numDurationTracks : 0;
  // Summed in 64 bits so that the limit check below sees the true total. Two tracks of 0x80000000
  // events add up to 0x100000000, which is refused; a 32-bit sum would wrap to 0 and reserve far
  // too little memory.
  u64 events = 0;
  for (u32 t = 0; t < numTracks; ++t)
    if (tracks->m_durationTracks[t]) events += tracks->m_durationTracks[t]->m_numEvents;
  if (events > 0xFFFFFFFFu) return {};
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const AttribMemoryRequirements req = AttribDataDurationEventTrackSet::getMemoryRequirements(numTracks, u32(events));
  void* mem = alloc->memAlloc(req.size, req.alignment);
  if (!mem) return {};
  // Must get the same counts as getMemoryRequirements, since the block was sized for them.
  const AttribDataHandle h = AttribDataDurationEventTrackSet::initInPlace(mem, numTracks, u32(events));
  h.m_attribData->m_allocator = alloc;
  auto* set = static_cast<AttribDataDurationEventTrackSet*>(h.m_attribData);
  // Without duration tracks the set still exists but is not filled, so there is an attribute for
  // the event task to bind. The test also guards the use of tracks, which can be null only when
  // numTracks is 0.
  if (numTracks)
    reportDroppedEventEntries("duration events from the source",
                              set->m_set.initFromSource(tracks->m_durationTracks, numTracks, clip.m_start,
                                                        clip.length(), syncTrack, loop, clip.m_backwards));
  return h;
}

// Node definition -> source -> format index -> the format's queuing function of the kind.
Task* dispatchToFormat(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param, AnimSourceTaskKind kind) {
  // A null return means that no task was queued: the source is missing or of another type, its
  // format index lies beyond the registered formats, or the format has no function for this kind.
  const AttribDataSourceAnim* source = nodeAnimSyncEventsGetSource(def, net);
  if (!source) return nullptr;
  const Manager& m = Manager::getInstance();
  if (source->m_animFormat >= m.getNumAnimationFormats()) return nullptr;
  const AnimationFormatEntry& format = m.getAnimationFormatAt(source->m_animFormat);
  // The last branch takes whatever is neither Transforms nor TrajectoryDelta, so a kind added to
  // the enum would end up there unless it gets a case of its own.
  const QueueAttrTaskFn fn = kind == AnimSourceTaskKind::Transforms        ? format.queueTransforms
                             : kind == AnimSourceTaskKind::TrajectoryDelta ? format.queueTrajectoryDelta
                                                                          : format.queueTrajectoryDeltaAndTransforms;
  return fn ? fn(def, queue, net, param) : nullptr;
}

}  // namespace

// Reads the source from the node definition, for the animation set the node last updated with. The
// type is checked before the cast, so an attribute of another type yields null just like a missing
// one.
AttribDataSourceAnim* nodeAnimSyncEventsGetSource(const NodeDef* node, const Network* net) {
  AttribData* a = node->getAttribData(ATTRIB_SEMANTIC_SOURCE_ANIM, nodeAnimSet(net, node->getNodeID()));
  return a && a->m_type == ATTRIB_TYPE_SOURCE_ANIM ? static_cast<AttribDataSourceAnim*>(a) : nullptr;
}

// Queues a format's task with the playback node's parameters. Slots are filled in sequence by i,
// so the order of the blocks is the parameter layout. Transforms with a rig gives sample position
// 0, source 1, rig 2, transform buffer 3; without a rig the buffer moves up to 2. The trajectory
// kinds give output 0, source 1, sample position 2, looped flag 3, rig 4.
Task* nodeAnimSyncEventsQueueSourceTask(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param, u32 taskID,
                                        u32 numParams, AnimSourceTaskKind kind, bool withRig) {
  const NodeID node = def->getNodeID();
  const AnimSetIndex animSet = nodeAnimSet(net, node);
  Task* task = queue->queueTask(taskID, node, numParams, param, false, 1, 0, false);
  if (!task) return nullptr;
  u32 i = 0;
  const bool transforms = kind == AnimSourceTaskKind::Transforms;
  // Each step tests i against numParams, so a shorter list is cut at its end: a trajectory task
  // with numParams 3 gets neither the looped flag nor the rig. Without the test, parameters would
  // be written past the requested count.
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
  // The rig is looked up on node 0, not on the playback node.
  if (withRig && i < numParams) Task::initDefInputParam(net, task, i++, ATTRIB_SEMANTIC_RIG, ATTRIB_TYPE_RIG, 0, animSet);
  if (transforms && i < numParams)
    ownOutput(net, task, i++, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, animSet);
  return task;
}

// Prepares the attributes that the time and event tasks read, so it has to run before those tasks
// are queued. The node's own ID is returned on every path, including a missing bin and a failed
// allocation.
NodeID nodeAnimSyncEventsUpdateConnections(NodeDef* def, Network* net) {
  const NodeID node = def->getNodeID();
  NodeBin* bin = net->getNodeBin(node);
  if (!bin) return node;
  // The sync track entry doubles as the marker that the work is done. While it is in the bin, a
  // changed loop flag or start index has no effect on the built track.
  if (NodeBinFindEntry(bin, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY))
    return node;  // built on an earlier update
  const AnimSetIndex animSet = nodeAnimSet(net, node);
  const SourceAnimClip clip = getSourceAnimClip(nodeAnimSyncEventsGetSource(def, net));
  AttribData* tracksAttr = def->getAttribData(ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, animSet);
  const auto* tracks = tracksAttr && tracksAttr->m_type == ATTRIB_TYPE_SOURCE_EVENT_TRACKS
                           ? static_cast<const AttribDataSourceEventTracks*>(tracksAttr)
                           : nullptr;
  AttribData* loopAttr = def->getAttribData(ATTRIB_SEMANTIC_LOOP, animSet);
  // A missing attribute or one of another type means no looping, and in the same way start event 0
  // below.
  const bool loop = loopAttr && loopAttr->m_type == ATTRIB_TYPE_BOOL && static_cast<AttribDataBool*>(loopAttr)->m_value;
  AttribData* startAttr = def->getAttribData(ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, animSet);
  // Clearing the top bit keeps the signed index from becoming negative: 0x80000002 becomes 2, and
  // values up to 0x7FFFFFFF pass unchanged.
  const i32 startEvent =
      startAttr && startAttr->m_type == ATTRIB_TYPE_UINT ? i32(static_cast<AttribDataUInt*>(startAttr)->m_value & 0x7FFFFFFF)
                                                         : 0;
  // With a playback-position initialisation above, the start may change from update to update:
  // the attributes then last this update only and are built again on the next.
  const bool initialised = net->findAttribThroughPassThroughParents(ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, node,
                                                                    INVALID_NODE_ID, VALID_FRAME_ANY_FRAME,
                                                                    ANIMATION_SET_ANY) != nullptr;
  const u16 lifespan = initialised ? 1 : LIFESPAN_FOREVER;
  const AttribDataHandle track = buildSyncTrack(net, clip, tracks, loop, startEvent);
  // Nothing has been added yet, so the entry test at the top finds nothing next time and the build
  // is tried again.
  if (!track.m_attribData) return node;
  const AttribDataHandle set = buildDurationSet(
      net, clip, tracks, static_cast<AttribDataSyncEventTrack*>(track.m_attribData)->m_syncEventTrack, loop);
  // Both attributes get the same lifespan. The test at the top looks for the sync track alone and
  // relies on the duration set lasting as long.
  NodeBin::addAttrib(net, {node, INVALID_NODE_ID, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ANIMATION_SET_ANY, VALID_FOREVER},
                     track, lifespan);
  if (set.m_attribData)
    NodeBin::addAttrib(net,
                       {node, INVALID_NODE_ID, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ANIMATION_SET_ANY, VALID_FOREVER},
                       set, lifespan);
  return node;
}

// Claims the semantics this node produces itself; for others it returns INVALID_NODE_ID without
// asking further nodes. The range test relies on the order of the semantic enum: a value inserted
// between the two bounds would be claimed without any change here.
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
// Leads to the same queueTimePos as the function below. In both cases the sync track is taken from
// the node's bin, so a change there affects both.
Task* nodeAnimSyncEventsQueueTimePosDynamicSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                     TaskParameter* param) {
  return queueTimePos(node, queue, net, param);
}
Task* nodeAnimSyncEventsQueueTimePosPreCompSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                     TaskParameter* param) {
  return queueTimePos(node, queue, net, param);
}
// Shares queueSampledEvents with the function below; the choice of task variant depends on the
// parent, not on which of the two is called.
Task* nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                                 TaskParameter* param) {
  return queueSampledEvents(node, queue, net, param);
}
Task* nodeAnimSyncEventsQueueSampledEventsBufferPreCompSyncTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                                 TaskParameter* param) {
  return queueSampledEvents(node, queue, net, param);
}

}  // namespace KR
