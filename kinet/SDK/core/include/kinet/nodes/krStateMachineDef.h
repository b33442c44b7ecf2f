#pragma once
// The state-machine definition attribute (ATTRIB_TYPE_STATE_MACHINE_DEF, 38), stored inside the
// network definition and located in place.
//
// Stored layout (offsets from the attribute's start unless said otherwise):
//   16 u16 default starting state index   18 u16 number of states
//   20 u16 number of conditions            22 u8  prioritise global transitions
//   24 offset of the states (48-byte StateDefs)
//   32 offset of the global state (one StateDef)
//   40 offset of the array of condition offsets (8 bytes each, from the attribute's start)
// A StateDef's three lists of u16 values are at offsets from the StateDef's own start; a list
// whose count is 0 keeps its stored value. Condition records are TransitConditionDefs.
//
// Validation before locating checks every offset and count against the attribute, that the
// regions locating rewrites do not overlap, that the default state and every exit target are
// states, every entry and exit condition index is a condition, every condition type is
// registered with its record long enough for its data, and (with the node count) that every
// state's node is a node of the network.
#include "kinet/nodes/krTransitConditions.h"

namespace KR {

class BlobCheck;

struct StateDef {
  NodeID m_nodeID;
  u16 m_numEntryConditions;
  u8 m_pad0[4];
  u16* m_entryConditionIndexes;
  u8 m_pad1[4];
  u16 m_numExitConditions;
  u8 m_pad2[2];
  u16* m_exitConditionIndexes;
  u16 m_breakoutEnabled;
  u16 m_numExitTransitions;
  u8 m_pad3[4];
  u16* m_exitTransitionStateIndexes;
};
static_assert(sizeof(StateDef) == 48 && offsetof(StateDef, m_exitConditionIndexes) == 24 &&
              offsetof(StateDef, m_exitTransitionStateIndexes) == 40);

struct AttribDataStateMachineDef : AttribData {
  u16 m_defaultStartingStateIndex;
  u16 m_numStates;
  u16 m_numConditions;
  u8 m_prioritiseGlobalTransitions;
  u8 m_pad;
  StateDef* m_stateDefs;
  StateDef* m_globalStateDef;
  TransitConditionDef** m_conditions;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  static bool validateNodes(BlobCheck& check, u64 offset, u32 numNodes);

  TransitConditionDef* getCondition(u16 index) const { return index < m_numConditions ? m_conditions[index] : nullptr; }
};
static_assert(sizeof(AttribDataStateMachineDef) == 48);

// Bytes a condition record of the type needs (72 plus its data); 0 for a type that is not one.
u32 transitConditionRecordSize(u16 type);

}  // namespace KR
