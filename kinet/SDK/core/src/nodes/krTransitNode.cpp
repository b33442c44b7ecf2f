// Transit node functions (plain and sync-event kinds): update connections with the dead-blend
// switch, the queuing of the transition's tasks, the generating-node query and deletion.
#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/krTaskQueue.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krStateMachine.h"
#include "kinet/nodes/krTransit.h"

namespace KR {

namespace {

constexpr u32 kTaskTransitTimePos = 174;
constexpr u32 kTaskTransitDeadBlendTimePos = 175;
constexpr u32 kTaskSyncViaSyncEventPos = 176;
constexpr u32 kTaskSyncViaTimePos = 177;
constexpr u32 kTaskBlendTracks = 178;
constexpr u32 kTaskPassTrack = 179;
constexpr u32 kTaskDeadBlendCacheState = 180;
constexpr u32 kTaskDeadBlendTransforms = 182;
constexpr u32 kTaskDeadBlendTrajectoryAndTransforms = 183;
constexpr u32 kTaskDeadBlendTrajectory = 184;
constexpr u32 kTaskCombine2Events = 90;
constexpr u32 kTaskCombine2EventsAndDuration = 91;
constexpr u32 kTaskBlend2DurationSets = 92;
// Lifespan of what the next update of the transition reads back.
constexpr u16 kKeepForNextFrame = 2;

NodeConnections* conn(Network* net, NodeID id) { return net->getNodeConnections(id); }
// A node without connections counts as having no children, which sends the queuing functions down
// their path for fewer than two.
u16 numChildren(const Network* net, NodeID id) {
  const NodeConnections* c = net->getNodeConnections(id);
  return c ? c->m_numActiveChildNodes : 0;
}

// Looks in the anim set of the node's bin first and in set 0 when that gives nothing. The type is
// tested before the cast and both transition kinds are accepted, so null means that there is no
// definition of either kind.
const AttribDataTransitDef* transitDef(const NodeDef* node, const Network* net) {
  const AnimSetIndex set = nodeShareBinAnimSet(net, node->getNodeID());
  AttribData* a = set != ANIMATION_SET_ANY ? node->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, set) : nullptr;
  if (!a) a = node->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0);
  if (!a || (a->m_type != ATTRIB_TYPE_TRANSIT_DEF && a->m_type != ATTRIB_TYPE_TRANSIT_SYNC_EVENTS_DEF)) return nullptr;
  return static_cast<const AttribDataTransitDef*>(a);
}

// The type test is what makes the static_casts of the callers valid. A missing bin, entry or
// attribute and an attribute of another type all come back as null, so callers need one test.
AttribData* binAttrib(const Network* net, NodeID node, AttribDataSemantic semantic, u32 frame, u16 type) {
  const NodeBin* bin = net->getNodeBin(node);
  const NodeBinEntry* e = bin ? bin->findEntry(semantic, INVALID_NODE_ID, frame, ANIMATION_SET_ANY) : nullptr;
  AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  return a && a->m_type == type ? a : nullptr;
}
u32 previousFrame(const Network* net) { return net->getCurrentFrameNo() - 1; }

// The previous frame's completion and reversal of the transition: the bool attributes of the
// plain kind, the flag bytes of the sync-event kind's state.
void previousOutcome(const Network* net, NodeID id, bool syncEvents, bool& complete, bool& reversed) {
  // Both start as false, so a transition with nothing stored for the previous frame, as on its
  // first update, reads as still running forwards.
  complete = reversed = false;
  if (syncEvents) {
    if (auto* s = static_cast<AttribDataTransitSyncEvents*>(
            binAttrib(net, id, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, previousFrame(net), ATTRIB_TYPE_TRANSIT_SYNC_EVENTS))) {
      // The low byte is the completion and what lies above it the reversal: 0x0100 is reversed but
      // not complete, 0x0101 is both.
      complete = (s->m_flags & 0xFF) != 0;
      reversed = (s->m_flags >> 8) != 0;
    }
    return;
  }
  if (auto* c = static_cast<AttribDataBool*>(
          binAttrib(net, id, ATTRIB_SEMANTIC_TRANSIT_COMPLETE, previousFrame(net), ATTRIB_TYPE_BOOL)))
    complete = c->m_value != 0;
  if (auto* r = static_cast<AttribDataBool*>(
          binAttrib(net, id, ATTRIB_SEMANTIC_TRANSIT_REVERSED, previousFrame(net), ATTRIB_TYPE_BOOL)))
    reversed = r->m_value != 0;
}

void releaseEntries(Network* net, NodeID node, AttribDataSemantic semantic) {
  NodeBin* bin = net->getNodeBin(node);
  if (!bin) return;
  // The walk holds the address of the link rather than the entry, so the head of the list and a
  // later entry are unlinked in the same way.
  NodeBinEntry** link = &bin->m_attributes;
  while (NodeBinEntry* e = *link) {
    if (e->m_address.m_semantic != semantic) {
      // The link moves on past an entry that stays. After a removal it already points at the
      // successor, so matching entries in a row are all found.
      link = &e->m_next;
      continue;
    }
    *link = e->m_next;
    // The attribute goes before the entry, because the entry holds the handle to it. The entry is
    // unlinked by then and returns to the allocator it names itself.
    e->releaseAttrib();
    e->m_allocator->memFree(e);
  }
}

