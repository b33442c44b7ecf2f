#pragma once
// Cache of the instance memory requirements of network definitions, keyed by the located
// definition's address (64-bit FNV-1a over the address's eight bytes). A definition released
// and another located at the same address would otherwise find the old size, so the owner of a
// definition must evict its entries when it destroys it.
// Written on the main thread only.
#include "kinet/krTypes.h"

namespace KR {

class NetworkMemoryCache {
 public:
  static constexpr u32 kInitialBuckets = 8;

  static NetworkMemoryCache& instance();
  static u64 hashKey(const void* key);

  bool find(const NetworkDef* def, AttribMemoryRequirements& out) const;
  // Adds an entry (several entries per key are kept, the first one answers). False when memory
  // runs out; the cache is unchanged then.
  bool insert(const NetworkDef* def, const AttribMemoryRequirements& reqs);
  // Removes every entry of `def`; an emptied cache goes back to 8 buckets. Returns the count.
  u32 evict(const NetworkDef* def);
  void clear();
  // Frees the entries and the bucket array (library unload); the next insert makes them again.
  void term();

  u32 size() const { return m_size; }
  u32 bucketCount() const { return m_numBuckets; }

 private:
  struct Entry {
    const NetworkDef* key;
    AttribMemoryRequirements reqs;
    Entry* next;
  };
  bool resize(u32 buckets);

  Entry** m_buckets = nullptr;
  u32 m_numBuckets = 0;
  u32 m_size = 0;
};

}  // namespace KR
