#pragma once
// Writers of the state-machine definition attribute (type 38) and of its transition-condition
// records, from readable descriptions.
//
// Stored layout of the definition (little-endian; the attribute is located in place):
//   0  attribute header (16 bytes)
//   16 u16 default starting state index     18 u16 number of states
//   20 u16 number of conditions              22 u8  prioritise global transitions
//   24 u64 offset of the states              (from the attribute's start)
//   32 u64 offset of the global state        (from the attribute's start)
//   40 u64 offset of the condition pointers  (from the attribute's start)
// then the 48-byte state records (the global one last), each state's lists (u16 values; their
// offsets count from the state record's own start, 0 for an empty list), the array of condition
// offsets (u64 each, from the attribute's start) and the condition records, 8-aligned: type
// (u16) at 0, invert (u8) at 2, eight function slots at 8..71 (zero when stored), type data
// from 72.
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

// The address of an attribute a condition reads (12 bytes).
struct AttribAddressDesc {
  u16 owner = 0xFFFF;
  u16 target = 0xFFFF;
  u16 semantic = 0;
  u16 animSet = 0xFFFF;
  u32 validFrame = 0;
};

// One condition record: the type, the invert byte and its type data from offset 72.
struct ConditionDesc {
  u16 type = 0;
  u8 invert = 0;
  std::vector<u8> data;
};

// The registered condition types, by their data.
ConditionDesc OnMessage(u32 messageID, bool invert = false);                         // 601
ConditionDesc OnCurveEvent(AttribAddressDesc buffer, u32 userData);                  // 602
ConditionDesc CrossedPosition(AttribAddressDesc position, f32 crossAt);              // 603
ConditionDesc CPFloatGreater(u16 node, u16 pin, f32 test, bool orEqual);             // 606
ConditionDesc StoredFlag();                                                          // 607
ConditionDesc CPFloatLess(u16 node, u16 pin, f32 test, bool orEqual);                // 608
ConditionDesc EventValueFallen(AttribAddressDesc buffer, u32 trackUserData, u32 eventUserData,
                               f32 threshold);                                      // 610
ConditionDesc InSyncEventRange(AttribAddressDesc position, AttribAddressDesc track, f32 start, f32 end,
                               bool invert = false);                                // 611
ConditionDesc RayHit(i32 mode, bool rotate, Vec4 start, Vec4 direction);            // 615
ConditionDesc NodeActive(u16 node, bool invert = false);                             // 617
ConditionDesc OnTriggeredEvent(AttribAddressDesc buffer, u32 trackUserData, u32 eventUserData,
                               bool invert = false);                                // 618
ConditionDesc CPUIntGreater(u16 node, u16 pin, u32 test, bool orEqual);              // 621
ConditionDesc CPUIntLess(u16 node, u16 pin, u32 test, bool orEqual);                 // 622
ConditionDesc CPIntGreater(u16 node, u16 pin, i32 test, bool orEqual);               // 623
ConditionDesc CPIntLess(u16 node, u16 pin, i32 test, bool orEqual);                  // 624
ConditionDesc CPIntInRange(u16 node, u16 pin, i32 lower, i32 upper, bool invertRange);   // 625
ConditionDesc CPUIntInRange(u16 node, u16 pin, u32 lower, u32 upper, bool invertRange);  // 626
ConditionDesc CPFloatInRange(u16 node, u16 pin, f32 lower, f32 upper, bool invert = false);  // 627

// Size of a condition record as stored: 72 + data, rounded up to 8.
u64 ConditionRecordSize(const ConditionDesc& c);

struct StateDesc {
  u16 node = 0xFFFF;
  std::vector<u16> entryConditions;
  std::vector<u16> exitConditions;
  bool breakoutEnabled = false;
  std::vector<u16> exitTransitions;  // state indices, in test order
};

struct StateMachineDesc {
  u16 defaultStartingState = 0;
  std::vector<StateDesc> states;
  StateDesc globalState;
  bool prioritiseGlobalTransitions = false;
  std::vector<ConditionDesc> conditions;
};

// The stored attribute (type 38).
AttribDesc StateMachineDef(const StateMachineDesc& desc, u16 refCount = kPermanent);

// Field offsets of the stored definition, for tests that patch it.
inline constexpr size_t kStateMachineDefaultStateAt = 16;
inline constexpr size_t kStateMachineNumStatesAt = 18;
inline constexpr size_t kStateMachineNumConditionsAt = 20;
inline constexpr size_t kStateMachinePrioritiseAt = 22;
inline constexpr size_t kStateMachineStatesAt = 24;
inline constexpr size_t kStateMachineGlobalStateAt = 32;
inline constexpr size_t kStateMachineConditionsAt = 40;
inline constexpr size_t kStateMachineFixedSize = 48;
inline constexpr size_t kStateDefSize = 48;

}  // namespace assetkit::network