// The destination of an instant transition starts at the start position the mode gives.
void storeInstantStart(Network* net, NodeID id, const AttribDataTransitDef* def, NodeID source, NodeID dest) {
  const u32 prev = previousFrame(net);
  auto* track = static_cast<AttribDataSyncEventTrack*>(
      binAttrib(net, dest, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, prev, ATTRIB_TYPE_SYNC_EVENT_TRACK));
  auto* srcPos = static_cast<AttribDataUpdateSyncEventPlaybackPos*>(binAttrib(
      net, source, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, VALID_FRAME_ANY_FRAME, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS));
  f32 pos = 0;
  // Index and fraction become one number: event 2 with a fraction of 0.25 gives 2.25. The value is
  // copied out here because the attribute may be released further down.
  if (srcPos) pos = f32(srcPos->m_absPosAdj.m_index) + srcPos->m_absPosAdj.m_fraction;
  f32 cp = 0;
  bool haveCP = false;
  if (def->m_startCPPresent)
    if (AttribData* a = net->updateOutputCPAttrib(def->m_startCPNode, def->m_startCPPin);
        a && a->m_type == ATTRIB_TYPE_FLOAT) {
      cp = static_cast<AttribDataFloat*>(a)->m_value;
      haveCP = true;
    }
  // A null pointer tells the callee that an input is absent, which a plain 0 could not: 0 is also
  // a valid position or control parameter value.
  const TransitStart start = transitDestinationStart(def, srcPos ? &pos : nullptr,
                                                     track ? &track->m_syncEventTrack : nullptr,
                                                     haveCP ? &cp : nullptr, id, false);
  // When one node is both source and destination, its stored sync event positions are removed so
  // that they do not outlive the new start. srcPos may point at one of them and must not be read
  // after this line.
  if (dest == source) releaseEntries(net, dest, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS);
  const bool flag = def->m_destinationStartMode == 0 || def->m_destinationStartMode == 5;
  // An initial position already in the bin is overwritten in place, so a repeated instant
  // transition to the same node does not pile up entries.
  if (auto* init = static_cast<AttribDataPlaybackPosInit*>(
          binAttrib(net, dest, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, VALID_FRAME_ANY_FRAME, ATTRIB_TYPE_PLAYBACK_POS_INIT))) {
    init->m_initWithDurationFraction = flag;
    init->m_startValue = start.value;
    init->m_third = 0;
    return;
  }
  // The new attribute comes from the persistent allocator because its entry is added with an
  // unlimited lifespan.
  const AttribDataHandle h = AttribDataPlaybackPosInit::create(net->getPersistentAllocator(), flag, start.value, 0);
  if (!h.m_attribData) return;
  // If the bin does not take the attribute, ownership stays here and it has to be released, or it
  // would leak.
  if (!net->addAttribToBin({dest, INVALID_NODE_ID, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, ANIMATION_SET_ANY, VALID_FOREVER},
                           h, LIFESPAN_FOREVER))
    attribRelease(h.m_attribData);
}

// Updates child `i`; a child that finished a transition of its own hands back its result, which
// takes its place.
NodeID updateChild(Network* net, NodeID id, u16 i, AnimSetIndex set) {
  NodeConnections* c = net->getNodeConnections(id);
  const NodeID child = c->m_activeChildNodeIDs[i];
  // A nested transition returns its own ID while it runs and the child it kept once it has
  // finished, see transitUpdateConnections.
  const NodeID result = net->updateNodeInstanceConnections(child, set);
  if (result != child && result != INVALID_NODE_ID) {
    c->m_activeChildNodeIDs[i] = result;
    // The kept node hung below the finished transition, so its parent link is set to this node as
    // well as the slot. If slot 1 holds node 12 and its update returns 7, slot 1 becomes 7 and the
    // parent of 7 becomes `id`. Without this the ownership tests on m_activeParentNodeID would
    // fail for it.
    if (NodeConnections* rc = net->getNodeConnections(result)) rc->m_activeParentNodeID = id;
    return result;
  }
  return child;
}

// The state is stored without an end of life because later updates read m_deadBlending back to
// know that the switch has been made. Null means that the state could not be created or stored,
// and in the second case its memory has been freed here.
AttribDataDeadBlendState* findOrCreateDeadBlendState(Network* net, NodeID id) {
  if (AttribDataDeadBlendState* s = findDeadBlendStateAttrib(net, id)) return s;
  const AttribDataHandle h = AttribDataDeadBlendState::create(net->getPersistentAllocator(), 0);
  if (!h.m_attribData) return nullptr;
  if (!net->addAttribToBin({id, INVALID_NODE_ID, ATTRIB_SEMANTIC_DEAD_BLEND_STATE, ANIMATION_SET_ANY, VALID_FOREVER}, h,
                           LIFESPAN_FOREVER)) {
    net->getPersistentAllocator()->memFree(h.m_attribData);
    return nullptr;
  }
  return static_cast<AttribDataDeadBlendState*>(h.m_attribData);
}

