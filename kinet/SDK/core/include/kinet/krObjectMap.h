#pragma once
// Hash map u64 -> u64 with linear probing over a prime capacity, as the registry's object map
// uses it. Memory comes from a KNP::MemoryAllocator.
#include "common/base/types.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

class ObjectMap {
 public:
  static u32 hashKey(u64 key);

  bool init(KNP::MemoryAllocator* allocator, u32 requestedSize);
  void term();

  bool find(u64 key, u64* value) const;
  // False when the key exists or memory for growing runs out; nothing changes then.
  bool insert(u64 key, u64 value);
  bool erase(u64 key);

  u32 capacity() const { return m_capacity; }
  u32 size() const { return m_used; }
  u32 freeInsertions() const { return m_freeInsertions; }

 private:
  struct Entry {
    u64 key;
    u64 value;
    u32 longestProbe;  // longest probe distance of keys whose home is this bucket
    u32 pad;
  };
  bool isUsed(u32 b) const { return (m_usedBits[b >> 5] >> (b & 31)) & 1u; }
  void setUsed(u32 b) { m_usedBits[b >> 5] |= 1u << (b & 31); }
  void clearUsed(u32 b) { m_usedBits[b >> 5] &= ~(1u << (b & 31)); }
  bool allocateArrays(u32 capacity, Entry** entries, u32** bits);
  void insertUnchecked(u64 key, u64 value);
  bool grow();
  i64 findBucket(u64 key) const;

  KNP::MemoryAllocator* m_allocator = nullptr;
  Entry* m_entries = nullptr;
  u32* m_usedBits = nullptr;
  u32 m_capacity = 0;
  u32 m_used = 0;
  u32 m_freeInsertions = 0;
};

}  // namespace KR
