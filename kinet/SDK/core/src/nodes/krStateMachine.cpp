/*
 * Computes the memory a state machine instance needs and builds the instance inside a block of
 * that size. The instance, its condition pointer array and the condition instances are carved from
 * the block in that order, so the size pass and the build pass must visit the same parts in the
 * same sequence.
 */
#include "kinet/nodes/krStateMachine.h"

#include <cstring>

namespace KR {

namespace {

AttribMemoryRequirements conditionRequirements(const TransitConditionDef* c) {
  AttribMemoryRequirements r{4, 4};
  if (c && c->m_instanceGetMemoryRequirements) c->m_instanceGetMemoryRequirements(r, c);
  // A reported alignment of 0 is replaced before it reaches roundUp.
  if (r.alignment == 0) r.alignment = 4;
  return r;
}

// Lets the conditions of a state's exit list register their reads for `node`; builds nothing.
void registerReads(const StateDef& state, const AttribDataStateMachineDef* def, Network* net, NodeID node) {
  for (u16 i = 0; i < state.m_numExitConditions; ++i) {
    const TransitConditionDef* c = def->getCondition(state.m_exitConditionIndexes[i]);
    if (!c || !c->m_instanceInit) continue;
    // No memory is offered and the returned pointer is dropped, since the real instances are built
    // by stateMachineInitInResource, which passes INVALID_NODE_ID instead of a node.
    MemoryResource none{0, 0};
    c->m_instanceInit(c, &none, net, node);
  }
}
}  // namespace

AttribMemoryRequirements stateMachineGetMemoryRequirements(const AttribDataStateMachineDef* def) {
  u32 alignment = 16;
  u64 size = sizeof(AttribDataStateMachine) + 8 * u64(def->m_numConditions);
  for (u16 i = 0; i < def->m_numConditions; ++i) {
    const AttribMemoryRequirements r = conditionRequirements(def->m_conditions[i]);
    if (r.alignment > alignment) alignment = r.alignment;
    // With size 100, alignment 8 and a 12-byte condition, the start moves to 104 and size becomes
    // 116.
    size = roundUp(size, u64(r.alignment)) + r.size;
  }
  return {roundUp(size, u64(alignment)), alignment};
}

AttribDataStateMachine* stateMachineInitInResource(MemoryResource& resource, const AttribDataStateMachineDef* def,
                                                   Network* net, NodeID node, u16 refCount) {
  auto* sm = static_cast<AttribDataStateMachine*>(resource.alignAndIncrement(sizeof(AttribDataStateMachine), 16));
  std::memset(sm, 0, sizeof(*sm));
  sm->setRefCountAndType(refCount, ATTRIB_TYPE_STATE_MACHINE);
  sm->m_activeStateIndex = INVALID_NODE_ID;
  // With no active state and the default pending, the first connection update enters the default
  // state without a transition.
  sm->m_pendingStateIndex = def->m_defaultStartingStateIndex;
  sm->m_nodeID = node;
  sm->m_definition = def;
  sm->m_conditions = static_cast<TransitCondition**>(resource.alignAndIncrement(8 * u64(def->m_numConditions), 4));
  for (u16 i = 0; i < def->m_numConditions; ++i) {
    const TransitConditionDef* c = def->m_conditions[i];
    sm->m_conditions[i] = c && c->m_instanceInit
                              ? static_cast<TransitCondition*>(c->m_instanceInit(c, &resource, net, INVALID_NODE_ID))
                              : nullptr;
  }
  for (u16 s = 0; s < def->m_numStates; ++s) {
    registerReads(def->m_stateDefs[s], def, net, def->m_stateDefs[s].m_nodeID);
    // A global transition can leave any state.
    registerReads(*def->m_globalStateDef, def, net, def->m_stateDefs[s].m_nodeID);
  }
  return sm;
}

}  // namespace KR
