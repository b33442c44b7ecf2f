#pragma once
// The state-machine instance (ATTRIB_TYPE_STATE_MACHINE, 39) a network keeps in the state-machine
// node's bin: the active and pending states and one instance per condition, in one block.
//
// Block layout: the 56-byte record (16-aligned), the array of condition-instance pointers, then
// each condition's instance at its own alignment; the end padded to the block's alignment.
#include "kinet/nodes/krStateMachineDef.h"

namespace KR {

using StateMachineStateChangeFn = void (*)(NodeID stateMachineNode, NodeID newChildNode);

struct AttribDataStateMachine : AttribData {
  u16 m_activeStateIndex;   // 0xFFFF: no state active
  u16 m_pendingStateIndex;  // entered at the next update; 0xFFFF: nothing pending
  u8 m_pad0[4];
  TransitCondition** m_conditions;
  NodeID m_nodeID;
  u8 m_pad1[6];
  const AttribDataStateMachineDef* m_definition;
  StateMachineStateChangeFn m_onStateChange;
};
static_assert(sizeof(AttribDataStateMachine) == 56);

// Size and alignment of the instance block of a definition.
AttribMemoryRequirements stateMachineGetMemoryRequirements(const AttribDataStateMachineDef* def);
// Builds the instance in the resource (sized by the requirements above): no state active, the
// default state pending, each condition's instance built; then lets every state's exit
// conditions, and the global ones for every state, register what they read next frame.
AttribDataStateMachine* stateMachineInitInResource(MemoryResource& resource, const AttribDataStateMachineDef* def,
                                                   Network* net, NodeID node, u16 refCount);

}  // namespace KR
