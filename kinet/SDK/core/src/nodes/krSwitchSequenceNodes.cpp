// Switch and sequence nodes keep one child active and hand it the whole evaluation; the
// play-speed and scale-to-duration nodes queue one time task each.
#include "kinet/nodes/krSwitchSequenceNodes.h"

#include "kinet/krAttribData.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krStateMachine.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

using namespace nodevalues;
using namespace nodequeue;

constexpr u32 kStateMachineNodeType = 133;
// Mode 0 chooses only on activation or while there is no active child, and mode 2 also when the
// child's cycle wraps or reaches its end. A mode that is neither 0 nor 2 makes the switch choose
// again on every update.
constexpr u32 kModeOnActivation = 0;
constexpr u32 kModeAtCycleEnd = 2;

// The FRACTION_POS a child kept from the previous frame.
const AttribDataPlaybackPos* previousFraction(const Network* net, NodeID child) {
  // Looks one frame back, at the position that setActiveChild asked to have kept. The result is
  // null when there is no such entry or it holds another attribute type, so callers must have an
  // answer for an unknown position.
  const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(child), ATTRIB_SEMANTIC_FRACTION_POS, INVALID_NODE_ID,
                                           net->getCurrentFrameNo() - 1, ANIMATION_SET_ANY);
  const AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  return a && a->m_type == ATTRIB_TYPE_PLAYBACK_POS ? static_cast<const AttribDataPlaybackPos*>(a) : nullptr;
}

// Only slot 0 is read, since the switch and the sequence never keep more than one child. A missing
// connections record and an empty list both give INVALID_NODE_ID.
NodeID activeChild(const NodeConnections* c) {
  return c && c->m_numActiveChildNodes > 0 ? c->m_activeChildNodeIDs[0] : INVALID_NODE_ID;
}

// Drops a child that is no longer the active one.
void dropChild(Network* net, NodeID child) {
  // Callers pass the previous child straight in, and on a first activation there is none.
  if (child == INVALID_NODE_ID) return;
  if (const NodeDef* def = net->getNetworkDef()->getNodeDef(child))
    if (def->getDeleteNodeInstanceFn()) NodeDef::deleteNodeInstance(def, net, 0);
  // The active flag is cleared even when the definition has no delete function, so the child never
  // stays marked active after it is dropped.
  if (NodeConnections* c = net->getNodeConnections(child)) c->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
}

// Makes `next` the only active child; the fraction position of the new child is kept for the
// next frame's decision, the old child's is let go.
void setActiveChild(Network* net, NodeConnections* c, NodeID previous, NodeID next) {
  // The access request moves only when the child changes. Updates that keep the same child
  // therefore don't add a second request that a single removal would have to undo.
  if (next != previous) {
    net->addPostUpdateAccessAttrib(next, ATTRIB_SEMANTIC_FRACTION_POS, 2);
    if (previous != INVALID_NODE_ID) net->removePostUpdateAccessAttrib(previous, ATTRIB_SEMANTIC_FRACTION_POS);
  }
  // Writes slot 0 unconditionally, so callers first check that m_maxNumActiveChildNodes is not
  // zero.
  c->m_activeChildNodeIDs[0] = next;
  c->m_numActiveChildNodes = 1;
}

// Tells the sequence whether to move on. A child without a definition counts as ended so that it
// can't block the sequence, while a child without a known position counts as still running.
bool sequenceChildEnded(const Network* net, NodeID child) {
  const NodeDef* def = net->getNetworkDef()->getNodeDef(child);
  if (!def) return true;
  NodeID source = child;
  // A child whose definition has flag bit 0 reports through its own active child.
  if (def->getNodeFlags() & 1) {
    const NodeID inner = activeChild(net->getNodeConnections(child));
    if (inner != INVALID_NODE_ID) source = inner;
  }
  const AttribDataPlaybackPos* f = previousFraction(net, source);
  // Adds the last step to the last position to predict whether this update reaches the end: 0.97
  // with a step of 0.03 ends, 0.95 with the same step does not. The comparison is negated as a
  // whole so that a NaN position also counts as not ended.
  if (!f || !(f->m_currentPosAdj + f->m_delta + 0.0001f >= 1.0f)) return false;
  // For this node type a finished position is not enough: the active state must also be the last
  // one in its definition. With 3 states, only state index 2 lets the sequence advance. A missing
  // or empty state record keeps the child running.
  if (def->getNodeTypeID() == kStateMachineNodeType) {
    const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(child), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                             INVALID_NODE_ID, VALID_FOREVER, ANIMATION_SET_ANY);
    const AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
    if (!a || a->m_type != ATTRIB_TYPE_STATE_MACHINE) return false;
    const auto* sm = static_cast<const AttribDataStateMachine*>(a);
    return sm->m_definition && sm->m_definition->m_numStates > 0 &&
           sm->m_activeStateIndex == sm->m_definition->m_numStates - 1;
  }
  return true;
}

