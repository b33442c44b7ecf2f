// The per-frame update of a network instance: startUpdate's steps, queuing of the output task,
// execution with the external tasks and the messages of a completed update.
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krAttribEmittedMessageMap.h"
#include "kinet/krNetwork.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krNetworkDebugInterface.h"
#include "kinet/krRegistry.h"

namespace KR {

namespace {

// Indexes into the network's phase times. PhaseTimer adds to the slot named here, so the values
// must stay within that array.
enum Phase : u32 {
  PHASE_EMITTERS = 0,
  PHASE_PREPARE = 1,
  PHASE_CONNECTIONS = 2,
  PHASE_ANIMATIONS = 3,
  PHASE_QUEUING = 4,
  PHASE_EXECUTE = 5,
};

// Times one phase into the network's phase times when the debug interface asks for timings.
class PhaseTimer {
 public:
  PhaseTimer(NetworkDebugInterface* debug, f32* times, u32 phase)
      : m_on(debug && debug->has(DEBUG_OUTPUT_TIMINGS)), m_times(times), m_phase(phase) {
    if (m_on) m_timer.start();
  }
  ~PhaseTimer() {
    // The time is added when the scope closes, so the braces around each step of startUpdate
    // decide what its phase includes. Adding rather than assigning lets several executeTasks calls
    // in one update sum up in the same slot.
    if (m_on) m_times[m_phase] += m_timer.stop();
  }

