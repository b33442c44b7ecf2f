/*
 * Moves an emitted-message map between its stored form, where both array pointers are offsets from
 * the attribute's start, and its in-memory form with real pointers. The two checks read those
 * offsets, so they belong before locate. validate bounds the header and both arrays;
 * validateTargets then rereads the same count and entry offset without bounding them, so it relies
 * on validate having passed.
 */
#include "kinet/krAttribEmittedMessageMap.h"

#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"

namespace KR {

void AttribDataEmittedMessageMap::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataEmittedMessageMap*>(attr);
  a->m_allocator = nullptr;
  refixOptionalPtr(a->m_entries, a);
  refixOptionalPtr(a->m_statuses, a);
}

void AttribDataEmittedMessageMap::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataEmittedMessageMap*>(attr);
  unfixOptionalPtr(a->m_statuses, a);
  unfixOptionalPtr(a->m_entries, a);
}

bool AttribDataEmittedMessageMap::validate(BlobCheck& c, u64 offset, u64 available) {
  if (!c.range(offset, available, "emitted-message map") || available < 48)
    return c.fail("emitted-message map of %llu bytes", (unsigned long long)available);
  const u32 n = c.read<u32>(offset + 16);
  const u64 entries = c.read<u64>(offset + 24);
  const u64 statuses = c.read<u64>(offset + 32);
  if (n == 0) return true;
  // Entries take 8 bytes each. Dividing the room left avoids overflow in n * 8, and testing
  // entries > available first keeps the subtraction from wrapping: with 72 bytes and entries at
  // 48, n may be at most 3.
  if (entries < 40 || (entries & 3) || entries > available || n > (available - entries) / 8)
    return c.fail("emitted-message map entries at %llu do not fit %llu bytes", (unsigned long long)entries,
                  (unsigned long long)available);
  if (statuses < 40 || statuses > available || n > available - statuses)
    return c.fail("emitted-message map statuses at %llu do not fit %llu bytes", (unsigned long long)statuses,
                  (unsigned long long)available);
  return true;
}

bool AttribDataEmittedMessageMap::validateTargets(BlobCheck& c, u64 offset, u32 numNodes) {
  const u32 n = c.read<u32>(offset + 16);
  const u64 entries = offset + c.read<u64>(offset + 24);
  for (u32 i = 0; i < n; ++i) {
    const u16 target = c.read<u16>(entries + 8 * u64(i) + 4);
    // INVALID_NODE_ID is accepted as an entry without a target.
    if (target != INVALID_NODE_ID && target >= numNodes)
      return c.fail("emitted-message map entry %u targets node %u of %u", i, target, numNodes);
  }
  return true;
}

}  // namespace KR
