/*
 * Decodes the word buffers through ClampedWords, walking each with a running offset. Counts are
 * cut to what the buffer can still hold before they size a vector or a loop, so a corrupt count
 * cannot cause a huge reservation.
 */
#include "export/src/asset_tables.h"

#include <cstring>

namespace corvane {

u32 ClampedWords::at(u64 offset) const {
  if (m_size < 4) return 0;
  // In a 10-byte buffer an offset of 7 becomes (10 / 4 - 1) * 4 = 4, the last whole word.
  if (offset > m_size - 4) offset = (m_size / 4 - 1) * 4;
  u32 v;
  std::memcpy(&v, m_data + offset, 4);
  return v;
}

void ParsePas(const void* copy, u32 size, PasInfo& out) {
  const ClampedWords w(copy, size);
  out.id = w.at(0);
  out.word1 = w.at(4);
  out.word2 = w.at(8);
  u64 n = w.at(12);
  // An entry takes at least four words, its header, hence the division by 4.
  if (n > w.wordsLeft(16) / 4) n = w.wordsLeft(16) / 4;
  out.entries.clear();
  out.entries.reserve(n);
  u64 offset = 16;
  for (u64 i = 0; i < n; ++i) {
    PasAnimEntry e;
    e.animationId = w.at(offset);
    u64 m = w.at(offset + 12);
    const u64 wordsAt = offset + 16;
    if (m > w.wordsLeft(wordsAt)) m = w.wordsLeft(wordsAt);
    e.words = w.pointer(wordsAt);
    e.byteCount = static_cast<u32>(m * 4);
    out.entries.push_back(e);
    offset = wordsAt + m * 4;
  }
}

void ReadDependencyTable(const void* words, u64 size, DependencyTable& table) {
  const ClampedWords w(words, size);
  u64 n = w.at(0);
  if (n > w.wordsLeft(4) / 2) n = w.wordsLeft(4) / 2;
  u64 offset = 4;
  for (u64 i = 0; i < n; ++i) {
    const u32 key = w.at(offset);
    u64 r = w.at(offset + 4);
    offset += 8;
    if (r > w.wordsLeft(offset) / 3) r = w.wordsLeft(offset) / 3;
    // A fresh list is built for each entry, so when a key occurs twice the later entry wins.
    DependencyList list;
    list.reserve(r);
    for (u64 j = 0; j < r; ++j, offset += 12) list.push_back({w.at(offset), w.at(offset + 4), w.at(offset + 8)});
    table[key] = std::move(list);
  }
}

bool ReadPapTableEntry(const ClampedWords& w, u64& offset, PapTableEntry& out) {
  u64 length = w.at(offset);
  offset += 4;
  const u64 bytesLeft = w.wordsLeft(offset) * 4;
  if (length > bytesLeft) length = bytesLeft;
  const u8* name = w.pointer(offset);
  // The name ends at its first zero byte, if any.
  u64 visible = 0;
  while (visible < length && name[visible] != 0) ++visible;
  out.name.assign(reinterpret_cast<const char*>(name), visible);
  // Skips the name with its padding: a length of 5 advances by 8 bytes.
  offset += (length + 3) / 4 * 4;
  out.animSet = w.at(offset);
  u64 packages = w.at(offset + 4);
  offset += 8;
  if (packages > w.wordsLeft(offset) / 2) packages = w.wordsLeft(offset) / 2;
  for (u64 p = 0; p < packages; ++p) {
    PapTableEntry::Package pkg;
    pkg.packageId = w.at(offset);
    u64 k = w.at(offset + 4);
    offset += 8;
    if (k > w.wordsLeft(offset)) k = w.wordsLeft(offset);
    pkg.nodeIds.reserve(k);
    for (u64 j = 0; j < k; ++j, offset += 4) pkg.nodeIds.push_back(w.at(offset));
    out.packages.push_back(std::move(pkg));
  }
  // False when the entry ran past the end; ReadPapTable then drops it and stops.
  return offset <= w.size();
}

}  // namespace corvane
