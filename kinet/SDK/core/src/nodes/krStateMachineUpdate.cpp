// The state-machine node functions: instance creation and deletion, the per-frame choice of
// state and transition, messages, the generating-node query and the pass-through queuing.
#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRegistrations.h"
#include "kinet/krTaskQueue.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krStateMachine.h"

namespace KR {

namespace {

// Bits tested against NodeDef::getNodeFlags().
constexpr u16 kFlagTransit = 0x08;
constexpr u16 kFlagStateMachine = 0x10;
constexpr u16 kFlagKeepInstance = 0x80;
constexpr u16 kFlagBreakout = 0x200;
constexpr u16 kFlagTakeover = 0x400;
constexpr u32 kSenseChildToParent = 2;

// Yields null for INVALID_NODE_ID, which flagsOf and typeOf turn into 0, so callers can ask about
// an absent node and get "not a transit" without a test of their own.
const NodeDef* nodeDef(const Network* net, NodeID id) {
  return id == INVALID_NODE_ID ? nullptr : net->getNetworkDef()->getNodeDef(id);
}
u16 flagsOf(const Network* net, NodeID id) {
  const NodeDef* d = nodeDef(net, id);
  return d ? d->getNodeFlags() : 0;
}
bool isTransit(const Network* net, NodeID id) { return (flagsOf(net, id) & kFlagTransit) != 0; }
u32 typeOf(const Network* net, NodeID id) {
  const NodeDef* d = nodeDef(net, id);
  return d ? d->getNodeTypeID() : 0;
}
// A node without a bin reports the same value that nodeStateMachineDeleteInstance stores in a
// cleared bin. Callers compare two nodes' results to learn whether both were last updated in the
// same frame.
u32 binFrame(const Network* net, NodeID id) {
  const NodeBin* b = net->getNodeBin(id);
  return b ? b->m_lastFrameUpdate : 0xFFFFFFFF;
}
NodeID parentOf(const Network* net, NodeID id) {
  const NodeConnections* c = net->getNodeConnections(id);
  return c ? c->m_activeParentNodeID : INVALID_NODE_ID;
}
void setParent(Network* net, NodeID id, NodeID parent) {
  if (NodeConnections* c = net->getNodeConnections(id)) c->m_activeParentNodeID = parent;
}
// A transit node's destination: its last active child.
NodeID transitDestination(const Network* net, NodeID transit) {
  // With source and destination connected this is entry 1; after takeOverSlot has shrunk the list
  // to one child it is entry 0.
  const NodeConnections* c = net->getNodeConnections(transit);
  return c && c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[c->m_numActiveChildNodes - 1] : INVALID_NODE_ID;
}
// The child the transit definition names at `i` (0 source, 1 destination).
NodeID definedChild(const Network* net, NodeID transit, u16 i) {
  // Reads the fixed child list of the network definition, whereas transitDestination reads the
  // live connections, which wireTransition and takeOverSlot change at run time.
  const NodeDef* d = nodeDef(net, transit);
  return d && i < d->getNumChildNodes() ? d->getChildNodeID(i) : INVALID_NODE_ID;
}

// Replaces the whole child list of the machine. The former child is neither deactivated nor given
// another parent here; callers that drop it for good do that themselves.
void makeOnlyChild(Network* net, NodeID sm, NodeID child) {
  NodeConnections* c = net->getNodeConnections(sm);
  if (!c || !c->m_maxNumActiveChildNodes) return;
  c->m_activeChildNodeIDs[0] = child;
  c->m_numActiveChildNodes = child == INVALID_NODE_ID ? 0 : 1;
  setParent(net, child, sm);
}

// INVALID_NODE_ID also serves as "no state". It is the largest u16, so it is never below
// m_numStates and yields null like any other index out of range.
const StateDef* stateAt(const AttribDataStateMachineDef* def, u16 index) {
  return index < def->m_numStates ? &def->m_stateDefs[index] : nullptr;
}
const StateDef* stateOfNode(const AttribDataStateMachineDef* def, NodeID node) {
  return stateAt(def, stateMachineFindStateByNodeID(def, node));
}

// Per-update working state of one state machine.
struct Update {
  Network* net;
  NodeID id;
  AttribDataStateMachine* sm;
  const AttribDataStateMachineDef* def;
  NodeID activeNode;  // the active state's node (or the current child without a state)
  // Set when the chosen exit belongs to the destination state of the running transition;
  // wireTransition then nests the running transition inside the new one.
  bool breakout = false;
  // Set by takeOverSlot when the node it pushes out is the active node itself, so that node can no
  // longer act as the new transition's source.
  bool reversed = false;
};

// The slot a running transition can be taken over in: owner's child 0. Returns the owner or
// 0xFFFF.
NodeID findTransitionSlot(const Network* net, NodeID x) {
  // Take transit T under machine M, with children A and B. For x = B, T's child 0 is A, so the
  // search goes up a level, finds T as child 0 of M and returns M. For x = A, T itself is the
  // owner, but only if it carries kFlagTakeover. For x = T, the parent M is a state machine
  // holding T in slot 0, so M is returned.
  const NodeID p = parentOf(net, x);
  const u16 f = flagsOf(net, p);
  const NodeConnections* pc = net->getNodeConnections(p);
  if (!pc) return INVALID_NODE_ID;
  if (f & kFlagTransit) {
    if (pc->m_numActiveChildNodes == 2 && pc->m_activeChildNodeIDs[0] == x)
      return (f & kFlagTakeover) ? p : INVALID_NODE_ID;
    const NodeID g = parentOf(net, p);
    if (nodeShareActiveChild(net, g, 0) == p && (flagsOf(net, g) & (kFlagStateMachine | kFlagTakeover))) return g;
    return INVALID_NODE_ID;
  }
  if ((f & kFlagStateMachine) && isTransit(net, x)) {
    const NodeConnections* xc = net->getNodeConnections(x);
    // A transit that lists itself as its own first child offers no slot.
    if (xc && xc->m_numActiveChildNodes == 2 && xc->m_activeChildNodeIDs[0] == x) return INVALID_NODE_ID;
    if (pc->m_numActiveChildNodes && pc->m_activeChildNodeIDs[0] == x) return p;
  }
  return INVALID_NODE_ID;
}

// A later transition meets the running one in the slot of `owner`.
void takeOverSlot(Update& u, NodeID owner) {
  NodeConnections* oc = u.net->getNodeConnections(owner);
  if (!oc || !oc->m_numActiveChildNodes) return;
  // The node c in the owner's slot gives way. If its parent q is a transit, q's last child moves
  // into both first slots and q loses one child: T with children A and B becomes T with B alone,
  // so T goes on with its destination. If the owner is the machine, c is the running transition
  // and the lists stay as they are.
  const NodeID c = oc->m_activeChildNodeIDs[0];
  const NodeID q = parentOf(u.net, c);
  if (isTransit(u.net, q)) {
    NodeConnections* qc = u.net->getNodeConnections(q);
    if (qc && qc->m_numActiveChildNodes) {
      const NodeID last = qc->m_activeChildNodeIDs[qc->m_numActiveChildNodes - 1];
      oc->m_activeChildNodeIDs[0] = last;
      qc->m_activeChildNodeIDs[0] = last;
      --qc->m_numActiveChildNodes;
    }
  }
  u16 reason = u.activeNode;
  // The active node can't be named as the reason for its own removal, so its parent is passed
  // instead.
  if (c == u.activeNode) {
    u.reversed = true;
    reason = q;
  }
  stateMachineDeactivateNode(u.net, c, reason);
}

u16 testOwn(Update& u, const StateDef& s);
u16 testBreakout(Update& u);

// Tries the active state's exits in stored order, so an earlier exit has priority over a later
// one. An exit whose conditions hold is still passed over when both nodes are transits, the
// target's destination is in use by the running one, and no slot can be taken over. Breakout exits
// are considered only after all of these have failed.
u16 testOwn(Update& u, const StateDef& s) {
  const NodeID n = u.activeNode;
  for (u16 i = 0; i < s.m_numExitTransitions; ++i) {
    const u16 t = stateMachineTestTransition(u.sm, u.net, s, n, i, u.def);
    if (t == INVALID_NODE_ID) continue;
    // Indexing without a check is fine here, as stateMachineTestTransition returns only
    // INVALID_NODE_ID or an index that stateAt accepted.
    const NodeID tn = u.def->m_stateDefs[t].m_nodeID;
    if (!isTransit(u.net, n) || !isTransit(u.net, tn)) return t;
    const NodeID d = definedChild(u.net, tn, 1);
    // Equal frames mean the destination was updated together with the running transition. If n was
    // last updated in frame 120 and d in frame 80, d is idle and the new transition can start
    // freely; if both say 120, a slot must be found first.
    if (d == INVALID_NODE_ID || binFrame(u.net, d) != binFrame(u.net, n)) return t;
    const NodeID slot = findTransitionSlot(u.net, d);
    if (slot != INVALID_NODE_ID) {
      takeOverSlot(u, slot);
      return t;
    }
  }
  return testBreakout(u);
}

// Lets a running transition be interrupted by the exits of the state it is heading for, before
// that state has become active. Both sides must agree: the destination state needs
// m_breakoutEnabled and the target node needs kFlagBreakout.
u16 testBreakout(Update& u) {
  const NodeID n = u.activeNode;
  if (!isTransit(u.net, n)) return INVALID_NODE_ID;
  const StateDef* r = stateOfNode(u.def, transitDestination(u.net, n));
  if (!r || !r->m_breakoutEnabled || !r->m_numExitTransitions) return INVALID_NODE_ID;
  const u32 nType = typeOf(u.net, n);
  for (u16 i = 0; i < r->m_numExitTransitions; ++i) {
    const StateDef* target = stateAt(u.def, r->m_exitTransitionStateIndexes[i]);
    if (!target) continue;
    const NodeID tn = target->m_nodeID;
    if (!(flagsOf(u.net, tn) & kFlagBreakout)) continue;
    const u32 tType = typeOf(u.net, tn);
    // These pairings are ruled out before the conditions are evaluated, so a skipped exit never
    // calls an m_instanceUpdate.
    if ((tType == 400 || tType == 401) && (nType == 402 || nType == 403)) continue;
    const u16 t = stateMachineTestTransition(u.sm, u.net, *r, r->m_nodeID, i, u.def);
    if (t == INVALID_NODE_ID) continue;
    // If the target transition itself was updated in this frame it is already running and is the
    // node to look up; otherwise its defined destination is.
    const NodeID start = binFrame(u.net, tn) == binFrame(u.net, n) ? tn : definedChild(u.net, tn, 1);
    // With start equal to tn the frames match, so this branch is left to a destination that is
    // absent or idle, which needs no takeover.
    if (start == INVALID_NODE_ID || binFrame(u.net, start) != binFrame(u.net, n)) {
      u.breakout = true;
      return t;
    }
    const NodeID slot = findTransitionSlot(u.net, start);
    if (slot != INVALID_NODE_ID) {
      takeOverSlot(u, slot);
      u.breakout = true;
      return t;
    }
  }
  return INVALID_NODE_ID;
}

// Works like testOwn on the exits of the global state, but tests them against whatever node is
// active. An exit wins at once unless both nodes are transits; then either the target or its
// destination may already be running, and a slot has to be found for it. A blocked exit lets the
// next one try.
u16 testGlobal(Update& u) {
  const StateDef& g = *u.def->m_globalStateDef;
  const NodeID n = u.activeNode;
  for (u16 i = 0; i < g.m_numExitTransitions; ++i) {
    const u16 t = stateMachineTestTransition(u.sm, u.net, g, n, i, u.def);
    if (t == INVALID_NODE_ID) continue;
    const NodeID tn = u.def->m_stateDefs[t].m_nodeID;
    bool wins = !isTransit(u.net, n) || !isTransit(u.net, tn);
    if (!wins) {
      const NodeID d = definedChild(u.net, tn, 1);
      NodeID start = INVALID_NODE_ID;
      if (binFrame(u.net, tn) == binFrame(u.net, n))
        start = tn;
      else if (d != INVALID_NODE_ID && binFrame(u.net, d) == binFrame(u.net, n))
        start = d;
      // Neither the target nor its destination shares the running transition's frame, so nothing
      // collides.
      if (start == INVALID_NODE_ID) {
        wins = true;
      } else {
        const NodeID slot = findTransitionSlot(u.net, start);
        if (slot != INVALID_NODE_ID) {
          takeOverSlot(u, slot);
          wins = true;
        }
      }
    }
    if (wins) {
      // The update later resets the conditions of the active state and of the running transition's
      // destination, but not those of the global state, so a winning global exit clears its own
      // here.
      stateMachineResetExitConditions(u.sm, g, u.def);
      return t;
    }
  }
  return INVALID_NODE_ID;
}

// Connects a transit node that a transition just started between the old active node and its
// destination.
void wireTransition(Update& u, NodeID t) {
  NodeConnections* tc = u.net->getNodeConnections(t);
  // A transit needs room for a source and a destination; without it the connections stay
  // unchanged.
  if (!tc || tc->m_maxNumActiveChildNodes < 2) return;
  NodeID s = definedChild(u.net, t, 0);
  NodeID d = definedChild(u.net, t, 1);
  const NodeID old = u.activeNode;
  if (s == INVALID_NODE_ID || d == INVALID_NODE_ID) {
    // An open source is filled with the old active node. After a reversal takeOverSlot has already
    // deactivated that node, so the destination stands in for it and both entries name the same
    // node.
    if (s == INVALID_NODE_ID) s = u.reversed ? d : old;
    tc->m_activeChildNodeIDs[0] = s;
    tc->m_activeChildNodeIDs[1] = d;
    tc->m_numActiveChildNodes = 2;
    setParent(u.net, old, t);
  } else if (u.breakout) {
    if (const StateDef* r = stateOfNode(u.def, transitDestination(u.net, old)))
      stateMachineResetExitConditions(u.sm, *r, u.def);
    tc->m_activeChildNodeIDs[1] = d;
    tc->m_numActiveChildNodes = 2;
    // A definition that names one node as source and destination keeps it in both entries, and the
    // running transition isn't nested.
    if (s == d) {
      tc->m_activeChildNodeIDs[0] = s;
      setParent(u.net, s, t);
    } else {
      // The running transition becomes the new transition's source.
      tc->m_activeChildNodeIDs[0] = old;
      setParent(u.net, old, t);
    }
  } else {
    tc->m_activeChildNodeIDs[0] = s;
    tc->m_activeChildNodeIDs[1] = d;
    tc->m_numActiveChildNodes = 2;
    setParent(u.net, s, t);
  }
  // Shared by all branches and done last, so the destination ends up under t even when it is the
  // same node as the source.
  setParent(u.net, tc->m_activeChildNodeIDs[1], t);
}

void queueDeps(AttribDataStateMachine* sm, const StateDef& s, const AttribDataStateMachineDef* def, Network* net,
               NodeID node) {
  for (u16 i = 0; i < s.m_numExitConditions; ++i) {
    const u16 idx = s.m_exitConditionIndexes[i];
    // One index selects both the condition's definition and its instance; a condition lacking
    // either, or lacking the function, is skipped.
    const TransitConditionDef* c = def->getCondition(idx);
    if (c && c->m_instanceQueueDeps && sm->m_conditions[idx]) c->m_instanceQueueDeps(sm->m_conditions[idx], c, net, node);
  }
}

// Hands a message to the exit conditions of one state. Only type 601 listens, and only if the
// message ID stored at byte 72 of its record matches. The result says that some condition took the
// message, even if it ended up unsatisfied.
bool deliver(AttribDataStateMachine* sm, const StateDef& s, const AttribDataStateMachineDef* def, const Message& m) {
  bool taken = false;
  for (u16 i = 0; i < s.m_numExitConditions; ++i) {
    const u16 idx = s.m_exitConditionIndexes[i];
    const TransitConditionDef* c = def->getCondition(idx);
    TransitCondition* inst = sm->m_conditions[idx];
    if (!c || !inst || c->m_type != 601 || c->at<u32>(72) != m.m_id) continue;
    // A non-zero status satisfies a normal condition and clears an inverted one: status 1 gives 1
    // with m_invert 0, and 0 with m_invert 1. The value is stored in the instance, so it outlasts
    // this call.
    inst->m_satisfied = u8((c->m_invert ? 1 : 0) ^ (m.m_status ? 1 : 0));
    taken = true;
  }
  return taken;
}

// Big-endian writers of the serialised form.
void put16(u8* at, u16 v) {
  // Writing byte by byte makes the output independent of the host's byte order and of the
  // alignment of at: 0x0102 is stored as 01 02.
  at[0] = u8(v >> 8);
  at[1] = u8(v);
}
void put32(u8* at, u32 v) {
  at[0] = u8(v >> 24);
  at[1] = u8(v >> 16);
  at[2] = u8(v >> 8);
  at[3] = u8(v);
}

}  // namespace

// The type test guards the cast, so null stands both for a missing instance and for an attribute
// of another type. Callers in this file treat null as "nothing to do" or fall back to the node's
// current child.
AttribDataStateMachine* getStateMachineInstance(const Network* net, NodeID node) {
  if (!net) return nullptr;
  AttribData* a = net->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, node, INVALID_NODE_ID, VALID_FOREVER,
                                     ANIMATION_SET_ANY);
  return a && a->m_type == ATTRIB_TYPE_STATE_MACHINE ? static_cast<AttribDataStateMachine*>(a) : nullptr;
}

