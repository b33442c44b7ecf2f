#pragma once
// IdStringTable: 32-bit IDs and their names. Layout (offsets from the table start; stored with
// offsets in place of the three pointers): u32 count, pad, IDs (u32 each), string offsets (u32
// each, from the start of the string data), string data (NUL-terminated strings).
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

class IdStringTable {
 public:
  static constexpr u32 kHeaderSize = 32;
  static constexpr u32 kInvalidID = 0xFFFFFFFF;

  static bool locate(IdStringTable* table);
  static bool dislocate(IdStringTable* table);
  // Checks a stored table at `offset`: header claimed, arrays and every string inside the blob.
  static bool validate(BlobCheck& check, u64 offset);

  u32 getNumEntries() const { return m_numEntries; }
  u32 getIDAt(u32 index) const { return m_ids[index]; }
  const char* getStringAt(u32 index) const { return m_data + m_stringOffsets[index]; }
  u32 getIDFromString(const char* text) const;
  const char* getStringFromID(u32 id) const;

 private:
  u32 m_numEntries;
  u32 m_pad;
  u32* m_ids;
  u32* m_stringOffsets;
  char* m_data;
};
static_assert(sizeof(IdStringTable) == 32);

}  // namespace KR
