#pragma once
// Transit definitions (ATTRIB_TYPE_TRANSIT_DEF 59, durations in seconds;
// ATTRIB_TYPE_TRANSIT_SYNC_EVENTS_DEF 60, durations in sync events), one layout for both.
//
// Stored layout (offsets from the attribute's start):
//   16 f32 duration                       20 u32 destination start mode (0-5)
//   24 f32 start fraction                 28 f32 start event position
//   32 u32 blend mode (0-3)               36 u8  slerp trajectory position
//   37 u8  freeze source                  38 u8  freeze destination
//   39 u8  reversible                     40 u8  dead-blend control parameter present
//   41 u8  start control parameter present
//   42 u16 dead-blend control parameter node   44 u16 its pin
//   46 u16 start control parameter node        48 u16 its pin
//   50 u8  pass the destination through while it alone is physical and of non-physical mode 1
//   52 u32 number of forced states
//   56 offset of the forced states (0 when there are none)
// then the forced states, 4 bytes each: u16 state-machine node, u16 state node.
//
// Validation checks the forced-state list against the attribute and, with the node count, that
// every forced state and present control parameter names a node of the network.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

struct TransitForcedState {
  NodeID m_stateMachineNodeID;
  NodeID m_stateNodeID;
};

struct AttribDataTransitDef : AttribData {
  f32 m_duration;
  u32 m_destinationStartMode;
  f32 m_startFraction;
  f32 m_startEventPosition;
  u32 m_blendMode;
  u8 m_slerpTrajectoryPosition;
  u8 m_freezeSource;
  u8 m_freezeDestination;
  u8 m_reversible;
  u8 m_deadBlendCPPresent;
  u8 m_startCPPresent;
  NodeID m_deadBlendCPNode;
  u16 m_deadBlendCPPin;
  NodeID m_startCPNode;
  u16 m_startCPPin;
  u8 m_passDestinationThrough;
  u8 m_pad;
  u32 m_numForcedStates;
  TransitForcedState* m_forcedStates;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  static bool validateNodes(BlobCheck& check, u64 offset, u32 numNodes);
};
static_assert(sizeof(AttribDataTransitDef) == 64);

}  // namespace KR