const AttribDataStateMachineDef* getStateMachineDef(const NodeDef* node, const Network* net) {
  if (!node) return nullptr;
  const AnimSetIndex set = nodeShareBinAnimSet(net, node->getNodeID());
  // A definition for the animation set in use takes precedence; set 0 is the fallback, both when
  // no set is known and when that set has no definition.
  AttribData* a = set != ANIMATION_SET_ANY ? node->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, set) : nullptr;
  if (!a) a = node->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0);
  return a && a->m_type == ATTRIB_TYPE_STATE_MACHINE_DEF ? static_cast<const AttribDataStateMachineDef*>(a) : nullptr;
}

// The first match wins if several states name the same node. Rejecting INVALID_NODE_ID up front
// keeps "no node" from matching a state.
u16 stateMachineFindStateByNodeID(const AttribDataStateMachineDef* def, NodeID node) {
  if (!def || node == INVALID_NODE_ID) return INVALID_NODE_ID;
  for (u16 i = 0; i < def->m_numStates; ++i)
    if (def->m_stateDefs[i].m_nodeID == node) return i;
  return INVALID_NODE_ID;
}

// An exit is open when all entry conditions of its target state hold; the conditions hang on the
// target, not on the exit. The result is the target's state index, not the exit's: with exit list
// {4, 2}, exitIndex 1 tests state 2 and returns 2. A target without entry conditions is open at
// once.
u16 stateMachineTestTransition(AttribDataStateMachine* sm, Network* net, const StateDef& from, NodeID fromNodeID,
                               u16 exitIndex, const AttribDataStateMachineDef* def) {
  if (exitIndex >= from.m_numExitTransitions) return INVALID_NODE_ID;
  const u16 target = from.m_exitTransitionStateIndexes[exitIndex];
  const StateDef* t = stateAt(def, target);
  if (!t) return INVALID_NODE_ID;
  for (u16 i = 0; i < t->m_numEntryConditions; ++i) {
    const u16 idx = t->m_entryConditionIndexes[i];
    const TransitConditionDef* c = def->getCondition(idx);
    // A condition that can't be evaluated counts as unmet, so it blocks the exit rather than being
    // ignored.
    if (!c || !c->m_instanceUpdate || !sm->m_conditions[idx]) return INVALID_NODE_ID;
    // Evaluation stops at the first unmet condition, so the ones after it don't get their
    // m_instanceUpdate call this time.
    if (!c->m_instanceUpdate(sm->m_conditions[idx], c, net, fromNodeID)) return INVALID_NODE_ID;
  }
  return target;
}