// Returns the node that belongs in the parent's slot: the transition itself while it runs, or the
// child it leaves behind when it finishes. Inputs and forced states come first, then the previous
// frame's outcome decides between the two paths. The caller has to put the returned ID in place,
// as updateChild does.
NodeID transitUpdateConnections(NodeDef* node, Network* net, bool syncEvents) {
  const NodeID id = node->getNodeID();
  const AttribDataTransitDef* def = transitDef(node, net);
  NodeConnections* c = conn(net, id);
  // Without a definition or connections the transition stays where it is and nothing is changed.
  if (!def || !c) return id;
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  const bool activated = (c->m_flags & NodeConnections::FLAG_ACTIVATED) != 0;
  // 1. The start control parameter.
  if (def->m_startCPPresent) net->updateOutputCPAttrib(def->m_startCPNode, def->m_startCPPin);
  // A pose cached for the dead blend follows an anim-set change.
  remapDeadBlendCache(net, id, set);
  // 2. An instant transition starts its destination where the start mode says.
  if (def->m_duration == 0.0f && activated && c->m_numActiveChildNodes == 2)
    storeInstantStart(net, id, def, c->m_activeChildNodeIDs[0], c->m_activeChildNodeIDs[1]);
  // 3. Forced states, once.
  if (activated)
    for (u32 i = 0; i < def->m_numForcedStates; ++i)
      net->setStateMachineStateByNodeID(def->m_forcedStates[i].m_stateMachineNodeID, def->m_forcedStates[i].m_stateNodeID);
  bool complete = false, reversed = false;
  // The outcome was written by the time task of the previous frame, so a transition is replaced
  // one update after the task reported completion.
  previousOutcome(net, id, syncEvents, complete, reversed);

  // A duration of zero takes the finished path straight away, even though no completion has been
  // stored. Activated with children 5 and 9, such a transition returns 9 from its very first
  // update, unless 9 was replaced by its own result.
  if (!complete && def->m_duration != 0.0f) {
    // 5. Running.
    if (def->m_deadBlendCPPresent) net->updateOutputCPAttrib(def->m_deadBlendCPNode, def->m_deadBlendCPPin);
    // One child is what the switch to the dead blend leaves behind: the destination, moved to slot
    // 0.
    if (c->m_numActiveChildNodes == 1) {
      updateChild(net, id, 0, set);
      return id;
    }
    if (c->m_numActiveChildNodes < 2) return id;
    // The destination is updated first, and the physics test below looks at the node that came
    // back, which may differ from the one that was in the slot.
    const NodeID dest = updateChild(net, id, 1, set);
    // updateChild sets the parent for a replacement. A destination that came back unchanged gets
    // it here, so that it belongs to this transition in either case.
    if (NodeConnections* dc = conn(net, dest)) dc->m_activeParentNodeID = id;
    NodeID source = c->m_activeChildNodeIDs[0];
    const bool destPhysical = net->isSubtreePhysical(dest);
    bool sourcePhysical = false;
    const NodeConnections* sc = conn(net, source);
    // The source may hang below another node or be the destination itself. In both cases it is not
    // this transition's to update or to deactivate.
    const bool sourceIsChild = sc && sc->m_activeParentNodeID == id && source != dest;
    if (sourceIsChild) {
      sourcePhysical = net->isSubtreePhysical(source);
      // With physics on both sides the source is about to be dropped for the dead blend, so it is
      // not updated. With physics on one side or none it is still updated here.
      if (!(destPhysical && sourcePhysical)) source = updateChild(net, id, 0, set);
    }
    // Without physics on either side this is an ordinary blend of two children, and no dead-blend
    // state is created for it.
    if (!destPhysical && !sourcePhysical) return id;
    AttribDataDeadBlendState* state = findOrCreateDeadBlendState(net, id);
    if (!state) return id;
    // Read before the state is written, since m_deadBlending is set below and the switch must run
    // once.
    const bool started = state->m_deadBlending != 0;
    // This flag follows the destination on each update that gets here, while the fields below are
    // frozen once the dead blend has started.
    state->m_destinationPhysical = destPhysical;
    if (started) return id;
    // Mode and slerp flag are stored even if the dead blend does not start, because blendModes
    // takes them from the state while just the destination is physical.
    state->m_blendMode = def->m_blendMode;
    state->m_slerpTrajectoryPosition = def->m_slerpTrajectoryPosition;
    // The source alone decides whether the dead blend starts. A physical destination with a
    // non-physical source sets m_destinationPhysical and keeps both children.
    state->m_deadBlending = sourcePhysical;
    if (!sourcePhysical) return id;
    state->m_duration = def->m_duration;
    // The rates are set up while the source is still attached and both slots are intact. The
    // variant follows whether the network keeps trajectory and transforms in one buffer.
    if (net->isMergedTrajectoryAndTransforms())
      initDeadBlendTrajectoryBufferRates(id, net);
    else
      initDeadBlendTransformRates(id, net);
    if (sourceIsChild) stateMachineDeactivateNode(net, source, id);
    // The destination moves to slot 0 and the count drops to one: children 5 and 9 become 9 alone.
    // The time, blend and pass-through functions rely on this and take slot 0 as the destination
    // during a dead blend.
    c->m_activeChildNodeIDs[0] = dest;
    c->m_numActiveChildNodes = 1;
    return id;
  }

  // 6. Finished: the destination (or, reversed, the source) takes the transition's place.
  NodeID kept = INVALID_NODE_ID;
  // After a dead blend, or when source and destination are one node, there is nothing to choose or
  // to drop. Going on to the next branch with one node in both slots would deactivate the node
  // that is being kept.
  if (c->m_numActiveChildNodes == 1 || (c->m_numActiveChildNodes >= 2 && c->m_activeChildNodeIDs[0] == c->m_activeChildNodeIDs[1])) {
    kept = updateChild(net, id, 0, set);
  } else if (c->m_numActiveChildNodes >= 2) {
    // Both IDs are read before the update, which may write another node into the slot that is
    // kept.
    const NodeID source = c->m_activeChildNodeIDs[0];
    const NodeID dest = c->m_activeChildNodeIDs[1];
    const NodeID dropped = reversed ? dest : source;
    // With children 5 and 9 a forward transition keeps 9 and drops 5, and a reversed one keeps 5
    // and drops 9.
    kept = updateChild(net, id, reversed ? 0 : 1, set);
    const NodeConnections* dc = conn(net, dropped);
    // A dropped node that has another parent by now is still in use there and is left running.
    if (dc && dc->m_activeParentNodeID == id) stateMachineDeactivateNode(net, dropped, id);
    if (reversed && !syncEvents) {
      // A source that is itself a transition runs on reversed.
      AttribData* mine = binAttrib(net, id, ATTRIB_SEMANTIC_TRANSIT_REVERSED, previousFrame(net), ATTRIB_TYPE_BOOL);
      AttribData* its = binAttrib(net, source, ATTRIB_SEMANTIC_TRANSIT_REVERSED, VALID_FRAME_ANY_FRAME, ATTRIB_TYPE_BOOL);
      // Both attributes must exist. A source without a stored reversal, such as one that is not a
      // transition, is left as it is.
      if (mine && its) AttribDataBool::copy(mine, its);
    }
  }
  // Cleaning comes last because the reversal above is read from this node's bin.
  net->cleanNodeData(id);
  // With no children at all nothing was kept, and the transition's own ID is returned.
  return kept == INVALID_NODE_ID ? id : kept;
}

// --- parameters ---

