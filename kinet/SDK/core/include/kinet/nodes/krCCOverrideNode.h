#pragma once
// The character-controller override node: it passes its first child through and, while its
// transition-style conditions hold (and its optional bool input is true), asks the network's
// character-controller interface to override controller properties. Its functions are
// registered by name (krRegistrations.h); its three attribute types are here.
//
// Stored records (offsets from the attribute start; stored offsets are relative to the record
// and become pointers when located):
//   conditions (ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF, 92): 16 u32 condition count, 20 u16
//     priority of the property requests, 24 offset of count offsets of transition-condition
//     records (8-aligned, each at least its type's size). The arrays come first, then the
//     records in increasing order.
//   properties (ATTRIB_TYPE_C_C_OVERRIDE_PROPERTIES_DEF, 93): 16 u32 property count, 24 offset of
//     count u16 property IDs, 32 offset of count offsets of value attributes (16-aligned). The
//     arrays come first, then the values in increasing order; each value is located by its own
//     type and may use the bytes up to the next one. A value of type 92 or 93, or of a type that
//     cannot be checked, refuses the record.
//   state (ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS, 94; runtime only): the 32-byte record below,
//     the instance pointers from 32, then each condition's instance at its own alignment.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;
struct TransitConditionDef;

struct AttribDataCCOverrideConditionsDef : AttribData {
  u32 m_numConditions;
  u16 m_priority;
  u16 m_pad;
  TransitConditionDef** m_conditions;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataCCOverrideConditionsDef) == 32);

struct AttribDataCCOverridePropertiesDef : AttribData {
  u32 m_numProperties;
  u32 m_pad;
  u16* m_propertyIDs;
  AttribData** m_values;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataCCOverridePropertiesDef) == 40);

struct AttribDataCCOverrideConditions : AttribData {
  const AttribDataCCOverrideConditionsDef* m_definition;
  void** m_instances;

  // 32 bytes, 8 per condition, then each instance at its alignment; the record's alignment is
  // the largest of them and at least 16, and the size is rounded up to it.
  static AttribMemoryRequirements getMemoryRequirements(const AttribDataCCOverrideConditionsDef* def);
  // Builds the state in `memory` (sized as above); each instance through its type's init with
  // no node. Null without memory.
  static AttribDataCCOverrideConditions* init(void* memory, const AttribDataCCOverrideConditionsDef* def, Network* net,
                                              KNP::MemoryAllocator* allocator, u16 refCount);
  // After a move to `location`: the instance array and each instance's place again, and each
  // condition type's relocate where it has one.
  static void relocate(AttribData* a, void* location);
};
static_assert(sizeof(AttribDataCCOverrideConditions) == 32);

// The property IDs the two control-parameter inputs (pins 1 and 2) are sent as.
constexpr u16 kCCOverrideInputProperty1 = 3;
constexpr u16 kCCOverrideInputProperty2 = 4;

}  // namespace KR