// Each condition has one instance per machine, found by its index. States that list the same
// condition share that instance, so resetting it for one resets it for the others.
void stateMachineResetExitConditions(AttribDataStateMachine* sm, const StateDef& s,
                                     const AttribDataStateMachineDef* def) {
  for (u16 i = 0; i < s.m_numExitConditions; ++i) {
    const u16 idx = s.m_exitConditionIndexes[i];
    const TransitConditionDef* c = def->getCondition(idx);
    if (c && c->m_instanceReset && sm->m_conditions[idx]) c->m_instanceReset(sm->m_conditions[idx], c);
  }
}

void stateMachineResetConditionsOfType601(AttribDataStateMachine* sm, const StateDef* s,
                                          const AttribDataStateMachineDef* def) {
  if (!sm || !s || !def) return;
  for (u16 i = 0; i < s->m_numExitConditions; ++i) {
    const u16 idx = s->m_exitConditionIndexes[i];
    const TransitConditionDef* c = def->getCondition(idx);
    // This is the value deliver would store for a message of status 0, so an inverted condition
    // starts out satisfied.
    if (c && c->m_type == 601 && sm->m_conditions[idx]) sm->m_conditions[idx]->m_satisfied = c->m_invert;
  }
}

// Nodes flagged kFlagKeepInstance only lose their active flag and keep their instance data;
// nodeStateMachineUpdateConnections resets such a machine when it is activated again. For other
// nodes the instance is deleted first.
void stateMachineDeactivateNode(Network* net, NodeID node, u16 reason) {
  const NodeDef* d = nodeDef(net, node);
  if (!d) return;
  if (!(d->getNodeFlags() & kFlagKeepInstance)) NodeDef::deleteNodeInstance(d, net, reason);
  if (NodeConnections* c = net->getNodeConnections(node)) c->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
}

