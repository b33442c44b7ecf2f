#pragma once
// Readers of the word buffers the managed side hands over: animation sets (PAS), the two
// dependency tables and the package table. All words are little-endian u32. Every read is
// clamped to the buffer: a read past the end yields the last whole word (0 below 4 bytes), and
// every count is bounded by what is left, so no reader touches a byte past the end.
//
// PAS (animation set):
//   0  set id
//   4  header word 1
//   8  header word 2
//   12 N, the number of animation entries (at most bytes left / 16)
//   16 N entries: animation id, two words not read, M (at most bytes left / 4), then M words
//
// Dependency table (KinetReloadConfig and KinetReloadPapDepends):
//   0  N, the number of entries (at most bytes left / 8)
//   then N entries: query key, R (at most bytes left / 12), then R records of three words
//   {asset id, word 1, word 2}
// In the configuration table the key is the FNV-1 hash of "<definition name>,<anim set>" and the
// asset ids are animation-set ids; in the package table the key is the FNV-1 hash of
// "<name>,<a>,<b>,<c>" and the ids are package ids. Each entry's list replaces the table's list
// under that key.
//
// Package table (KinetReloadPapTable):
//   0  N, the number of entries (at most bytes left / 16)
//   then N entries:
//     L, the byte length of the definition name (at most the bytes left), the name's L bytes
//       padded with zeros to a multiple of 4
//     the anim-set index
//     P, the number of packages (at most bytes left / 8), then P times:
//       package id, K (at most bytes left / 4), then K node ids
#include <string>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class ClampedWords {
 public:
  ClampedWords(const void* data, u64 size) : m_data(static_cast<const u8*>(data)), m_size(data ? size : 0) {}
  u32 at(u64 offset) const;
  u64 size() const { return m_size; }
  // Whole words left from offset (0 past the end).
  u64 wordsLeft(u64 offset) const { return offset < m_size ? (m_size - offset) / 4 : 0; }
  const u8* pointer(u64 offset) const { return m_data + (offset < m_size ? offset : m_size); }

 private:
  const u8* m_data;
  u64 m_size;
};

struct PasAnimEntry {
  u32 animationId = 0;
  const u8* words = nullptr;  // the M words inside the set's copy
  u32 byteCount = 0;          // M * 4
};

struct PasInfo {
  u32 id = 0;
  u32 word1 = 0;
  u32 word2 = 0;
  TrackedVector<PasAnimEntry> entries;
};

// Parses a set's copy; entries point into it.
void ParsePas(const void* copy, u32 size, PasInfo& out);

struct DependencyRecord {
  u32 assetId = 0;
  u32 word1 = 0;
  u32 word2 = 0;
};
using DependencyList = TrackedVector<DependencyRecord>;
using DependencyTable = TrackedMap<u32, DependencyList>;

// Replaces the lists of `table` under every key the buffer names.
void ReadDependencyTable(const void* words, u64 size, DependencyTable& table);

struct PapTableEntry {
  std::string name;
  u32 animSet = 0;
  struct Package {
    u32 packageId = 0;
    TrackedVector<u32> nodeIds;
  };
  TrackedVector<Package> packages;
};
// Calls `each` for every entry in buffer order.
template <typename Fn>
void ReadPapTable(const void* words, u64 size, Fn&& each);
bool ReadPapTableEntry(const ClampedWords& w, u64& offset, PapTableEntry& out);

template <typename Fn>
void ReadPapTable(const void* words, u64 size, Fn&& each) {
  const ClampedWords w(words, size);
  u64 count = w.at(0);
  if (count > w.wordsLeft(4) / 4) count = w.wordsLeft(4) / 4;
  u64 offset = 4;
  for (u64 i = 0; i < count; ++i) {
    PapTableEntry entry;
    if (!ReadPapTableEntry(w, offset, entry)) break;
    each(entry);
  }
}

}  // namespace corvane
