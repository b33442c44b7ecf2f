#pragma once
// Attribute types of the character-controller override node: its conditions definition (92),
// its per-anim-set properties definition (93) and its state of condition instances (94).
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;
struct TransitConditionDef;
struct TransitCondition;

// ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF (92). Stored: u16 condition count at 16, u16 priority
// at 18, at 24 the offset (from the attribute) of an 8-aligned array of that many offsets (from
// the attribute), each to a transition-condition record (8-aligned, as in a state machine).
struct AttribDataCCOverrideConditionsDef : AttribData {
  u16 m_numConditions;
  u16 m_priority;  // of the property requests
  u32 m_pad;
  TransitConditionDef** m_conditions;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataCCOverrideConditionsDef) == 32);

// ATTRIB_TYPE_C_C_OVERRIDE_PROPERTIES_DEF (93). Stored: u16 property count at 16, at 24 the
// offset of that many u16 property IDs, at 32 the offset of an 8-aligned array of that many
// offsets, each to a stored attribute record (the value, 16-aligned). Values lie in increasing
// order after the arrays; each one may use the bytes up to the next (or the attribute's end).
// A value is located by its own attribute type; types 92 and 93, and types without a load-time
// check, are refused.
struct AttribDataCCOverridePropertiesDef : AttribData {
  u16 m_numProperties;
  u16 m_pad[3];
  u16* m_propertyIDs;
  AttribData** m_values;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataCCOverridePropertiesDef) == 40);

// ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS (94), runtime state: the definition, then the instance
// pointers (from byte 32, 4-aligned) and each condition instance at its own alignment.
struct AttribDataCCOverrideConditions : AttribData {
  const AttribDataCCOverrideConditionsDef* m_def;
  TransitCondition** m_conditions;

  static AttribMemoryRequirements getMemoryRequirements(const AttribDataCCOverrideConditionsDef* def);
  // Builds the state in `resource` (sized by getMemoryRequirements): each condition instance
  // through its type's init function, with no node.
  static AttribDataCCOverrideConditions* init(MemoryResource& resource, const AttribDataCCOverrideConditionsDef* def,
                                              Network* net, u16 refCount);
  // Recomputes the instance pointers for a copy at `location`.
  static void relocate(AttribData* a, void* location);
};
static_assert(sizeof(AttribDataCCOverrideConditions) == 32);

}  // namespace KR