// --- serialised form ---
//
// Every multi-byte field big-endian. 24-byte head: u16 active state index, u16 pending state index,
// u16 active state's node, u16 pending state's node (0xFFFF for none), u16 the active state's
// exit-condition count, u16 its exit-transition count, u8 1 while a state is active, 3 bytes 0,
// u32 number of exit records, u32 number of condition records. Then one 16-byte record per exit
// of the active state: u16 target state, u16 its node, u16 its entry-condition count, u16 0, u32
// offset of its first condition record from this record's start, u32 0. Then the condition
// records of the exits in exit order, 4 bytes each: u16 condition type, u8 satisfied, u8 0.
u32 stateMachineSerialise(void*, void*, const AttribData* attrib, void* out) {
  // Called with a null out it returns only the size, so a caller can ask first and then pass a
  // buffer of at least that many bytes. The machine must not change between the two calls, as the
  // size depends on the active state. Without a definition the result is 0 and nothing is written.
  const auto* sm = static_cast<const AttribDataStateMachine*>(attrib);
  const AttribDataStateMachineDef* def = sm ? sm->m_definition : nullptr;
  if (!def) return 0;
  const StateDef* active = stateAt(def, sm->m_activeStateIndex);
  const StateDef* pending = stateAt(def, sm->m_pendingStateIndex);
  u32 numExits = 0, numConditions = 0;
  if (active) {
    numExits = active->m_numExitTransitions;
    // An exit whose target index is out of range still gets an exit record below, but adds no
    // condition records.
    for (u16 i = 0; i < active->m_numExitTransitions; ++i)
      if (const StateDef* t = stateAt(def, active->m_exitTransitionStateIndexes[i])) numConditions += t->m_numEntryConditions;
  }
  // Two exits with 1 and 3 entry conditions need 24 + 32 + 16 = 72 bytes.
  const u32 size = 24 + 16 * numExits + 4 * numConditions;
  if (!out) return size;
  u8* b = static_cast<u8*>(out);
  // Clearing the whole range first gives the reserved bytes their 0, so they aren't written one by
  // one.
  std::memset(b, 0, size);
  put16(b + 0, sm->m_activeStateIndex);
  put16(b + 2, sm->m_pendingStateIndex);
  put16(b + 4, active ? active->m_nodeID : INVALID_NODE_ID);
  put16(b + 6, pending ? pending->m_nodeID : INVALID_NODE_ID);
  put16(b + 8, active ? active->m_numExitConditions : 0);
  put16(b + 10, active ? active->m_numExitTransitions : 0);
  b[12] = active ? 1 : 0;
  put32(b + 16, numExits);
  put32(b + 20, numConditions);
  u32 conditionAt = 24 + 16 * numExits;
  for (u32 i = 0; i < numExits; ++i) {
    u8* r = b + 24 + 16 * i;
    const u16 target = active->m_exitTransitionStateIndexes[i];
    const StateDef* t = stateAt(def, target);
    put16(r + 0, target);
    put16(r + 2, t ? t->m_nodeID : INVALID_NODE_ID);
    put16(r + 4, t ? t->m_numEntryConditions : 0);
    // The offset counts from this exit record. With two exits, the first having one condition,
    // conditionAt starts at 56: exit 0 at byte 24 stores 32, and exit 1 at byte 40 stores 60 - 40
    // = 20.
    put32(r + 8, conditionAt - (24 + 16 * i));
    // The loop carries conditionAt on from exit to exit, which packs the condition records without
    // gaps.
    for (u16 k = 0; t && k < t->m_numEntryConditions; ++k, conditionAt += 4) {
      const u16 idx = t->m_entryConditionIndexes[k];
      const TransitConditionDef* c = def->getCondition(idx);
      put16(b + conditionAt, c ? c->m_type : 0);
      b[conditionAt + 2] = idx < def->m_numConditions && sm->m_conditions[idx] ? sm->m_conditions[idx]->m_satisfied : 0;
    }
  }
  return size;
}

