#pragma once
// Transition conditions of state machines: the stored definition record, the instance head and
// the 18 registered condition types with every registry slot.
//
// A definition record (8-aligned) holds its type at 0 and the invert byte at 2; locating copies
// the type's eight registry slots into 8..71 in registry order (locate, dislocate, relocate,
// memory requirements, init, update, queue dependencies, reset); type data follows from 72.
// An instance starts with its satisfied byte, and keeps its type ID at byte 2 through init and
// reset.
#include <cstddef>
#include <cstring>

#include "kinet/krCharacterControllerInterface.h"
#include "kinet/krRegistry.h"

namespace KR {

struct TransitConditionDef {
  u16 m_type;
  u8 m_invert;
  u8 m_pad[5];
  TransitConditLocateFn m_defLocate;
  TransitConditDislocateFn m_defDislocate;
  TransitConditRelocateFn m_defRelocate;
  TransitConditMemReqsFn m_instanceGetMemoryRequirements;
  TransitConditInitFn m_instanceInit;
  TransitConditUpdateFn m_instanceUpdate;
  TransitConditQueueDepsFn m_instanceQueueDeps;
  TransitConditResetFn m_instanceReset;

  // The record's type data at `offset` from its start (72 and up).
  template <typename T>
  T at(u32 offset) const {
    T v;
    std::memcpy(&v, reinterpret_cast<const u8*>(this) + offset, sizeof(T));
    return v;
  }
  // Copies the registered type's slots in; false when the type is not registered or its own
  // definition locate refuses.
  static bool locate(TransitConditionDef* def);
  // Clears the slots, calls the type's definition dislocate, clears them again.
  static bool dislocate(TransitConditionDef* def);
};
static_assert(offsetof(TransitConditionDef, m_defLocate) == 8 && sizeof(TransitConditionDef) == 72);

struct TransitCondition {
  u8 m_satisfied;
  u8 m_pad;
  u16 m_type;
};

// A registered condition type and its slots.
struct TransitConditionTypeEntry {
  u16 type;
  TransitConditMemReqsFn memReqs;
  TransitConditInitFn init;
  TransitConditUpdateFn update;
  TransitConditQueueDepsFn queueDeps;  // null: nothing to prepare
  TransitConditResetFn reset;
};
// The 18 types in registration order.
const TransitConditionTypeEntry* transitConditionTypes(u32* count);

// Default instance memory: 4 bytes, alignment 4.
void getConditionInstanceMemoryRequirements(AttribMemoryRequirements& out, const void* def);
// Update slot of the types that only report their stored value (601, 607).
bool conditionReadSatisfied(void* instance, const void* def, Network* net, NodeID sourceNode);

// The tests the updates make, free of the network so that they can be checked on their own.
namespace transitcond {
// 603: position cur (previous prev, change delta) against the test position, with the value
// last stored (-1 at the first update). Returns satisfied.
bool crossedPosition(f32 cur, f32 prev, f32 delta, f32 test, f32 last);
// 611: whether the position moved through [start, end] (in sync events, over a track of n
// events) during the last update, XOR invert.
bool syncEventRangeCrossed(f32 start, f32 end, bool invert, f32 prev, f32 cur, f32 n);
}  // namespace transitcond

}  // namespace KR
