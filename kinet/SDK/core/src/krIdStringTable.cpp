/*
 * Maps between 32-bit IDs and strings through parallel arrays, where index i selects both an ID
 * and a string offset. The table's three offsets count from the table itself, while each string
 * offset counts from the string data. validate() has to run on the stored offsets before locate()
 * turns them into pointers, and the two lookups need a located table.
 */
#include "kinet/krIdStringTable.h"

#include <cstring>

#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"

namespace KR {

bool IdStringTable::locate(IdStringTable* t) {
  refixOptionalPtr(t->m_ids, t);
  refixOptionalPtr(t->m_stringOffsets, t);
  refixOptionalPtr(t->m_data, t);
  return true;
}

bool IdStringTable::dislocate(IdStringTable* t) {
  unfixOptionalPtr(t->m_data, t);
  unfixOptionalPtr(t->m_stringOffsets, t);
  unfixOptionalPtr(t->m_ids, t);
  return true;
}

bool IdStringTable::validate(BlobCheck& check, u64 offset) {
  if (!check.aligned(offset, 8, "ID/string table") || !check.claim(offset, kHeaderSize, "ID/string table"))
    return false;
  const u32 n = check.read<u32>(offset);
  const u64 ids = check.read<u64>(offset + 8);
  const u64 offsets = check.read<u64>(offset + 16);
  const u64 data = check.read<u64>(offset + 24);
  // An empty table passes with its offsets unchecked; the lookups loop over m_numEntries and so
  // never follow them.
  if (n == 0) return true;
  u64 idsAt = 0, offsetsAt = 0, dataAt = 0;
  if (!check.required(ids, "ID/string table IDs") || !check.required(offsets, "ID/string table string offsets") ||
      !check.required(data, "ID/string table string data") || !check.at(offset, ids, idsAt, "ID/string table IDs") ||
      !check.at(offset, offsets, offsetsAt, "ID/string table string offsets") ||
      !check.at(offset, data, dataAt, "ID/string table string data") ||
      !check.array(idsAt, n, 4, 4, "ID/string table IDs") || !check.readOnly(idsAt, 4 * u64(n), "ID/string table IDs") ||
      !check.array(offsetsAt, n, 4, 4, "ID/string table string offsets") ||
      !check.readOnly(offsetsAt, 4 * u64(n), "ID/string table string offsets"))
    return false;
  for (u32 i = 0; i < n; ++i) {
    u64 s = 0;
    // Every string is checked here because getIDFromString() hands them to strcmp without a
    // length.
    if (!check.at(dataAt, check.read<u32>(offsetsAt + 4 * u64(i)), s, "ID/string table string") ||
        !check.string(s, "ID/string table string"))
      return false;
  }
  return true;
}

// Scans linearly, so with duplicate strings the lowest index wins. Null or unknown text gives
// kInvalidID.
u32 IdStringTable::getIDFromString(const char* text) const {
  if (!text) return kInvalidID;
  for (u32 i = 0; i < m_numEntries; ++i)
    if (std::strcmp(getStringAt(i), text) == 0) return m_ids[i];
  return kInvalidID;
}

// The first matching ID wins, and an unknown ID gives null, which callers must handle.
const char* IdStringTable::getStringFromID(u32 id) const {
  for (u32 i = 0; i < m_numEntries; ++i)
    if (m_ids[i] == id) return getStringAt(i);
  return nullptr;
}

}  // namespace KR