// --- registered functions ---

void nodeStateMachineInitInstance(NodeDef* node, Network* net) {
  // Without a definition or memory no instance is added; the other node functions then find none
  // and return early or use the current child.
  const AttribDataStateMachineDef* def = getStateMachineDef(node, net);
  if (!def) return;
  KNP::MemoryAllocator* allocator = net->getPersistentAllocator();
  const AttribMemoryRequirements r = stateMachineGetMemoryRequirements(def);
  void* block = allocator->memAlloc(r.size, r.alignment);
  if (!block) return;
  MemoryResource res{reinterpret_cast<uintptr_t>(block), r.size};
  AttribDataStateMachine* sm = stateMachineInitInResource(res, def, net, node->getNodeID(), 0);
  sm->m_allocator = allocator;
  const AttribAddress address{node->getNodeID(), INVALID_NODE_ID, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                              ANIMATION_SET_ANY, VALID_FOREVER};
  // If the bin doesn't accept the attribute, nothing refers to the block, so it is freed here.
  if (!net->addAttribToBin(address, {sm, r.size, r.alignment, 0}, LIFESPAN_FOREVER)) allocator->memFree(block);
}

// Winds the machine back to its start rather than freeing it: the state attribute stays in the
// bin, the active state is dropped and a state is left pending, so the next connection update can
// enter it directly.
void nodeStateMachineDeleteInstance(const NodeDef* node, Network* net, u16) {
  const NodeID id = node->getNodeID();
  NodeBin* bin = net->getNodeBin(id);
  if (!bin) return;
  nodeShareReleaseBinEntriesExcept(bin, {ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE});  // everything but the instance
  bin->m_queuedTasks = nullptr;
  bin->m_lastFrameUpdate = 0xFFFFFFFF;
  AttribDataStateMachine* sm = getStateMachineInstance(net, id);
  if (!sm || !sm->m_definition) return;
  const AttribDataStateMachineDef* def = sm->m_definition;
  if (const StateDef* active = stateAt(def, sm->m_activeStateIndex)) {
    stateMachineResetExitConditions(sm, *active, def);
    stateMachineResetExitConditions(sm, *def->m_globalStateDef, def);
    // A state that was already requested survives the reset; the default is used only if none was.
    if (sm->m_pendingStateIndex == INVALID_NODE_ID) sm->m_pendingStateIndex = def->m_defaultStartingStateIndex;
    stateMachineDeactivateNode(net, active->m_nodeID, id);
    sm->m_activeStateIndex = INVALID_NODE_ID;
  } else {
    // A child that is no state of the machine goes with it too.
    const NodeID child = nodeShareActiveChild(net, id, 0);
    // The parent test leaves a child alone if it has meanwhile been connected under another node.
    if (child != INVALID_NODE_ID && net->isNodeActive(child) && parentOf(net, child) == id)
      stateMachineDeactivateNode(net, child, id);
    sm->m_activeStateIndex = INVALID_NODE_ID;
    sm->m_pendingStateIndex = def->m_defaultStartingStateIndex;
  }
}

