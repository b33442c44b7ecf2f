/*
 * Checks the three tables of 4-byte entries in a noise definition while their fields are still
 * offsets, then turns those fields into pointers and back. validate reads the raw offsets, so it
 * has to run before locate; dislocate undoes locate. Both conversions leave the table fields of
 * the offline form alone.
 */
#include "kinet/nodes/krAttribNoiseGenDef.h"

#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"

namespace KR {

namespace {
// The scatter-blend 1D definition's offline form shares the type of the located form but keeps
// child IDs where the first offset sits; it has neither of the other two arrays.
bool offlineForm(const AttribDataNoiseGenDef* a) { return !a->m_tableB && !a->m_tableC; }
}  // namespace

void AttribDataNoiseGenDef::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataNoiseGenDef*>(attr);
  a->m_allocator = nullptr;
  if (offlineForm(a)) return;
  refixOptionalPtr(a->m_tableA, a);
  refixOptionalPtr(a->m_tableB, a);
  refixOptionalPtr(a->m_tableC, a);
}

void AttribDataNoiseGenDef::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataNoiseGenDef*>(attr);
  // Tested before any field changes. locate left the first field of the offline form as it was, so
  // taking the base off here would corrupt the child IDs in it.
  if (offlineForm(a)) return;
  unfixOptionalPtr(a->m_tableC, a);
  unfixOptionalPtr(a->m_tableB, a);
  unfixOptionalPtr(a->m_tableA, a);
}

bool AttribDataNoiseGenDef::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "noise definition") || available < sizeof(AttribDataNoiseGenDef))
    return check.fail("noise definition of %llu bytes", (unsigned long long)available);
  struct Table {
    u64 field;
    u32 length;
    const char* name;
  };
  const Table tables[] = {{32, kTableALength, "noise table A"},
                          {40, kTableBLength, "noise table B"},
                          {48, kTableCLength, "noise table C"}};
  for (const Table& t : tables) {
    const u64 at = check.read<u64>(offset + t.field);
    const u64 bytes = u64(t.length) * 4;
    // at is compared with available first so that the subtraction cannot wrap. A zero offset falls
    // inside the header and fails.
    if (at < sizeof(AttribDataNoiseGenDef) || at > available || bytes > available - at)
      return check.fail("%s at %llu does not fit %llu bytes", t.name, (unsigned long long)at,
                        (unsigned long long)available);
    if (!check.aligned(offset + at, 4, t.name)) return false;
  }
  return true;
}

}  // namespace KR
