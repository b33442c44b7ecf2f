#pragma once
// The BlendNxM definition (ATTRIB_TYPE_BLEND_NXM_DEF, 65; the scatter-blend analysis definition,
// 77, is stored the same way).
//
// Layout (offsets from the attribute's start): 16 u16 N, 18 u16 M, 20 u8 x wraps, 21 u8 y wraps,
// 24 offset of the x weights, 32 offset of the y weights, then the lists from 40: N floats for
// x (N + 1 when x wraps, the last closing the loop), then M (or M + 1) floats for y. Children are
// stored row by row, child x + N * y.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

struct AttribDataBlendNxMDef : AttribData {
  u16 m_numWeightsX;
  u16 m_numWeightsY;
  u8 m_wrapWeightsX;
  u8 m_wrapWeightsY;
  u8 m_pad[2];
  f32* m_weightsX;
  f32* m_weightsY;

  u32 numStoredX() const { return u32(m_numWeightsX) + (m_wrapWeightsX ? 1 : 0); }
  u32 numStoredY() const { return u32(m_numWeightsY) + (m_wrapWeightsY ? 1 : 0); }

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataBlendNxMDef) == 40);

}  // namespace KR