// Runs the machine for one frame. It always returns its own ID, so a machine, unlike a finished
// transition, never hands its place to a child. The steps build on each other: a pending state
// must be entered before exits are tested, and the child list must be settled before the child
// updates.
NodeID nodeStateMachineUpdateConnections(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  AttribDataStateMachine* sm = getStateMachineInstance(net, id);
  NodeConnections* conn = net->getNodeConnections(id);
  if (!sm || !sm->m_definition || !conn) return id;
  const AttribDataStateMachineDef* def = sm->m_definition;
  NodeBin* bin = net->getNodeBin(id);
  const u32 frame = net->getCurrentFrameNo();

  // 1. Reset on re-activation.
  if ((conn->m_flags & NodeConnections::FLAG_ACTIVATED) && (node->getNodeFlags() & kFlagKeepInstance)) {
    // Resetting marks the bin as not updated, so the current frame is stamped back in afterwards;
    // the frame comparisons in the transition tests depend on it.
    nodeStateMachineDeleteInstance(node, net, id);
    bin->m_lastFrameUpdate = frame;
  }
  // 2. Enter a pending state without a transition.
  if (const StateDef* pending = stateAt(def, sm->m_pendingStateIndex)) {
    if (sm->m_activeStateIndex != INVALID_NODE_ID) {
      // The reset can put the default state into the pending index, so the requested one is saved
      // across the call.
      const u16 keep = sm->m_pendingStateIndex;
      nodeStateMachineDeleteInstance(node, net, id);
      sm->m_pendingStateIndex = keep;
      bin->m_lastFrameUpdate = frame;
    }
    makeOnlyChild(net, id, pending->m_nodeID);
    sm->m_activeStateIndex = sm->m_pendingStateIndex;
  }
  // A request counts for one update only, even if its index named no state.
  sm->m_pendingStateIndex = INVALID_NODE_ID;

  // 3. Choose a transition.
  const StateDef* active = stateAt(def, sm->m_activeStateIndex);
  // If the current child is no state of the machine there is no active state, but its node still
  // serves as the starting point for global exits.
  Update u{net, id, sm, def, active ? active->m_nodeID : nodeShareActiveChild(net, id, 0)};
  u16 chosen = INVALID_NODE_ID;
  // The second group is tested only if the first found nothing. That matters because a successful
  // test may already have rearranged connections through takeOverSlot.
  if (def->m_prioritiseGlobalTransitions) {
    chosen = testGlobal(u);
    if (chosen == INVALID_NODE_ID && active) chosen = testOwn(u, *active);
  } else {
    if (active) chosen = testOwn(u, *active);
    if (chosen == INVALID_NODE_ID) chosen = testGlobal(u);
  }

  // 4. Start it.
  if (const StateDef* t = stateAt(def, chosen)) {
    if (active) stateMachineResetExitConditions(sm, *active, def);
    // While a transition runs, its destination state's conditions receive messages too and can
    // trigger a breakout, so they are cleared along with those of the active state.
    if (isTransit(net, u.activeNode))
      if (const StateDef* r = stateOfNode(def, transitDestination(net, u.activeNode)))
        stateMachineResetExitConditions(sm, *r, def);
    if (isTransit(net, t->m_nodeID)) {
      if (sm->m_onStateChange) sm->m_onStateChange(id, t->m_nodeID);
      wireTransition(u, t->m_nodeID);
    } else if (t->m_nodeID != u.activeNode && u.activeNode != INVALID_NODE_ID) {
      // A move without a transition leaves nothing to carry the old state's subtree on.
      stateMachineDeactivateNode(net, u.activeNode, id);
    }
    // Transitions are states of the definition as well, so while one runs the active index names
    // the transition, not its source or destination.
    sm->m_activeStateIndex = chosen;
    makeOnlyChild(net, id, t->m_nodeID);
  }

  // 5. The child updates; a finished transition hands back its destination.
  const NodeID child = nodeShareActiveChild(net, id, 0);
  if (child != INVALID_NODE_ID) {
    // When transition T from A to B finishes it returns B: B becomes the only child and its state
    // the active one. If B is no state of the machine, the index becomes INVALID_NODE_ID and the
    // machine goes on from the child alone.
    const NodeID result = net->updateNodeInstanceConnections(child, nodeShareBinAnimSet(net, id));
    if (result != child && result != INVALID_NODE_ID) {
      if (sm->m_onStateChange) sm->m_onStateChange(id, result);
      makeOnlyChild(net, id, result);
      sm->m_activeStateIndex = stateMachineFindStateByNodeID(def, result);
    }
  }

  // 6. What the live conditions read next frame.
  active = stateAt(def, sm->m_activeStateIndex);
  const NodeID activeNode = active ? active->m_nodeID : nodeShareActiveChild(net, id, 0);
  if (active) queueDeps(sm, *active, def, net, activeNode);
  queueDeps(sm, *def->m_globalStateDef, def, net, activeNode);
  return id;
}

