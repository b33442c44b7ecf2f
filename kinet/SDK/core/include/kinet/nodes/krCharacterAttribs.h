#pragma once
// The character's attributes beside the state machines: the character-properties attribute
// (42) the network node holds, and the character-controller definition (43), which names a
// registered runtime object.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

// 160 bytes at 16: after the header the character's world transform and the previous one (each
// three axis rows and a translation row of four floats), then the ground-probe threshold (at 144)
// and the ground-probe flag (at 152). Both are created 0; nothing in the library sets them, a
// host that runs networks with ground queries writes them itself. Uneven-terrain probes are cast
// only while the flag is non-zero, and count for the IK set-up when the threshold is above -0.1.
struct AttribDataCharacterProperties : AttribData {
  f32 m_worldRootTransform[16];
  f32 m_prevWorldRootTransform[16];
  f32 m_groundProbeThreshold;
  u32 m_pad0;
  u8 m_groundProbeEnabled;
  u8 m_pad[7];
};
static_assert(sizeof(AttribDataCharacterProperties) == 160);

// Both transforms identity with zero translation, the rest zero; type 42 with `refCount`.
AttribDataHandle characterPropertiesCreate(KNP::MemoryAllocator* allocator, u16 refCount);

// After the header a 64-bit reference: the object's ID when stored, its pointer once located.
struct AttribDataCharacterControllerDef : AttribData {
  void* m_characterControllerDef;
  u64 m_pad;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  // A non-zero reference must name a registered object.
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataCharacterControllerDef) == 32);

}  // namespace KR