void ownOutput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID target = INVALID_NODE_ID,
               u16 minLifespan = 0) {
  // The output is stamped with the current frame and the anim set of the task's owner. A target
  // names the node the value is meant for, as with the update times handed to the children.
  Task::initOutputParam(net, task, index, semantic, type, target, net->getCurrentFrameNo(),
                        nodeShareBinAnimSet(net, task->m_owningNodeID));
  // The lifespan is raised but not lowered: 1 becomes 2 when 2 is asked for, and a longer one
  // stays. An output that the next frame reads through binInput needs this, or it could be gone by
  // then.
  if (task->params()[index].m_lifespan < minLifespan) task->params()[index].m_lifespan = minLifespan;
}
// The anim set is that of the owner of the attribute, not of the node that queues the task. The
// target separates values that one owner makes for several nodes: a parent's update time is looked
// up with the parent as owner and this node as target.
void nodeInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID owner,
               NodeID target = INVALID_NODE_ID) {
  Task::initInputParam(net, task, index, semantic, type, owner, target, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(),
                       nodeShareBinAnimSet(net, owner));
}
// An optional input straight from a node's bin, of the frame given; bound only when present.
void binInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 type, NodeID owner, u32 frame) {
  // The parameter is filled in completely before the lookup, with an empty handle, so the task
  // finds a well-formed slot whether or not something gets bound.
  TaskParameter& p = task->params()[index];
  p.m_attribAddress = {owner, INVALID_NODE_ID, semantic, ANIMATION_SET_ANY, frame};
  p.m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR;
  p.m_lifespan = 0;
  p.m_attribType = type;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
  // Callers pass INVALID_NODE_ID to leave a slot empty on purpose while the slots behind it keep
  // their index.
  if (owner == INVALID_NODE_ID) return;
  if (const NodeBin* bin = net->getNodeBin(owner))
    if (const NodeBinEntry* e = bin->findEntry(semantic, INVALID_NODE_ID, frame, ANIMATION_SET_ANY))
      if (e->m_attribDataHandle.m_attribData && e->m_attribDataHandle.m_attribData->m_type == type)
        p.m_attribDataHandle = e->m_attribDataHandle;
}
// The attribute type has to match the transition kind, since the two kinds store their definitions
// under different types.
void defInput(Network* net, Task* task, u32 index, NodeDef* node, bool syncEvents) {
  Task::initDefInputParam(net, task, index, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF,
                          syncEvents ? ATTRIB_TYPE_TRANSIT_SYNC_EVENTS_DEF : ATTRIB_TYPE_TRANSIT_DEF, node->getNodeID(),
                          nodeShareBinAnimSet(net, node->getNodeID()));
  // The definition of the bin's anim set, else of anim set 0.
  if (!task->params()[index].m_attribDataHandle.m_attribData)
    Task::initDefInputParam(net, task, index, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF,
                            syncEvents ? ATTRIB_TYPE_TRANSIT_SYNC_EVENTS_DEF : ATTRIB_TYPE_TRANSIT_DEF, node->getNodeID(), 0);
}
// The parameter is addressed by the control parameter's node, not by the transition.
void startCPInput(Network* net, Task* task, u32 index, const AttribDataTransitDef* def) {
  TaskParameter& p = task->params()[index];
  p.m_attribAddress = {def->m_startCPNode, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_FLOAT, ANIMATION_SET_ANY,
                       net->getCurrentFrameNo()};
  p.m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_OUTPUT_CP;
  p.m_lifespan = 0;
  p.m_attribType = ATTRIB_TYPE_FLOAT;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
  // The control parameter is evaluated while the task is being queued and its attribute is bound
  // directly. If it yields nothing the handle stays empty.
  if (AttribData* a = net->updateOutputCPAttrib(def->m_startCPNode, def->m_startCPPin))
    p.m_attribDataHandle = {a, 0, 16, 0};
}

// Asks the parent which node supplies sync event positions to this one. A missing parent
// definition, a parent without a find function and an answer that names the node itself all count
// as no generator. A plain transition as parent does not claim this semantic either, so a child
// below it runs by time. The node must have connections, as they are read without a test.
NodeID parentSyncEventGenerator(NodeID id, Network* net) {
  const NodeID parent = net->getNodeConnections(id)->m_activeParentNodeID;
  NodeDef* parentDef = net->getNetworkDef()->getNodeDef(parent);
  const FindGeneratingNodeForSemanticFn find = parentDef ? parentDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  const NodeID g = find ? find(id, false, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, parentDef, net) : INVALID_NODE_ID;
  return g == id ? INVALID_NODE_ID : g;
}