bool nodeStateMachineHandleMessages(const Message* message, NodeID node, Network* net) {
  AttribDataStateMachine* sm = getStateMachineInstance(net, node);
  if (!message || !sm || !sm->m_definition) return false;
  const AttribDataStateMachineDef* def = sm->m_definition;
  bool taken = false;
  // Without an active state only the global conditions are live.
  if (const StateDef* active = stateAt(def, sm->m_activeStateIndex)) {
    // Calling deliver before || taken makes sure it runs even if an earlier state has taken the
    // message.
    taken = deliver(sm, *active, def, *message) || taken;
    // During a transition the destination state listens as well, which is what lets a message open
    // one of its breakout exits.
    if (isTransit(net, active->m_nodeID))
      if (const StateDef* d = stateOfNode(def, transitDestination(net, active->m_nodeID)))
        taken = deliver(sm, *d, def, *message) || taken;
  }
  taken = deliver(sm, *def->m_globalStateDef, def, *message) || taken;
  return taken;
}

NodeID nodeStateMachineFindGeneratingNodeForSemantic(NodeID, bool fromParent, AttribDataSemantic semantic,
                                                     NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  NodeID target = INVALID_NODE_ID;
  // The search passes through the machine: a request from below goes on to the parent, one from
  // above goes down to a child.
  if (!fromParent) {
    target = parentOf(net, id);
  } else {
    const AttribDataStateMachine* sm = getStateMachineInstance(net, id);
    // A pending state comes first, because its node becomes the child at the next connection
    // update while the present child is about to be replaced. An instance with neither a pending
    // nor an active state gives no target.
    const StateDef* pending = sm && sm->m_definition ? stateAt(sm->m_definition, sm->m_pendingStateIndex) : nullptr;
    if (pending)
      target = pending->m_nodeID;
    else if (sm && sm->m_activeStateIndex != INVALID_NODE_ID)
      target = nodeShareActiveChild(net, id, 0);
    else if (!sm)
      target = nodeShareActiveChild(net, id, 0);
  }
  NodeDef* targetDef = net->getNetworkDef()->getNodeDef(target);
  const FindGeneratingNodeForSemanticFn fn = targetDef ? targetDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  if (target == INVALID_NODE_ID || !fn) return INVALID_NODE_ID;
  // The machine passes its own ID as the node the search comes from, so the next node sees it as
  // the neighbour.
  return fn(id, fromParent, semantic, targetDef, net);
}

