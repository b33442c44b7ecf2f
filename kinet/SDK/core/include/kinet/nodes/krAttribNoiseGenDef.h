#pragma once
// The noise generator's definition (ATTRIB_TYPE_NOISE_GEN_DEF, 56), stored in the network
// definition: flags at 16, frequency at 20, time offset at 24, and pointers at 32, 40 and 48 to
// its three tables of 7, 19 and 31 floats. The locate pair, which refixes the three pointers,
// is shared by the scatter-blend 1D definition, whose arrays sit at the same offsets.
#include "kinet/krTypes.h"
#include "kinet/nodes/krOperatorMath.h"

namespace KR {

class BlobCheck;

struct AttribDataNoiseGenDef : AttribData {
  u32 m_flags;
  f32 m_frequency;
  f32 m_timeOffset;
  u32 m_pad;
  f32* m_tableA;  // 7
  f32* m_tableB;  // 19
  f32* m_tableC;  // 31

  static constexpr u32 kTableALength = 7;
  static constexpr u32 kTableBLength = 19;
  static constexpr u32 kTableCLength = 31;

  // Refixes the offsets at 32, 40 and 48 (each relative to the attribute; 0 stays null). With
  // zero at both 40 and 48 (the scatter-blend 1D offline form) nothing is refixed.
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);

  NoiseTables tables() const { return {m_tableA, m_tableB, m_tableC}; }
};
static_assert(sizeof(AttribDataNoiseGenDef) == 56);

}  // namespace KR