// Shared body of the four queue functions below. Update time is read from the parent and the sync
// event track from the child, and the result is written as this node's own attribute. Returns null
// when the queue gives no task.
Task* queueTimeTask(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID) {
  namespace S = TaskSlots;
  const NodeID id = def->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  // The parent that is active at run time wins over the one in the definition, which is only the
  // fallback when no active parent is recorded.
  const NodeID parent = c && c->m_activeParentNodeID != INVALID_NODE_ID ? c->m_activeParentNodeID : def->getParentNodeID();
  const NodeID child = childOf(def, net);
  // The third argument matches the number of parameters set up in the switch: 188 fills four, the
  // other tasks three. A parameter added to a case needs this count changed too.
  Task* task = queue->queueTask(taskID, id, taskID == 188 ? 4 : 3, dep);
  if (!task) return nullptr;
  switch (taskID) {
    case 136:
      initFrameInputParam(net, task, S::ScaleUpdateTime::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS,
                          ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id);
      Task::initParamFromInputCP(net, task, S::ScaleUpdateTime::Speed, ATTRIB_SEMANTIC_CP_FLOAT, 0);
      initFrameOutputParam(net, task, S::ScaleUpdateTime::Out, ATTRIB_SEMANTIC_UPDATE_TIME_POS,
                           ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
      break;
    case 137:
      initFrameOutputParam(net, task, S::ScaleSyncTrack::Out, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                           ATTRIB_TYPE_SYNC_EVENT_TRACK);
      initFrameInputParam(net, task, S::ScaleSyncTrack::Track, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                          ATTRIB_TYPE_SYNC_EVENT_TRACK, child, id);
      Task::initParamFromInputCP(net, task, S::ScaleSyncTrack::Speed, ATTRIB_SEMANTIC_CP_FLOAT, 0);
      break;
    // The only case that needs both directions: the parent's update time, and the child's track as
    // the source duration.
    case 188:
      initFrameInputParam(net, task, S::ScaleToDuration::UpdateTime, ATTRIB_SEMANTIC_UPDATE_TIME_POS,
                          ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id);
      initFrameInputParam(net, task, S::ScaleToDuration::SourceDuration, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                          ATTRIB_TYPE_SYNC_EVENT_TRACK, child, id);
      Task::initParamFromInputCP(net, task, S::ScaleToDuration::TargetDuration, ATTRIB_SEMANTIC_CP_FLOAT, 0);
      initFrameOutputParam(net, task, S::ScaleToDuration::Out, ATTRIB_SEMANTIC_UPDATE_TIME_POS,
                           ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
      break;
    default:  // 189
      initFrameInputParam(net, task, S::ScaleToDurationTrack::Track, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                          ATTRIB_TYPE_SYNC_EVENT_TRACK, child, id);
      Task::initParamFromInputCP(net, task, S::ScaleToDurationTrack::Duration, ATTRIB_SEMANTIC_CP_FLOAT, 0);
      initFrameOutputParam(net, task, S::ScaleToDurationTrack::Out, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                           ATTRIB_TYPE_SYNC_EVENT_TRACK);
      break;
  }
  return task;
}

}  // namespace

// Maps a control value to a child index through a list of weights that may rise or fall. With
// weights 0, 10, 20 and value 12, nearest and floor give child 1 and ceiling gives child 2.
u16 switchChooseChild(const f32* w, u32 count, u16 numChildren, u32 method, f32 value) {
  if (numChildren == 0 || !w) return 0;
  // A weight count that differs from the child count is taken as a closed circle whose last weight
  // stands for child 0 again. Three children with weights 0, 120, 240, 360 and value 350 reach
  // index 3 under nearest, which becomes child 0.
  const bool wraps = count != numChildren;
  const u32 n = count < u32(numChildren) + (wraps ? 1 : 0) ? count : u32(numChildren) + (wraps ? 1 : 0);
  if (n < 2) return 0;
  // Multiplying weights and value by this sign turns a falling list into a rising one, so the
  // comparisons below need only one direction. For weights 10, 5, 0 and value 6 they work on -10,
  // -5, 0 and -6, and nearest picks index 1.
  const f32 d = w[n - 1] - w[0] >= 0.0f ? 1.0f : -1.0f;
  const f32 x = d * value;
  // This start value is also the answer when no interval hits, as when nearest gets a value at or
  // past the last midpoint: 17 in 0, 10, 20 gives index 2.
  u32 index = n - 1;
  if (d * w[0] >= x) {
    index = 0;
  } else if (x >= d * w[n - 1]) {
    index = n - 1;
  } else {
    for (u32 i = 1; i < n; ++i) {
      bool hit = false;
      // Nearest compares with the midpoint of the two weights, and the strict test sends a tie to
      // the later child: 5 between 0 and 10 picks the child of 10.
      if (method == SWITCH_NEAREST)
        hit = d * (w[i] - (w[i] - w[i - 1]) / 2.0f) > x;
      else if (method == SWITCH_FLOOR)
        hit = d * w[i] > x;
      else
        hit = d * w[i - 1] < x && x <= d * w[i];
      if (hit) {
        index = method == SWITCH_CEILING ? i : i - 1;
        break;
      }
    }
  }
  if (wraps && index == n - 1) index = 0;
  return u16(index < numChildren ? index : 0);
}

// Runs one child of `node` to completion for the given frame, outside a normal update. Returns
// false on a bad index, a missing record or bin, or a queue that doesn't finish. The chosen child
// stays the active one after the call.
bool evaluateSingleChild(Network* net, NodeID node, u16 childIndex, u32 frame) {
  const NodeDef* def = net->getNetworkDef()->getNodeDef(node);
  NodeConnections* c = net->getNodeConnections(node);
  if (!def || !c || childIndex >= def->getNumChildNodes() || !c->m_maxNumActiveChildNodes) return false;
  const NodeID child = def->getChildNodeID(childIndex);
  NodeBin* childBin = net->getNodeBin(child);
  if (!childBin) return false;
  // The frame number is set before the child's connections are updated, because lookups such as
  // previousFraction work relative to the current frame.
  net->setCurrentFrameNo(frame);
  net->getNodeBin(node)->m_lastFrameUpdate = frame;
  c->m_activeChildNodeIDs[0] = child;
  c->m_numActiveChildNodes = 1;
  const AnimSetIndex set = animSetOf(net, node);
  net->updateNodeInstanceConnections(child, set);
  net->addPostUpdateAccessAttrib(child, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  TaskQueue* queue = net->getTaskQueue();
  Task* task = queue->createTask(173, child, 1, false, 1, 0);
  bool done = false;
  if (task) {
    // The only parameter of this task is the child's transform buffer for this frame, which ties
    // the queue's dependencies to that child's result.
    Task::initInputParam(net, task, 0, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, child,
                         INVALID_NODE_ID, TPARAM_FLAG_INPUT, frame, set);
    if (queue->appendTask(task)) {
      queue->resolveDependencies();
      // A queue of finite tasks completes; the bound only guards against a dispatcher that
      // never reports it.
      for (u32 round = 0; round < 1024 && !done; ++round) {
        Task* external = nullptr;
        const u32 r = net->getDispatcher()->execute(queue, &external, nullptr);
        if (r == EXECUTE_RESULT_COMPLETE) done = true;
        else if (r != EXECUTE_RESULT_IN_PROGRESS && r != EXECUTE_RESULT_EXTERNAL_TASK) break;
        else queue->decrementRemaining();
      }
    }
  }
  // On success the access request stays in place so that the caller can still read the buffer. On
  // failure it is taken back here.
  if (!done) net->removePostUpdateAccessAttrib(child, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  return done;
}

// Chooses again only when the mode allows it, but updates the active child's connections every
// time. Without a definition record it uses nearest and chooses on activation.
NodeID nodeSwitchUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  if (!c || c->m_maxNumActiveChildNodes == 0 || def->getNumChildNodes() == 0) return id;
  const AttribData* rec = defRecord(def, net, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 24);
  const u32 mode = rec ? field<u32>(rec, 16) : kModeOnActivation;
  const u32 method = rec ? field<u32>(rec, 20) : SWITCH_NEAREST;
  const NodeID previous = activeChild(c);
  bool choose = (c->m_flags & NodeConnections::FLAG_ACTIVATED) || previous == INVALID_NODE_ID;
  if (!choose && mode == kModeAtCycleEnd) {
    // A position that went backwards, such as 0.95 to 0.02, means the cycle wrapped; one that has
    // practically reached 1 has ended without wrapping. With no position known, the current child
    // is kept.
    if (const AttribDataPlaybackPos* f = previousFraction(net, previous))
      choose = f->m_previousPosAdj > f->m_currentPosAdj || f->m_currentPosAdj >= 0.9999999f;
  } else if (!choose && mode != kModeOnActivation) {
    choose = true;
  }
  NodeID next = previous;
  if (choose) {
    f32 v = 0.0f;
    if (!inputFloat(def, net, 0, v)) v = 0.0f;
    const auto* weights = static_cast<const AttribDataFloatArray*>(
        defRecord(def, net, ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 32));
    const bool ok = weights && weights->m_type == ATTRIB_TYPE_FLOAT_ARRAY && weights->m_values;
    next = def->getChildNodeID(
        ok ? switchChooseChild(weights->m_values, weights->m_numValues, def->getNumChildNodes(), method, v) : 0);
  }
  setActiveChild(net, c, previous, next);
  if (next != previous) dropChild(net, previous);
  if (next != INVALID_NODE_ID) net->updateNodeInstanceConnections(next, animSetOf(net, id));
  return id;
}

// Plays the children in order and moves on when the active one has ended. The ended test runs on
// last frame's data, so it must come before setActiveChild replaces the child.
NodeID nodeSequenceUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  const u16 n = def->getNumChildNodes();
  if (!c || c->m_maxNumActiveChildNodes == 0 || n == 0) return id;
  // Forgetting the child on activation makes the search below find no match, which restarts the
  // sequence at child 0.
  if (c->m_flags & NodeConnections::FLAG_ACTIVATED) {
    c->m_numActiveChildNodes = 0;
    c->m_activeChildNodeIDs[0] = INVALID_NODE_ID;
  }
  const NodeID previous = activeChild(c);
  NodeID next = previous;
  if (previous == INVALID_NODE_ID || sequenceChildEnded(net, previous)) {
    u16 at = n;
    for (u16 i = 0; i < n; ++i)
      if (def->getChildNodeID(i) == previous) {
        at = i;
        break;
      }
    const AttribData* loop = def->getAttribData(ATTRIB_SEMANTIC_CP_BOOL, 0);
    const bool looping = loop && loop->m_type == ATTRIB_TYPE_BOOL && static_cast<const AttribDataBool*>(loop)->m_value;
    // With 3 children, index 0 goes to 1 and 1 to 2; index 2 goes to 0 when looping and otherwise
    // stays active. No match leaves `at` at 3, which also leads to child 0. A single looping child
    // selects itself, so nothing is dropped.
    if (at == n - 1 && !looping)
      next = previous;
    else
      next = def->getChildNodeID(at >= n - 1 ? 0 : u16(at + 1));
  }
  setActiveChild(net, c, previous, next);
  if (next != INVALID_NODE_ID) net->updateNodeInstanceConnections(next, animSetOf(net, id));
  if (next != previous) dropChild(net, previous);
  return id;
}

// Releases the fraction position request that setActiveChild made and empties the list, so the
// next update finds no previous child and has to choose one.
void nodeSequenceAndSwitchDeleteInstance(const NodeDef* def, Network* net, u16 arg) {
  nodeShareDeleteInstanceWithChildren(def, net, arg);
  NodeConnections* c = net->getNodeConnections(def->getNodeID());
  if (!c) return;
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i) {
    if (c->m_activeChildNodeIDs[i] != INVALID_NODE_ID)
      net->removePostUpdateAccessAttrib(c->m_activeChildNodeIDs[i], ATTRIB_SEMANTIC_FRACTION_POS);
    c->m_activeChildNodeIDs[i] = INVALID_NODE_ID;
  }
  c->m_numActiveChildNodes = 0;
}

// The two play-speed functions apply the same speed parameter to opposite flows: the update time
// coming from the parent and the event track coming from the child.
Task* nodePlaySpeedModifierQueueUpdateTime(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueTimeTask(d, q, n, p, 136);
}
Task* nodePlaySpeedModifierQueueEventTrack(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueTimeTask(d, q, n, p, 137);
}
Task* nodeScaleToDurationQueueUpdateTime(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueTimeTask(d, q, n, p, 188);
}
Task* nodeScaleToDurationQueueSyncEventTrack(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueTimeTask(d, q, n, p, 189);
}

}  // namespace KR