 private:
  bool m_on;
  f32* m_times;
  u32 m_phase;
  ProfilingTimer m_timer{};
};

// True when the buffer holds a triggered discrete event or a sampled curve value.
bool sampledEventsHold(const AttribData* a) {
  // The type is checked before the cast; a null or differently typed attribute counts as holding
  // no events.
  if (!a || a->m_type != ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER) return false;
  const auto* b = static_cast<const AttribDataSampledEventsBuffer*>(a);
  return (b->m_discreteBuffer && b->m_discreteBuffer->m_numTriggeredEvents > 0) ||
         (b->m_curveBuffer && b->m_curveBuffer->m_numSampledEvents > 0);
}

}  // namespace

// --- startUpdate ---

void Network::startUpdate(f32 deltaTime, bool absoluteTime, bool wantTransforms, bool wantTrajectory,
                          bool wantSampledEvents, bool wantSyncEventTrack) {
  NetworkDebugInterface* debug = getDebugInterface();
  if (debug && debug->has(DEBUG_OUTPUT_TIMINGS)) debug->clearTimings();
  // An empty network leaves before the update timer starts, because no completed execute would
  // follow from this call to stop it.
  if (m_numNodes == 0) return;
  // The whole update, to the completed execute, adds to the update timer.
  if (m_updateTimer.m_enabled) m_updateTimer.start();
  const NetworkUpdateTables* tables = m_netDef->getUpdateTables();
  {
    PhaseTimer t(debug, m_phaseTimes, PHASE_EMITTERS);
    // 1. control parameters, then the emitters' request pins, from last frame's values
    if (m_currentFrame > 0 && tables) {
      // This runs before the frame number goes up, so the pins are stamped with the previous
      // frame. A pin already evaluated in that frame is not computed again, and a later request in
      // the new frame finds the stamp outdated and recomputes it.
      for (u32 i = 0; i < tables->m_numControlParamNodes; ++i) updateOutputCPAttrib(tables->m_controlParamNodes[i], 0);
      for (u32 i = 0; i < tables->m_numRequestEmitterNodes; ++i) {
        const NodeID node = tables->m_requestEmitterNodes[i];
        // The last output pin of a request emitter carries its message bits, which
        // emitRequestsFromEmitters reads below. With no pins the index wraps to 65535, which
        // updateOutputCPAttrib rejects as out of range.
        updateOutputCPAttrib(node, u16(m_nodeBins[node].m_numOutputCPs - 1));
      }
    }
    // 2. the new frame
    ++m_currentFrame;
    // These per-update lists are emptied before the emitters run, since the emitters may already
    // push emitted requests for the new frame.
    m_extraOutputRequests = nullptr;
    m_pendingMessages = nullptr;
    m_rootUpdateMode = 0;
    m_emittedRequests.m_count = 0;
    m_missingAnimations.m_count = 0;
    m_usedAnimationIDs.m_count = 0;
    // 3. requests and messages of the emitters
    emitRequestsFromEmitters();
  }
  // Read after the emitters have sent their messages, so a handler that switches the set would
  // take effect for the rest of this update.
  const AnimSetIndex animSet = getActiveAnimSetIndex();
  {
    PhaseTimer t(debug, m_phaseTimes, PHASE_PREPARE);
    // 4. ageing from the root down
    ageNodeBins(m_rootNodeID);
    // 5. the dispatcher's view of this update
    DispatcherBasic* d = basicDispatcher();
    // The queue and allocators are handed over before any task is created for this update.
    d->setTaskQueue(m_taskQueue);
    d->setAllocators(m_tempAllocator, m_persistentAllocator);
    m_taskQueue->allocateTaskArray();
    // 6. the time step
    if (NodeBinEntry* e = m_nodeBins[0].findEntry(ATTRIB_SEMANTIC_UPDATE_TIME_POS, INVALID_NODE_ID, m_currentFrame - 1,
                                                  ANIMATION_SET_ANY)) {
      auto* time = static_cast<AttribDataUpdatePlaybackPos*>(e->m_attribDataHandle.m_attribData);
      if (time && time->m_type == ATTRIB_TYPE_UPDATE_PLAYBACK_POS) {
        // The value still in the entry is the previous step, so it is saved before being
        // overwritten. A relative step of 0.033 is kept as 0.033, while an absolute position of
        // 2.5 is no step and gives 0.
        m_previousDeltaTime = time->m_isAbsolute ? 0.0f : time->m_value;
        time->m_value = deltaTime;
        time->m_isFraction = 0;
        time->m_isAbsolute = absoluteTime ? 1 : 0;
      }
      // Moving the entry to the current frame makes it visible to this update's lookups, and lets
      // the next update find it again under its own previous frame.
      e->m_address.m_validFrame = m_currentFrame;
    }
    // 7. last frame's output in the current anim set
    if (m_rootNodeID != INVALID_NODE_ID) getNodeTransformsInAnimSet(m_rootNodeID, m_currentFrame - 1, animSet);
  }
  bool missing = false;
  {
    PhaseTimer t(debug, m_phaseTimes, PHASE_CONNECTIONS);
    // 8. connections from the root
    if (m_rootNodeID != INVALID_NODE_ID) updateNodeInstanceConnections(m_rootNodeID, animSet);
    // Node 0 is stamped by hand because the walk starts at the root node and need not pass through
    // it.
    m_nodeBins[0].m_lastFrameUpdate = m_currentFrame;
    // 9. physics nodes
    m_numPhysicalNodes = m_numPhysicsFeedNodes = 0;
    m_physicsPrePass = 0;
    if (m_netDef->hasPhysics() && m_rootNodeID != INVALID_NODE_ID) {
      auto* active = static_cast<NodeID*>(m_tempAllocator->memAlloc(sizeof(NodeID) * m_numNodes, 16));
      // If the temporary array can't be allocated, the count is 0 and the update goes on with no
      // physics nodes listed.
      const u32 n = active ? collectActiveNodes(m_rootNodeID, active, m_numNodes) : 0;
      // Collecting leaves visit marks on the nodes it reached. They are cleared before the next
      // walk, which would otherwise meet stale marks.
      if (active) clearVisitMarks(m_rootNodeID);
      // The second bound keeps reads inside the array, should the returned count be larger than
      // the capacity passed in.
      for (u32 i = 0; i < n && i < m_numNodes; ++i) {
        const u16 flags = m_netDef->getNodeDef(active[i])->getNodeFlags();
        // Nodes beyond kMaxPhysicsNodes are left out of the list, but their flags still count for
        // the pre-pass test below.
        if ((flags & NODE_FLAG_IS_PHYSICAL) && m_numPhysicalNodes < kMaxPhysicsNodes)
          m_physicalNodes[m_numPhysicalNodes++] = active[i];
        if ((flags & NODE_FLAG_IS_PHYSICS_FEED) && m_numPhysicsFeedNodes < kMaxPhysicsNodes)
          m_physicsFeedNodes[m_numPhysicsFeedNodes++] = active[i];
        if ((flags & (NODE_FLAG_IS_PHYSICAL | NODE_FLAG_IS_PHYSICS_FEED)) && (flags & NODE_FLAG_PHYSICS_PRE_PASS))
          m_physicsPrePass = 1;
      }
    }
  }
  {
    PhaseTimer t(debug, m_phaseTimes, PHASE_ANIMATIONS);
    // 10. animations needed this frame
    checkAnimations(missing);
    if (missing) {
      // With an animation missing, the standard outputs are not requested at all. Only extra
      // output requests can still produce an output task in step 14.
      wantTransforms = wantTrajectory = wantSampledEvents = wantSyncEventTrack = false;
      const NodeConnections* root = getNodeConnections(m_rootNodeID);
      if (root && root->m_numActiveChildNodes) {
        // Extends the attributes of the root's first active child by one frame, as no new output
        // replaces them in this update. The test stops short of LIFESPAN_FOREVER - 1, so the
        // increment can never turn a finite lifespan into an endless one.
        NodeBin* bin = getNodeBin(root->m_activeChildNodeIDs[0]);
        if (bin && bin->m_attributes && bin->m_attributes->m_lifespan != LIFESPAN_FOREVER &&
            bin->m_attributes->m_lifespan < LIFESPAN_FOREVER - 1)
          ++bin->m_attributes->m_lifespan;
      }
    }
    // 11. nodes updated this update
    if (m_nodeUpdatedCallback)
      for (u32 i = 0; i < m_numNodes; ++i)
        if (m_nodeBins[i].m_lastFrameUpdate == m_currentFrame) m_nodeUpdatedCallback(this, NodeID(i));
    // 12. the active tree; instances of inactive nodes that ask for it are deleted
    if (m_rootNodeID != INVALID_NODE_ID) {
      auto* active = static_cast<NodeID*>(m_tempAllocator->memAlloc(sizeof(NodeID) * m_numNodes, 16));
      const u32 n = collectActiveNodes(m_rootNodeID, active, active ? m_numNodes : 0);
      for (u32 i = 0; active && i < n && i < m_numNodes; ++i) m_connections[active[i]]->m_flags |= NodeConnections::FLAG_ACTIVE;
      if (tables)
        for (u32 i = 0; i < tables->m_numDeleteWhenInactiveNodes; ++i) {
          const NodeID node = tables->m_deleteWhenInactiveNodes[i];
          // A node without a visit mark was not reached from the root and is therefore inactive.
          // This depends on the marks of the walk above, so they must not be cleared until this
          // loop is done.
          if (!m_connections[node]->m_visitMark) NodeDef::deleteNodeInstance(m_netDef->getNodeDef(node), this, node);
        }
      clearVisitMarks(m_rootNodeID);
    }
    // 13. requests of the definition's emitters that ran in this update
    if (tables)
      for (u32 i = 0; i < tables->m_numEmittedRequests; ++i) {
        const EmittedRequestRecord& r = tables->m_emittedRequests[i];
        // Updating a node's connections or evaluating one of its output pins both stamp
        // m_lastFrameUpdate, so either counts as having run.
        if (m_nodeBins[r.m_emittingNode].m_lastFrameUpdate == m_currentFrame) sendRequestRecord(r.m_kind, r.m_messageID);
      }
  }
  {
    PhaseTimer t(debug, m_phaseTimes, PHASE_QUEUING);
    // 14. queue and resolve
    queueOutputTask(wantTransforms, wantTrajectory, wantSampledEvents, wantSyncEventTrack);
    m_taskQueue->resolveDependencies();
    // Stays in force until executeTasks stores the dispatcher's own result.
    m_executeStatus = EXECUTE_RESULT_QUEUING;
  }
}

void Network::sendRequestRecord(u32 kind, u32 messageID) {
  // Kind 0 waits on the pending list until executeTasks reports completion and sends it to the
  // interested nodes. Other kinds are only recorded in m_emittedRequests and reach no node from
  // here.
  if (kind == 0) {
    auto* m = static_cast<PendingMessage*>(m_tempAllocator->memAlloc(sizeof(PendingMessage), 8));
    // A message that can't be allocated is dropped and the update continues.
    if (!m) return;
    // Appended at the tail so messages are broadcast in the order they were emitted.
    *m = {nullptr, messageID};
    PendingMessage** tail = &m_pendingMessages;
    while (*tail) tail = &(*tail)->m_next;
    *tail = m;
  } else {
    m_emittedRequests.push(m_persistentAllocator, messageID);
  }
}

void Network::emitRequestsFromEmitters() {
  const NetworkUpdateTables* tables = m_netDef->getUpdateTables();
  if (!tables) return;
  NetworkDebugInterface* debug = getDebugInterface();
  const AnimSetIndex animSet = getActiveAnimSetIndex();
  for (u32 i = 0; i < tables->m_numRequestEmitterNodes; ++i) {
    const NodeID node = tables->m_requestEmitterNodes[i];
    NodeBin& bin = m_nodeBins[node];
    // The bits normally sit in the last output pin. If that pin is absent, empty or not an
    // unsigned integer, the node's emitted messages attribute is used instead, whatever its frame.
    AttribData* bits = bin.m_numOutputCPs ? bin.m_outputCPs[bin.m_numOutputCPs - 1].m_attribDataHandle.m_attribData
                                          : nullptr;
    if (!bits || bits->m_type != ATTRIB_TYPE_UINT)
      bits = getAttribData(ATTRIB_SEMANTIC_EMITTED_MESSAGES, node, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME,
                           ANIMATION_SET_ANY);
    if (!bits || bits->m_type != ATTRIB_TYPE_UINT) continue;
    // Held by reference, so that the reset at the end of the loop body clears the stored bits and
    // not a copy.
    u32& value = static_cast<AttribDataUInt*>(bits)->m_value;
    const AttribData* mapAttrib = m_netDef->getAttribData(node, ATTRIB_SEMANTIC_EMITTED_MESSAGES_MAP, animSet);
    const auto* map = mapAttrib && mapAttrib->m_type == ATTRIB_TYPE_EMITTED_MESSAGE_MAP
                          ? static_cast<const AttribDataEmittedMessageMap*>(mapAttrib)
                          : nullptr;
    // Bits at or above the map's entry count name nothing and are dropped with the rest.
    const u32 entries = map ? (map->m_numEntries < 32 ? map->m_numEntries : 32) : 0;
    for (u32 b = 0; b < entries; ++b) {
      // Bit b selects map entry b. With three entries and a value of 13 (binary 1101), entries 0
      // and 2 are handled and bit 3 is ignored.
      if (!(value & (1u << b))) continue;
      const EmittedMessageMapEntry& e = map->m_entries[b];
      // The order of these tests matters. An invalid message ID asks for a reset of the target's
      // state machine conditions, a valid ID without a target is recorded in m_emittedRequests,
      // target 0 means a broadcast, and any other target receives the message alone.
      if (e.m_messageID == INVALID_MESSAGE_ID) {
        resetStateMachineConditions(e.m_targetNodeID);
      } else if (e.m_targetNodeID == INVALID_NODE_ID) {
        m_emittedRequests.push(m_persistentAllocator, e.m_messageID);
      } else {
        const Message msg{nullptr, 0, e.m_messageID, MESSAGE_TYPE_REQUEST, map->m_statuses[b]};
        if (e.m_targetNodeID == 0) {
          broadcastMessage(msg);
        } else {
          // Reported here only for a single target, because broadcastMessage makes its own report.
          if (debug && debug->has(DEBUG_OUTPUT_MESSAGES)) debug->reportMessage(msg.m_id, e.m_targetNodeID, msg.m_status);
          sendMessage(e.m_targetNodeID, msg);
        }
      }
    }
    // The bits are used up even when there is no map, so a request is not sent again in the next
    // update unless the node sets it anew.
    value = 0;
  }
}

// Looks at each active animation source in every animation set it may be sampled in: the active
// set plus those named by retarget nodes above it. Sources without a loaded animation go to the
// missing list and set the flag; the others have their animation IDs recorded as used.
void Network::checkAnimations(bool& missing) {
  missing = false;
  if (m_rootNodeID == INVALID_NODE_ID) return;
  auto* active = static_cast<NodeID*>(m_tempAllocator->memAlloc(sizeof(NodeID) * m_numNodes, 16));
  // Without the temporary array nothing is checked, and missing stays false.
  if (!active) return;
  const u32 n = collectActiveNodes(m_rootNodeID, active, m_numNodes);
  clearVisitMarks(m_rootNodeID);
  const AnimSetIndex activeSet = getActiveAnimSetIndex();
  for (u32 i = 0; i < n && i < m_numNodes; ++i) {
    const NodeID node = active[i];
    const NodeDef* def = m_netDef->getNodeDef(node);
    if (def->getNodeTypeID() != NODE_TYPE_ANIMATION_SOURCE) continue;
    // Slot 0 is the active set and each retarget ancestor can add one more, hence the extra
    // element.
    AnimSetIndex sets[1 + kMaxRetargetLayers] = {activeSet};
    u32 numSets = 1;
    bool warned = false;
    // Climbs through the active parents. The climb ends at an ID outside the node range, and the
    // step limit ends it even if the parent links form a loop.
    for (NodeID a = m_connections[node]->m_activeParentNodeID, steps = 0; a < m_numNodes && steps <= m_numNodes;
         a = m_connections[a]->m_activeParentNodeID, ++steps) {
      const NodeDef* ancestor = m_netDef->getNodeDef(a);
      if (ancestor->getNodeTypeID() != NODE_TYPE_RETARGET) {
        if (a == 0) break;
        continue;
      }
      // The count includes the active set, so going past kMaxRetargetLayers means the array is
      // full. Further retarget nodes are skipped, with one warning per source node.
      if (numSets > kMaxRetargetLayers) {
        if (!warned)
          KNP::debugMessagef("kinet\\SDK\\core\\src\\krNetwork", __LINE__,
                             "Crash warning! More than 3 layer retarget node: nodeId = %d", int(a));
        warned = true;
        continue;
      }
      const AttribData* target = ancestor->getAttribData(ATTRIB_SEMANTIC_ACTIVE_ANIM_SET_INDEX, activeSet);
      // A retarget node without a usable set index falls back to the active set, so the same set
      // can appear more than once in the array.
      sets[numSets++] = target && target->m_type == ATTRIB_TYPE_UINT
                            ? AnimSetIndex(static_cast<const AttribDataUInt*>(target)->m_value)
                            : activeSet;
    }
    for (u32 s = 0; s < numSets; ++s) {
      AttribData* source = def->getAttribData(ATTRIB_SEMANTIC_SOURCE_ANIM, sets[s]);
      if (!source || source->m_type != ATTRIB_TYPE_SOURCE_ANIM) continue;
      auto* anim = static_cast<AttribDataSourceAnim*>(source);
      // The source attribute exists but has no animation attached yet. One such source in any of
      // the sets is enough to hold back the frame's standard outputs.
      if (!anim->m_anim) {
        m_missingAnimations.push(m_persistentAllocator, source);
        missing = true;
      } else {
        m_usedAnimationIDs.push(m_persistentAllocator, anim->m_animID);
      }
    }
  }
}

// --- the output task ---

void Network::queueOutputTask(bool wantTransforms, bool wantTrajectory, bool wantSampledEvents,
                              bool wantSyncEventTrack) {
  // Describes one input parameter of the output task.
  struct Output {
    AttribDataSemantic semantic;
    u16 type;
    NodeID owner;
    NodeID target;
    AnimSetIndex animSet;
  };
  const NodeID root = m_rootNodeID;
  if (root == INVALID_NODE_ID || root >= m_numNodes) return;
  // Merging needs both outputs to be wanted and the definition to support it; one combined buffer
  // then stands in for two separate parameters.
  m_mergedTrajectoryAndTransforms = wantTransforms && wantTrajectory && m_netDef->getCombinedOutputFlag();
  // Four slots are enough: unmerged, the transforms, trajectory, sampled events and sync track
  // take one each, and merging lowers that to three.
  Output fixed[4];
  u32 numFixed = 0;
  // Adds an output only if the root can produce it, so an unsupported request is left out instead
  // of becoming a parameter that nothing fills.
  auto want = [&](AttribDataSemantic s, u16 type) {
    if (canProduce(root, s)) fixed[numFixed++] = {s, type, root, INVALID_NODE_ID, ANIMATION_SET_ANY};
  };
  if (m_mergedTrajectoryAndTransforms) {
    want(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
  } else {
    if (wantTransforms) want(ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
    if (wantTrajectory) want(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  }
  if (wantSampledEvents) want(ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  if (wantSyncEventTrack) want(ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  // The number of parameters must be known when the task is created, so the extra requests are
  // walked twice. Both walks must apply the same activity test, or the index would run past the
  // count or leave parameters unset.
  u32 count = numFixed;
  for (const ExtraOutputRequest* r = m_extraOutputRequests; r; r = r->m_next)
    if (isNodeActive(r->m_owningNodeID)) ++count;
  if (count == 0) return;
  Task* task = m_taskQueue->createTask(173, 0, count, false, 1, 0);
  if (!task) return;
  u32 index = 0;
  for (u32 i = 0; i < numFixed; ++i, ++index)
    Task::initInputParam(this, task, index, fixed[i].semantic, fixed[i].type, root, INVALID_NODE_ID, TPARAM_FLAG_INPUT,
                         m_currentFrame, ANIMATION_SET_ANY);
  for (const ExtraOutputRequest* r = m_extraOutputRequests; r; r = r->m_next) {
    if (!isNodeActive(r->m_owningNodeID)) continue;
    // An extra request names its own node, so it uses the set that node was last updated with,
    // whereas the root's outputs accept any set.
    Task::initInputParam(this, task, index++, r->m_semantic, r->m_attribType, r->m_owningNodeID, r->m_targetNodeID,
                         TPARAM_FLAG_INPUT, m_currentFrame, m_nodeBins[r->m_owningNodeID].m_lastUpdateAnimSetIdx);
  }
}

// --- queuing and binding ---

Task* Network::callNodeQueuingFunction(TaskParameter* param) {
  // Lets the node that owns the wanted attribute queue the task producing it. A null result means
  // that the node has no queuing function for this semantic, or that the function created no task.
  const NodeID owner = param->m_attribAddress.m_owningNodeID;
  NodeDef* def = m_netDef->getNodeDef(owner);
  if (!def) return nullptr;
  const QueueAttrTaskFn fn = def->getTaskQueueingFn(param->m_attribAddress.m_semantic);
  if (!fn) return nullptr;
  NetworkDebugInterface* debug = getDebugInterface();
  const bool timing = debug && debug->has(DEBUG_OUTPUT_TIMINGS);
  ProfilingTimer timer{};
  if (timing) timer.start();
  NodeID previous = INVALID_NODE_ID;
  if (debug) {
    // The current node is saved and put back because these calls can nest: a queuing function may
    // itself lead to another node's function.
    previous = debug->getCurrentNodeID();
    debug->setCurrentNodeID(owner);
  }
  Task* task = fn(def, m_taskQueue, this, param);
  if (debug) debug->setCurrentNodeID(previous);
  if (timing) debug->addTiming(owner, 1, timer.stop());
  if (task) {
    if (debug && debug->has(DEBUG_OUTPUT_TASK_QUEUING)) debug->reportTask(task, m_dispatcher);
    // Appended only after the node's function has returned, so the task is fully set up when it
    // enters the queue.
    m_taskQueue->appendTask(task);
  }
  return task;
}

// Binds a parameter from the first source that has it: data already in the node's bin, then a task
// queued to produce it, then constant data of the definition.
void Network::resolveTaskParamAttrib(TaskParameter* param) {
  const AttribAddress& a = param->m_attribAddress;
  // Cleared first, so that a parameter no source can supply ends up with an empty handle and not
  // an old one.
  param->m_attribDataHandle = {};
  const NodeBin* bin = getNodeBin(a.m_owningNodeID);
  if (!bin) return;
  if (const NodeBinEntry* e = NodeBinFindEntry(bin, a.m_semantic, a.m_targetNodeID, a.m_validFrame, a.m_animSetIndex)) {
    param->m_attribDataHandle = e->m_attribDataHandle;
    return;
  }
  const NodeDef* def = m_netDef->getNodeDef(a.m_owningNodeID);
  if (def->getTaskQueueingFn(a.m_semantic)) {
    // A node with a queuing function never falls through to the definition's data, even if no task
    // came out of the call.
    callNodeQueuingFunction(param);
    return;
  }
  // The definition is asked for one specific set, so a request for any set is answered from set 0.
  if (AttribData* d = def->getAttribData(a.m_semantic, a.m_animSetIndex == ANIMATION_SET_ANY ? 0 : a.m_animSetIndex))
    param->m_attribDataHandle = {d, 0, 16, 0};
}

// Updates one node for this frame and returns the node ID its update function yields, or the node
// itself if it has no such function.
NodeID Network::updateNodeInstanceConnections(NodeID node, AnimSetIndex animSet) {
  if (node >= m_numNodes) return INVALID_NODE_ID;
  NodeConnections* c = m_connections[node];
  NodeBin& bin = m_nodeBins[node];
  // Read before the flag is set below, as it is the only way to tell a newly activated node from
  // one that was already running.
  const bool wasActive = (c->m_flags & NodeConnections::FLAG_ACTIVE) != 0;
  c->m_flags |= NodeConnections::FLAG_ACTIVE;
  // A node reached again in the same frame keeps its first update, so its callback and activation
  // requests are not repeated.
  if (bin.m_lastFrameUpdate == m_currentFrame) return node;
  if (!wasActive) {
    c->m_flags |= NodeConnections::FLAG_ACTIVATED;
    if (m_nodeActivationCallback) m_nodeActivationCallback(this, node, c->m_activeParentNodeID, animSet, c->m_flags);
    if (const NodeUpdateInfo* info = m_netDef->getNodeUpdateInfo(node))
      for (u16 i = 0; i < info->m_numActivationRequests; ++i)
        sendRequestRecord(info->m_activationRequests[i].m_kind, info->m_activationRequests[i].m_messageID);
  } else {
    // The activated flag thus lasts from the update in which the node became active until its next
    // one.
    c->m_flags &= u8(~NodeConnections::FLAG_ACTIVATED);
  }
  c->m_visitMark = 0;
  // Stamped before the node's own function runs, so a path leading back to this node during that
  // call returns early instead of recursing.
  bin.m_lastFrameUpdate = m_currentFrame;
  bin.m_lastUpdateAnimSetIdx = animSet;
  NodeDef* def = m_netDef->getNodeDef(node);
  const UpdateNodeConnectionsFn fn = def->getUpdateNodeConnectionsFn();
  if (!fn) return node;
  NetworkDebugInterface* debug = getDebugInterface();
  NodeID previous = INVALID_NODE_ID;
  if (debug) {
    previous = debug->getCurrentNodeID();
    debug->setCurrentNodeID(node);
  }
  const NodeID result = fn(def, this);
  if (debug) debug->setCurrentNodeID(previous);
  return result;
}

// Evaluates an output pin at most once per frame, on demand, and returns its attribute. An unknown
// node or pin gives null.
AttribData* Network::updateOutputCPAttrib(NodeID node, u16 pin) {
  NodeBin* bin = getNodeBin(node);
  if (!bin || pin >= bin->m_numOutputCPs) return nullptr;
  OutputCPSlot& slot = bin->m_outputCPs[pin];
  // A slot marked VALID_FOREVER holds a constant, which is returned without calling the node.
  if (slot.m_lastUpdateFrame == m_currentFrame || slot.m_lastUpdateFrame == VALID_FOREVER)
    return slot.m_attribDataHandle.m_attribData;
  NodeDef* def = m_netDef->getNodeDef(node);
  AttribData* result = nullptr;
  if (const OutputCPTaskFn fn = def->getOutputCPTaskFn(pin)) {
    NetworkDebugInterface* debug = getDebugInterface();
    NodeID previous = INVALID_NODE_ID;
    if (debug) {
      previous = debug->getCurrentNodeID();
      debug->setCurrentNodeID(node);
    }
    result = fn(def, pin, this);
    if (debug) debug->setCurrentNodeID(previous);
  }
  slot.m_lastUpdateFrame = m_currentFrame;
  bin->m_lastFrameUpdate = m_currentFrame;
  // A pin without a function, or whose function returns null, still answers with whatever its slot
  // holds.
  return result ? result : slot.m_attribDataHandle.m_attribData;
}

// --- execution and messages ---

u32 Network::executeTasks(Task** externalTask, void* debugDrawContext) {
  NetworkDebugInterface* debug = getDebugInterface();
  Task* task = nullptr;
  u32 status;
  {
    PhaseTimer t(debug, m_phaseTimes, PHASE_EXECUTE);
    // One call may not finish the update. The caller repeats it as long as external tasks come
    // back, and the completion steps below run only on the final result.
    status = m_dispatcher->execute(m_taskQueue, &task, debugDrawContext);
  }
  if (status == EXECUTE_RESULT_COMPLETE) {
    // Messages queued during the update are held until all tasks are done, so handlers don't
    // change node state while tasks may still read it.
    for (const PendingMessage* m = m_pendingMessages; m; m = m->m_next) {
      const Message msg{nullptr, 0, m->m_messageID, MESSAGE_TYPE_REQUEST, 1};
      if (const MessageInterest* interest = m_netDef->findMessageInterest(msg.m_id))
        for (u32 i = 0; i < interest->m_numNodes; ++i) sendMessage(interest->m_nodeIDs[i], msg);
      if (debug && debug->has(DEBUG_OUTPUT_MESSAGES)) debug->reportMessage(msg.m_id, INVALID_NODE_ID, msg.m_status);
    }
    // Dropping the list keeps a further call from sending the same messages again.
    m_pendingMessages = nullptr;
    m_taskQueue->clearTaskArray();
    if (m_updateTimer.m_enabled) m_updateTimer.stop();
    if (m_sampledEventsCallback && m_rootNodeID != INVALID_NODE_ID) {
      AttribData* events = getAttribData(ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, m_rootNodeID, INVALID_NODE_ID,
                                         m_currentFrame, ANIMATION_SET_ANY);
      // The callback runs after the task array is cleared, and only for a buffer that really holds
      // an event or curve value.
      if (sampledEventsHold(events)) m_sampledEventsCallback(this, events);
    }
  } else if (status == EXECUTE_RESULT_EXTERNAL_TASK && task) {
    // External tasks run here, so a caller that loops until 0 always finishes the update.
    if (const TaskFn fn = m_dispatcher->getTaskFunction(task)) {
      TaskParameters params{task->params(), task->m_numParams, m_dispatcher, nullptr};
      fn(&params);
    }
    // Counted as done even when no function is registered for the task, since the queue would
    // otherwise keep waiting for it.
    m_taskQueue->decrementRemaining();
  }
  m_executeStatus = status;
  // The caller receives the task for information only; its function has already run.
  if (externalTask) *externalTask = task;
  return status;
}

bool Network::sendMessage(NodeID node, const Message& message) {
  const NodeDef* def = m_netDef->getNodeDef(node);
  const MessageHandlerFn fn = def ? def->getMessageHandlerFn() : nullptr;
  // False covers both a node without a handler and a handler that declined the message.
  if (!fn) return false;
  return fn(&message, node, this);
}

// Sends the message to every node the definition lists as interested in its ID. The result counts
// the nodes whose handler accepted it, so with three listed nodes and one refusal it is 2.
u32 Network::broadcastMessage(const Message& message) {
  const MessageInterest* interest = m_netDef->findMessageInterest(message.m_id);
  if (!interest) return 0;
  u32 handled = 0;
  for (u32 i = 0; i < interest->m_numNodes; ++i)
    if (sendMessage(interest->m_nodeIDs[i], message)) ++handled;
  if (NetworkDebugInterface* debug = getDebugInterface(); debug && debug->has(DEBUG_OUTPUT_MESSAGES))
    debug->reportMessage(message.m_id, INVALID_NODE_ID, message.m_status);
  return handled;
}

}  // namespace KR
