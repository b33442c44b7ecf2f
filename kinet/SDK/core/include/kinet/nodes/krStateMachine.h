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

// The instance in the state machine's bin, or null.
AttribDataStateMachine* getStateMachineInstance(const Network* net, NodeID stateMachineNode);
// The state machine's definition attribute (its bin's anim set, else anim set 0), or null.
const AttribDataStateMachineDef* getStateMachineDef(const NodeDef* node, const Network* net);

// The lowest state index whose node is `node`, else 0xFFFF.
u16 stateMachineFindStateByNodeID(const AttribDataStateMachineDef* def, NodeID node);
// Updates the entry conditions of the target of exit `exitIndex` of `fromState` in list order and
// answers the target state when all hold (at once when it has none), else 0xFFFF; conditions behind
// the first false one are not updated.
u16 stateMachineTestTransition(AttribDataStateMachine* sm, Network* net, const StateDef& fromState,
                               NodeID fromNodeID, u16 exitIndex, const AttribDataStateMachineDef* def);
// Every condition of the state's exit list back to its starting value.
void stateMachineResetExitConditions(AttribDataStateMachine* sm, const StateDef& state,
                                     const AttribDataStateMachineDef* def);
// The message conditions (601) of a state's exit list back to their reset value (satisfied =
// invert); the clear-messages request of the network calls it for the global state's list and,
// with a state active, for the active state's.
void stateMachineResetConditionsOfType601(AttribDataStateMachine* sm, const StateDef* state,
                                          const AttribDataStateMachineDef* def);
// A node's instance is deleted unless it keeps it while inactive (node flag 0x80); its active flag
// is cleared either way.
void stateMachineDeactivateNode(Network* net, NodeID node, u16 reason);

// Live-debug form of the instance (see the source for the layout); without `out` the size.
u32 stateMachineSerialise(void*, void*, const AttribData* attrib, void* out);

}  // namespace KR