// The number of active children selects the task. Two give the ordinary time step, and fewer give
// the dead-blend one, which has no source. Null is returned without a definition or when the queue
// yields no task.
Task* queueTimePos(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const AttribDataTransitDef* def = transitDef(node, net);
  if (!def) return nullptr;
  const NodeID parent = net->getNodeConnections(id)->m_activeParentNodeID;
  const u32 prev = previousFrame(net);
  const bool cp = def->m_startCPPresent != 0;
  if (numChildren(net, id) >= 2) {
    using S = TaskSlots::TransitTimePos;
    // The start control parameter sits in the last slot, so leaving it out shortens the task by
    // one without moving any other. A new slot must therefore go before StartCP.
    Task* task = queue->queueTask(kTaskTransitTimePos, id, cp ? u32(S::Count) : u32(S::Count) - 1, dep, false, 1, 0);
    if (!task) return nullptr;
    const NodeID source = nodeShareActiveChild(net, id, 0), dest = nodeShareActiveChild(net, id, 1);
    nodeInput(net, task, S::ParentUpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id);
    defInput(net, task, S::Def, node, false);
    // This is the Clock output of the previous frame, read back from the node's own bin.
    binInput(net, task, S::PreviousClock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, id, prev);
    // A transition that is not reversible gets an empty slot here, so an earlier reversal is not
    // passed to the task.
    binInput(net, task, S::PreviousReversed, ATTRIB_SEMANTIC_TRANSIT_REVERSED, ATTRIB_TYPE_BOOL,
             def->m_reversible ? id : INVALID_NODE_ID, prev);
    binInput(net, task, S::SourceSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
             ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, source, VALID_FRAME_ANY_FRAME);
    binInput(net, task, S::DestSyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, dest, prev);
    // The two update times share owner and semantic and differ in their target. Each child finds
    // its own by asking for its parent's value with itself as target, just as ParentUpdateTime is
    // bound above.
    ownOutput(net, task, S::SourceUpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, source);
    ownOutput(net, task, S::DestUpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, dest);
    ownOutput(net, task, S::Clock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, INVALID_NODE_ID, kKeepForNextFrame);
    ownOutput(net, task, S::Weights, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
    // previousOutcome reads completion and reversal in the next update, which is why both outlive
    // this frame.
    ownOutput(net, task, S::Complete, ATTRIB_SEMANTIC_TRANSIT_COMPLETE, ATTRIB_TYPE_BOOL, INVALID_NODE_ID, kKeepForNextFrame);
    ownOutput(net, task, S::Reversed, ATTRIB_SEMANTIC_TRANSIT_REVERSED, ATTRIB_TYPE_BOOL, INVALID_NODE_ID, kKeepForNextFrame);
    if (cp) startCPInput(net, task, S::StartCP, def);
    return task;
  }
  using S = TaskSlots::TransitDeadBlendTimePos;
  Task* task = queue->queueTask(kTaskTransitDeadBlendTimePos, id, cp ? u32(S::Count) : u32(S::Count) - 1, dep, false, 1, 0);
  if (!task) return nullptr;
  // After the switch in transitUpdateConnections the destination is in slot 0.
  const NodeID dest = nodeShareActiveChild(net, id, 0);
  nodeInput(net, task, S::ParentUpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id);
  defInput(net, task, S::Def, node, false);
  binInput(net, task, S::PreviousClock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, id, prev);
  // The source is gone, so this input is left empty on purpose.
  binInput(net, task, S::SourceSyncEventPos, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
           ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, INVALID_NODE_ID, prev);
  binInput(net, task, S::DestSyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, dest, prev);
  ownOutput(net, task, S::DestUpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, dest);
  ownOutput(net, task, S::Clock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, INVALID_NODE_ID, kKeepForNextFrame);
  ownOutput(net, task, S::Weights, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  // This variant writes no reversal. None is needed, because a finished transition with one child
  // keeps that child in either direction.
  ownOutput(net, task, S::Complete, ATTRIB_SEMANTIC_TRANSIT_COMPLETE, ATTRIB_TYPE_BOOL, INVALID_NODE_ID, kKeepForNextFrame);
  if (cp) startCPInput(net, task, S::StartCP, def);
  return task;
}

// The update comes as a sync event position when the parent can supply one and as a time
// otherwise. Task and first input are chosen by the same flag and must agree. The remaining slots
// are the same in both cases.
Task* queueSyncEventsTimePos(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const NodeID generator = parentSyncEventGenerator(id, net);
  const bool byTime = generator == INVALID_NODE_ID;
  const NodeID parent = net->getNodeConnections(id)->m_activeParentNodeID;
  using S = TaskSlots::TransitSyncEventsTimePos;
  Task* task = queue->queueTask(byTime ? kTaskSyncViaTimePos : kTaskSyncViaSyncEventPos, id, S::Count, dep, false, 1, 0);
  if (!task) return nullptr;
  const u32 prev = previousFrame(net);
  const NodeID source = nodeShareActiveChild(net, id, 0);
  // With one child both names stand for the same node, so the source and destination updates are
  // both addressed to it.
  const NodeID dest = numChildren(net, id) >= 2 ? nodeShareActiveChild(net, id, 1) : source;
  if (byTime)
    nodeInput(net, task, S::ParentUpdate, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id);
  else
    nodeInput(net, task, S::ParentUpdate, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS,
              generator, id);
  defInput(net, task, S::Def, node, true);
  binInput(net, task, S::PreviousClock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, id, prev);
  // The previous frame's State output comes back in here, and previousOutcome reads completion and
  // reversal from the same attribute.
  binInput(net, task, S::PreviousState, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ATTRIB_TYPE_TRANSIT_SYNC_EVENTS, id, prev);
  binInput(net, task, S::DestSyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, dest, prev);
  ownOutput(net, task, S::SourceUpdate, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, source);
  ownOutput(net, task, S::DestUpdate, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, dest);
  ownOutput(net, task, S::Clock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, INVALID_NODE_ID, kKeepForNextFrame);
  ownOutput(net, task, S::Weights, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  // One state attribute takes the place of the two bools of the plain kind. It has to survive into
  // the next frame for the task and for previousOutcome.
  ownOutput(net, task, S::State, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ATTRIB_TYPE_TRANSIT_SYNC_EVENTS, INVALID_NODE_ID,
            kKeepForNextFrame);
  return task;
}

// The Blend2 task of a transform semantic over the transition's two children and its weights;
// with fewer than two children the first is passed through.
Task* queueBlend2(u32 taskID, NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  if (numChildren(net, id) < 2) return queuePassThroughOnChildIndex(0, node, queue, net, dep);
  const NodeID s0 = nodeShareActiveChild(net, id, 0), s1 = nodeShareActiveChild(net, id, 1);
  // Semantic and type are taken from the parameter that asked for the result, so the same four
  // slots serve transform buffers and trajectory deltas alike.
  const AttribDataSemantic semantic = dep->m_attribAddress.m_semantic;
  Task* task = queue->queueTask(taskID, id, 4, dep, false, 1, 0);
  if (!task) return nullptr;
  ownOutput(net, task, 0, semantic, dep->m_attribType);
  nodeInput(net, task, 1, semantic, dep->m_attribType, s0);
  nodeInput(net, task, 2, semantic, dep->m_attribType, s1);
  // The weights are the transition's own, written by its time task of the same frame.
  nodeInput(net, task, 3, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS, id);
  return task;
}

// The dead-blend task of a semantic: the cached pose and rates, the destination and the weights.
Task* queueDeadBlendTask(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const AttribDataSemantic semantic = dep->m_attribAddress.m_semantic;
  // Called while the dead blend is on, when slot 0 is the destination. In the ordinary two-child
  // state the same slot would be the source.
  const NodeID dest = nodeShareActiveChild(net, id, 0);
  // The trajectory on its own has a shorter slot layout, without the cached transforms that the
  // buffer tasks take.
  if (semantic == ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM) {
    using S = TaskSlots::DeadBlendTrajectory;
    Task* task = queue->queueTask(kTaskDeadBlendTrajectory, id, S::Count, dep, false, 1, 0);
    if (!task) return nullptr;
    ownOutput(net, task, S::Out, semantic, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    // Rates and dead-blend state are looked up for any frame, because they are set up at the
    // switch and not made anew each frame.
    binInput(net, task, S::Rates, ATTRIB_SEMANTIC_TRANSFORM_RATES, ATTRIB_TYPE_TRANSFORM_BUFFER, id, VALID_FRAME_ANY_FRAME);
    nodeInput(net, task, S::Dest, semantic, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, dest);
    nodeInput(net, task, S::Weights, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS, id);
    binInput(net, task, S::DeadBlendState, ATTRIB_SEMANTIC_DEAD_BLEND_STATE, ATTRIB_TYPE_DEAD_BLEND_STATE, id,
             VALID_FRAME_ANY_FRAME);
    nodeInput(net, task, S::Clock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, id);
    return task;
  }
  // Anything that is neither a transform buffer nor a merged one is not dead-blended but taken
  // from the destination.
  if (semantic != ATTRIB_SEMANTIC_TRANSFORM_BUFFER && semantic != ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER)
    return queuePassThroughOnChildIndex(0, node, queue, net, dep);
  using S = TaskSlots::DeadBlendTransforms;
  // Separate and merged buffers share one slot layout and differ in the task alone.
  Task* task = queue->queueTask(semantic == ATTRIB_SEMANTIC_TRANSFORM_BUFFER ? kTaskDeadBlendTransforms
                                                                             : kTaskDeadBlendTrajectoryAndTransforms,
                                id, S::Count, dep, false, 1, 0);
  if (!task) return nullptr;
  ownOutput(net, task, S::Out, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER);
  binInput(net, task, S::State, ATTRIB_SEMANTIC_DEAD_BLEND_TRANSFORMS_STATE, ATTRIB_TYPE_TRANSFORM_BUFFER, id,
           VALID_FRAME_ANY_FRAME);
  binInput(net, task, S::Rates, ATTRIB_SEMANTIC_TRANSFORM_RATES, ATTRIB_TYPE_TRANSFORM_BUFFER, id, VALID_FRAME_ANY_FRAME);
  nodeInput(net, task, S::Dest, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER, dest);
  nodeInput(net, task, S::Weights, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS, id);
  binInput(net, task, S::DeadBlendState, ATTRIB_SEMANTIC_DEAD_BLEND_STATE, ATTRIB_TYPE_DEAD_BLEND_STATE, id,
           VALID_FRAME_ANY_FRAME);
  nodeInput(net, task, S::Clock, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_TYPE_PLAYBACK_POS, id);
  return task;
}

// While the transition dead-blends or only its destination is physical, what the queuing
// functions queue instead; null in `handled` false otherwise.
Task* deadBlendPath(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 blendTaskID, bool& handled) {
  const NodeID id = node->getNodeID();
  handled = false;
  const AttribDataDeadBlendState* s = findDeadBlendStateAttrib(net, id);
  // With no state or both flags clear the caller goes on with its ordinary blend.
  if (!s || !(s->m_deadBlending || s->m_destinationPhysical)) return nullptr;
  // Set before anything is queued, so that a null task from here on is a result and does not make
  // queueTransitBlend queue the ordinary blend as well.
  handled = true;
  if (s->m_deadBlending) {
    // The child index differs between the two cases. During the dead blend the destination is in
    // slot 0, while below, with both children still present, it is in slot 1.
    if (s->m_destinationPhysical && getNonPhysicalOutputNodeMode(net, nodeShareActiveChild(net, id, 0)) == 1)
      return queuePassThroughOnChildIndex(0, node, queue, net, dep);
    return queueDeadBlendTask(node, queue, net, dep);
  }
  const AttribDataTransitDef* def = transitDef(node, net);
  if (getNonPhysicalOutputNodeMode(net, nodeShareActiveChild(net, id, 1)) == 1 && def && !def->m_passDestinationThrough)
    return queuePassThroughOnChildIndex(1, node, queue, net, dep);
  // Here just the destination is physical, so the usual blend of both children still applies.
  return queueBlend2(blendTaskID, node, queue, net, dep);
}

// The transition's blend task `taskID`, or what the dead-blend path queues instead.
Task* queueTransitBlend(u32 taskID, NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  bool handled;
  Task* t = deadBlendPath(node, queue, net, dep, taskID, handled);
  // The decision rests on `handled` and not on the task, since null can also mean that queuing
  // failed.
  return handled ? t : queueBlend2(taskID, node, queue, net, dep);
}

// The blend mode and slerp flag: the dead-blend state's while only the destination is physical.
void blendModes(NodeDef* node, Network* net, u32& mode, bool& slerp) {
  const AttribDataTransitDef* def = transitDef(node, net);
  // Without a definition the mode is 0 and slerp is off, so the callers still get a valid table
  // index.
  mode = def ? def->m_blendMode : 0;
  slerp = def && def->m_slerpTrajectoryPosition;
  // While just the destination is physical the values stored by transitUpdateConnections replace
  // those of the definition.
  if (const AttribDataDeadBlendState* s = findDeadBlendStateAttrib(net, node->getNodeID());
      s && s->m_destinationPhysical && !s->m_deadBlending) {
    mode = s->m_blendMode;
    slerp = s->m_slerpTrajectoryPosition != 0;
  }
}

Task* queueTransforms(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  static constexpr u32 kTasks[4] = {27, 26, 25, 24};  // by blend mode
  u32 mode;
  bool slerp;
  blendModes(node, net, mode, slerp);
  // The mask keeps the index inside the table of four. Mode 0 gives task 27 and mode 3 gives 24,
  // and a mode of 5 would wrap to 1 and give 26.
  const u32 taskID = kTasks[mode & 3];
  return queueTransitBlend(taskID, node, queue, net, dep);
}

Task* queueTrajectoryAndTransforms(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  static constexpr u32 kSlerp[4] = {104, 103, 102, 101};
  static constexpr u32 kInterp[4] = {109, 108, 107, 106};
  u32 mode;
  bool slerp;
  blendModes(node, net, mode, slerp);
  // The slerp flag picks the table and the mode the entry: mode 2 gives task 102 with slerp and
  // 107 without.
  const u32 taskID = slerp ? kSlerp[mode & 3] : kInterp[mode & 3];
  return queueTransitBlend(taskID, node, queue, net, dep);
}

// Transforms blended, the trajectory delta of one child passed through (tasks 111-118).
Task* queueTransformsPassTrajectory(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, bool dest) {
  static constexpr u32 kDest[4] = {114, 113, 112, 111};
  static constexpr u32 kSource[4] = {118, 117, 116, 115};
  u32 mode;
  bool slerp;
  blendModes(node, net, mode, slerp);
  // Mode 1 gives task 113 when the destination's trajectory is passed on and 117 for the source's.
  // The slerp flag is fetched but plays no part, as the trajectory is not blended here.
  const u32 taskID = dest ? kDest[mode & 3] : kSource[mode & 3];
  return queueTransitBlend(taskID, node, queue, net, dep);
}

// Events: the two children's buffers combined by the weights (4 parameters), or with the
// duration events sampled (8).
Task* queueCombineEvents(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, bool withDuration) {
  const NodeID id = node->getNodeID();
  // Both slots are read without a test, so callers must have made sure that there are two
  // children.
  const NodeID a = nodeShareActiveChild(net, id, 0), b = nodeShareActiveChild(net, id, 1);
  Task* task = queue->queueTask(withDuration ? kTaskCombine2EventsAndDuration : kTaskCombine2Events, id,
                                withDuration ? 8 : 4, dep, false, 1, 0);
  if (!task) return nullptr;
  ownOutput(net, task, 0, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  nodeInput(net, task, 1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, a);
  nodeInput(net, task, 2, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, b);
  if (!withDuration) {
    nodeInput(net, task, 3, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS, id);
    return task;
  }
  // These three inputs belong to the transition itself, not to a child, so the duration events are
  // sampled against its own blended tracks and position.
  nodeInput(net, task, 3, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET, id);
  nodeInput(net, task, 4, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, id);
  nodeInput(net, task, 5, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS, id);
  nodeInput(net, task, 6, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS, id);
  // The loop flag is a definition attribute of the node and does not come from a task.
  Task::initDefInputParam(net, task, 7, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, id, nodeShareBinAnimSet(net, id));
  return task;
}

}  // namespace

// --- registered functions ---

NodeID nodeTransitUpdateConnections(NodeDef* node, Network* net) { return transitUpdateConnections(node, net, false); }
// The flag changes where the previous outcome is read from and leaves out handing a reversal on to
// the source.
NodeID nodeTransitSyncEventsUpdateConnections(NodeDef* node, Network* net) {
  return transitUpdateConnections(node, net, true);
}

Task* nodeTransitQueueUpdateTimePos(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueTimePos(node, queue, net, dep);
}
Task* nodeTransitSyncEventsQueueUpdateTimePos(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueSyncEventsTimePos(node, queue, net, dep);
}

// Both transition kinds share this path, as the blend depends on the mode, the weights and the
// dead-blend state but not on the kind.
Task* nodeTransitQueueTransformBuffs(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueTransforms(node, queue, net, dep);
}
Task* nodeTransitSyncEventsQueueTransformBuffs(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueTransforms(node, queue, net, dep);
}
Task* nodeTransitQueueTrajectoryDeltaAndTransformBuffs(NodeDef* node, TaskQueue* queue, Network* net,
                                                       TaskParameter* dep) {
  return queueTrajectoryAndTransforms(node, queue, net, dep);
}
Task* nodeTransitSyncEventsQueueTrajectoryDeltaAndTransformBuffs(NodeDef* node, TaskQueue* queue, Network* net,
                                                                 TaskParameter* dep) {
  return queueTrajectoryAndTransforms(node, queue, net, dep);
}
// The last argument chooses whose trajectory delta passes through: true for the destination, false
// for the source.
Task* nodeTransitQueueTransformBuffsPassThroughDestTrajDelta(NodeDef* node, TaskQueue* queue, Network* net,
                                                             TaskParameter* dep) {
  return queueTransformsPassTrajectory(node, queue, net, dep, true);
}
Task* nodeTransitQueueTransformBuffsPassThroughSourceTrajDelta(NodeDef* node, TaskQueue* queue, Network* net,
                                                               TaskParameter* dep) {
  return queueTransformsPassTrajectory(node, queue, net, dep, false);
}
Task* nodeTransitSyncEventsQueueTransformBuffsPassThroughDestTrajDelta(NodeDef* node, TaskQueue* queue, Network* net,
                                                                       TaskParameter* dep) {
  return queueTransformsPassTrajectory(node, queue, net, dep, true);
}
Task* nodeTransitSyncEventsQueueTransformBuffsPassThroughSourceTrajDelta(NodeDef* node, TaskQueue* queue,
                                                                         Network* net, TaskParameter* dep) {
  return queueTransformsPassTrajectory(node, queue, net, dep, false);
}

// In this group of six the task is fixed by the function that is registered, so the blend mode of
// the definition is not consulted. The dead-blend path still comes first and may queue something
// else.
Task* transitionQueueTrajectoryDeltaAddAttAddPos(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* d) {
  return queueTransitBlend(93, n, q, net, d);
}
Task* transitionQueueTrajectoryDeltaAddAttInterpPos(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* d) {
  return queueTransitBlend(94, n, q, net, d);
}
Task* transitionQueueTrajectoryDeltaAddAttSlerpPos(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* d) {
  return queueTransitBlend(95, n, q, net, d);
}
Task* transitionQueueTrajectoryDeltaInterpAttAddPos(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* d) {
  return queueTransitBlend(96, n, q, net, d);
}
Task* transitionQueueTrajectoryDeltaInterpAttInterpPos(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* d) {
  return queueTransitBlend(97, n, q, net, d);
}
Task* transitionQueueTrajectoryDeltaInterpAttSlerpPos(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* d) {
  return queueTransitBlend(98, n, q, net, d);
}

Task* queuePassThroughChild0IfNotPhysics(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // The physics test has to come first, because a dead blend needs its own task. `handled` is not
  // looked at here, so a null from the dead-blend path is returned as it is.
  if (getDeadBlendStateAnyFlag(net, node->getNodeID())) {
    bool handled;
    // Task 27 is the transform blend of mode 0 in queueTransforms. It is used if the dead-blend
    // path ends in the ordinary two-child blend.
    return deadBlendPath(node, queue, net, dep, 27, handled);
  }
  return queuePassThroughOnChildIndex(0, node, queue, net, dep);
}
Task* queuePassThroughChild1IfNotPhysics(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // After the switch to the dead blend slot 1 is no longer active, so that case must be caught
  // before child 1 is passed through.
  if (getDeadBlendStateAnyFlag(net, node->getNodeID())) {
    bool handled;
    return deadBlendPath(node, queue, net, dep, 27, handled);
  }
  return queuePassThroughOnChildIndex(1, node, queue, net, dep);
}

// Keeps a short history of the transition's output for a later dead blend. A run in frame 10 reads
// the history stored in frame 9 and writes that of frame 10, which the longer lifespan keeps for
// frame 11.
Task* nodeTransitQueueDeadBlendCacheState(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  Task* task = queue->queueTask(kTaskDeadBlendCacheState, id, 9, dep, false, 1, 0);
  if (!task) return nullptr;
  const u32 prev = previousFrame(net);
  // Pose and trajectory are the transition's own blended result, not those of a child.
  nodeInput(net, task, 0, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, id);
  nodeInput(net, task, 1, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, id);
  // The time step comes from the parent, addressed to this node, as in queueTimePos.
  nodeInput(net, task, 2, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS,
            net->getNodeConnections(id)->m_activeParentNodeID, id);
  // On the first run there is no history yet. Both lookups then find nothing and the slots stay
  // empty.
  binInput(net, task, 3, ATTRIB_SEMANTIC_TRANSFORM_BUFFER_T_MINUS_ONE, ATTRIB_TYPE_TRANSFORM_BUFFER, id, prev);
  binInput(net, task, 4, ATTRIB_SEMANTIC_TRANSFORM_BUFFER_T_MINUS_TWO, ATTRIB_TYPE_TRANSFORM_BUFFER, id, prev);
  // Inputs 3 and 4 and outputs 5 and 6 use the same two semantics in different frames, and the
  // frame in the address keeps old and new apart.
  ownOutput(net, task, 5, ATTRIB_SEMANTIC_TRANSFORM_BUFFER_T_MINUS_TWO, ATTRIB_TYPE_TRANSFORM_BUFFER, INVALID_NODE_ID,
            kKeepForNextFrame);
  ownOutput(net, task, 6, ATTRIB_SEMANTIC_TRANSFORM_BUFFER_T_MINUS_ONE, ATTRIB_TYPE_TRANSFORM_BUFFER, INVALID_NODE_ID,
            kKeepForNextFrame);
  ownOutput(net, task, 7, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_T_MINUS_ONE, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM,
            INVALID_NODE_ID, kKeepForNextFrame);
  ownOutput(net, task, 8, ATTRIB_SEMANTIC_UPDATE_TIME_POS_T_MINUS_ONE, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, INVALID_NODE_ID,
            kKeepForNextFrame);
  return task;
}

Task* nodeTransitBlend2QueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // The test for two children protects queueCombineEvents, which reads both slots.
  if (getDeadBlendStateAnyFlag(net, node->getNodeID()) || numChildren(net, node->getNodeID()) < 2)
    return queuePassThroughOnChildIndex(0, node, queue, net, dep);
  return queueCombineEvents(node, queue, net, dep, false);
}

Task* nodeTransitSyncEventsQueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net,
                                                     TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  if (numChildren(net, id) < 2) return queuePassThroughOnChildIndex(0, node, queue, net, dep);
  // Duration events are sampled when the transition runs by time. This is the same question
  // queueSyncEventsTimePos asks, and the two have to give the same answer within a frame.
  return queueCombineEvents(node, queue, net, dep, parentSyncEventGenerator(id, net) == INVALID_NODE_ID);
}

Task* nodeTransitSyncEventsQueueSyncEventTrack(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const bool two = numChildren(net, id) >= 2;
  // Both layouts begin with the output and the first child's track, so slots 0 and 1 are filled in
  // the same way. Slots 2 and 3 exist in the two-child task alone and must not be touched
  // otherwise.
  Task* task = queue->queueTask(two ? kTaskBlendTracks : kTaskPassTrack, id,
                                two ? u32(TaskSlots::TransitTracks::Count) : u32(TaskSlots::TransitTrackPass::Count), dep,
                                false, 1, 0);
  if (!task) return nullptr;
  ownOutput(net, task, 0, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  nodeInput(net, task, 1, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK,
            nodeShareActiveChild(net, id, 0));
  if (two) {
    nodeInput(net, task, 2, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK,
              nodeShareActiveChild(net, id, 1));
    nodeInput(net, task, 3, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS, id);
  }
  return task;
}

Task* nodeTransitSyncEventsQueueBlend2DurationEventTrackSets(NodeDef* node, TaskQueue* queue, Network* net,
                                                             TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  if (numChildren(net, id) < 2) return queuePassThroughOnChildIndex(0, node, queue, net, dep);
  Task* task = queue->queueTask(kTaskBlend2DurationSets, id, 8, dep, false, 1, 0);
  if (!task) return nullptr;
  ownOutput(net, task, 0, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  nodeInput(net, task, 1, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
            nodeShareActiveChild(net, id, 0));
  nodeInput(net, task, 2, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
            nodeShareActiveChild(net, id, 1));
  // The sync event track is the transition's own, made by
  // nodeTransitSyncEventsQueueSyncEventTrack, while the duration sets come from the children.
  nodeInput(net, task, 3, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, id);
  nodeInput(net, task, 4, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS, id);
  Task::initDefInputParam(net, task, 5, ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, ATTRIB_TYPE_UINT, id,
                          nodeShareBinAnimSet(net, id));
  Task::initDefInputParam(net, task, 6, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, id, nodeShareBinAnimSet(net, id));
  // No control parameter supplies this value. The invalid owner leaves the handle empty, but the
  // slot is part of the eight and has to be initialised.
  binInput(net, task, 7, ATTRIB_SEMANTIC_CP_UINT, ATTRIB_TYPE_UINT, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME);
  return task;
}

namespace {
// Lists the semantics for which a transition names itself as the generating node. Anything not
// listed leads to INVALID_NODE_ID.
bool claims(AttribDataSemantic s, bool syncEvents) {
  switch (s) {
    case ATTRIB_SEMANTIC_UPDATE_TIME_POS:
    case ATTRIB_SEMANTIC_TRANSFORM_BUFFER:
    case ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM:
    case ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER:
    case ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER:
    case ATTRIB_SEMANTIC_BLEND_WEIGHTS:
    case ATTRIB_SEMANTIC_TRAJECTORY_DELTA_T_MINUS_ONE:
      return true;
    case ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS:
    case ATTRIB_SEMANTIC_TIME_POS:
    case ATTRIB_SEMANTIC_SYNC_EVENT_TRACK:
      // Sync event positions, the clock and the sync track are answered by the sync-event kind
      // alone. parentSyncEventGenerator depends on this to tell whether a child can be driven by
      // sync events.
      return syncEvents;
    default:
      return false;
  }
}
}  // namespace

// The answer is the transition itself or no node. The request is not passed on to a child, and the
// asking node makes no difference.
NodeID nodeTransitFindGeneratingNodeForSemantic(NodeID, bool, AttribDataSemantic semantic, NodeDef* node, Network*) {
  return semantic <= 69 && claims(semantic, false) ? node->getNodeID() : INVALID_NODE_ID;
}
NodeID nodeTransitSyncEventsFindGeneratingNodeForSemantic(NodeID, bool, AttribDataSemantic semantic, NodeDef* node,
                                                          Network*) {
  return semantic <= 69 && claims(semantic, true) ? node->getNodeID() : INVALID_NODE_ID;
}

void nodeTransitDeleteInstance(const NodeDef* node, Network* net, u16) {
  const NodeID id = node->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  // The connections are tested in the loop condition, so a node without any goes straight to the
  // cleaning.
  for (u16 i = 0; c && i < c->m_numActiveChildNodes; ++i) {
    const NodeID child = c->m_activeChildNodeIDs[i];
    if (child == INVALID_NODE_ID || child == id) continue;
    // A child that is the source and the destination at once goes once.
    bool seen = false;
    // Earlier slots are searched for the same ID. With 9 in both slots the second is found at k =
    // 0 and skipped, so node 9 is not deactivated twice.
    for (u16 k = 0; k < i; ++k) seen = seen || c->m_activeChildNodeIDs[k] == child;
    if (!seen) stateMachineDeactivateNode(net, child, id);
  }
  // The node's own data goes last, since the loop still reads its connections.
  net->cleanNodeData(id);
}

}  // namespace KR