// Queues a task that copies an attribute through the machine unchanged in place. The semantic's
// sense picks the side it comes from: the current child for child-to-parent data, otherwise the
// parent. Null is returned if there is no request, no such neighbour or no task.
Task* stateMachineNodeQueuePassThrough(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  if (!dep) return nullptr;
  const NodeID id = node->getNodeID();
  const AttribDataSemantic semantic = dep->m_attribAddress.m_semantic;
  const Manager& m = Manager::getInstance();
  const NodeID source =
      m.getAttribSemanticSense(semantic) == kSenseChildToParent ? nodeShareActiveChild(net, id, 0) : parentOf(net, id);
  if (source == INVALID_NODE_ID) return nullptr;
  Task* task = queue->queueTask(m.getPassThroughTaskID(semantic), id, 2, dep, false, 1, 0, true);
  if (!task) return nullptr;
  const u32 frame = net->getCurrentFrameNo();
  // The pass-through tasks read their input in slot 0 and write slot 1.
  Task::initOutputParam(net, task, 1, semantic, dep->m_attribType, dep->m_attribAddress.m_targetNodeID, frame,
                        dep->m_attribAddress.m_animSetIndex);
  // The output's lifespan is set from what the network reports for this node and semantic, after
  // initOutputParam has filled in the slot.
  task->params()[1].m_lifespan = net->getPostUpdateAccessLifespan(id, semantic, 3);
  // The input is read with the animation set of this node's bin, whereas the output keeps the set
  // and target node the requester asked for.
  Task::initInputParam(net, task, 0, semantic, dep->m_attribType, source, INVALID_NODE_ID, TPARAM_FLAG_INPUT, frame,
                       nodeShareBinAnimSet(net, id));
  return task;
}

}  // namespace KR
