/*
 * Creates the character-properties attribute and converts the character-controller definition
 * between its stored and its usable form. A stored definition holds an object ID where the live
 * one holds a pointer, and the manager's registry translates both ways. Validation has to come
 * before locating, because it confirms that the ID is registered.
 */
#include "kinet/nodes/krCharacterAttribs.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"

namespace KR {

AttribDataHandle characterPropertiesCreate(KNP::MemoryAllocator* allocator, u16 refCount) {
  constexpr u64 kSize = sizeof(AttribDataCharacterProperties);
  // A missing allocator and a failed allocation both end in an empty handle.
  void* p = allocator ? allocator->memAlloc(kSize, 16) : nullptr;
  if (!p) return {};
  std::memset(p, 0, kSize);
  auto* a = static_cast<AttribDataCharacterProperties*>(p);
  a->m_allocator = allocator;
  a->setRefCountAndType(refCount, ATTRIB_TYPE_CHARACTER_PROPERTIES);
  // Sets elements 0, 5, 10 and 15, the diagonals of both 4x4 matrices, which turns the zeroed
  // transforms into identities.
  for (int i = 0; i < 4; ++i) a->m_worldRootTransform[5 * i] = a->m_prevWorldRootTransform[5 * i] = 1.0f;
  return {a, kSize, 16, 0};
}

void AttribDataCharacterControllerDef::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataCharacterControllerDef*>(attr);
  AttribDataPlain::locate(attr);
  const u64 id = reinterpret_cast<uintptr_t>(a->m_characterControllerDef);
  // An ID of zero means no controller and stays a null pointer.
  if (id) a->m_characterControllerDef = Manager::getInstance().getObjectPtrFromObjectID(id);
}

void AttribDataCharacterControllerDef::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataCharacterControllerDef*>(attr);
  if (a->m_characterControllerDef)
    a->m_characterControllerDef =
        reinterpret_cast<void*>(uintptr_t(Manager::getInstance().getObjectIDFromObjectPtr(a->m_characterControllerDef)));
}

bool AttribDataCharacterControllerDef::validate(BlobCheck& check, u64 offset, u64 available) {
  // The ID occupies bytes 16 to 23, hence the minimum of 24.
  if (!check.range(offset, available, "character-controller definition") || available < 24)
    return check.fail("character-controller definition of %llu bytes", (unsigned long long)available);
  // An unregistered object would locate to null and lose its ID.
  const u64 id = check.read<u64>(offset + 16);
  if (id && !Manager::getInstance().getObjectPtrFromObjectID(id))
    return check.fail("character-controller definition names object %llu, which is not registered",
                      (unsigned long long)id);
  return true;
}

}  // namespace KR
