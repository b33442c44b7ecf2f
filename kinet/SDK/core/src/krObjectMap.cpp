/*
 * Maps 64-bit keys to 64-bit values in an open-addressed table with linear probing and a separate
 * bit array for the occupied buckets. Each home bucket records the longest probe an insertion from
 * it has needed, which bounds later look-ups. An insertion budget of 80 % of the capacity triggers
 * growth into a larger table and keeps a bucket free for probing to end on. With capacity zero, as
 * term() leaves it, look-ups and insertions fail.
 */
#include "kinet/krObjectMap.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "common/KNPlatform/KNPPrimes.h"

namespace KR {

u32 ObjectMap::hashKey(u64 k) {
  // Equals k * (2^18 - 1) - 1 modulo 2^64. This and the steps below are reversible, so distinct
  // keys can only collide through the cut to 32 bits or the modulo.
  u64 h = (k << 18) + ~k;
  h ^= h >> 31;
  h *= 21;
  h ^= h >> 11;
  h *= 65;
  h ^= h >> 22;
  return u32(h);
}

bool ObjectMap::allocateArrays(u32 capacity, Entry** entries, u32** bits) {
  // One bit per bucket, rounded up: 53 buckets need (53 + 31) / 32 = 2 words.
  const u32 words = (capacity + 31) / 32;
  *entries = static_cast<Entry*>(m_allocator->memAlloc(sizeof(Entry) * capacity, 16));
  *bits = static_cast<u32*>(m_allocator->memAlloc(4 * words, 16));
  if (!*entries || !*bits) {
    m_allocator->memFree(*entries);
    m_allocator->memFree(*bits);
    return false;
  }
  std::memset(*entries, 0, sizeof(Entry) * capacity);
  std::memset(*bits, 0, 4 * words);
  return true;
}

bool ObjectMap::init(KNP::MemoryAllocator* allocator, u32 requestedSize) {
  m_allocator = allocator;
  const u32 capacity = KNP::primeAbove(requestedSize);
  if (!allocateArrays(capacity, &m_entries, &m_usedBits)) return false;
  m_capacity = capacity;
  m_used = 0;
  m_freeInsertions = u32(capacity * 0.8);
  return true;
}

void ObjectMap::term() {
  if (m_allocator) {
    m_allocator->memFree(m_entries);
    m_allocator->memFree(m_usedBits);
  }
  m_entries = nullptr;
  m_usedBits = nullptr;
  m_capacity = m_used = m_freeInsertions = 0;
}

i64 ObjectMap::findBucket(u64 key) const {
  if (!m_capacity) return -1;
  const u32 home = hashKey(key) % m_capacity;
  const u32 limit = m_entries[home].longestProbe;
  u32 b = home;
  for (u32 step = 0; step <= limit; ++step) {
    // An unused bucket does not end the search, because erase() can leave a hole before a key that
    // was probed past it.
    if (isUsed(b) && m_entries[b].key == key) return b;
    if (++b == m_capacity) b = 0;
  }
  return -1;
}

bool ObjectMap::find(u64 key, u64* value) const {
  const i64 b = findBucket(key);
  if (b < 0) return false;
  if (value) *value = m_entries[b].value;
  return true;
}

void ObjectMap::insertUnchecked(u64 key, u64 value) {
  const u32 home = hashKey(key) % m_capacity;
  u32 b = home;
  u32 distance = 0;
  while (isUsed(b)) {
    if (++b == m_capacity) b = 0;
    ++distance;
  }
  setUsed(b);
  m_entries[b].key = key;
  m_entries[b].value = value;
  --m_freeInsertions;
  ++m_used;
  // Recorded at the home bucket, whichever key occupies it; erase() never lowers it.
  if (distance > m_entries[home].longestProbe) m_entries[home].longestProbe = distance;
}

bool ObjectMap::grow() {
  const u32 newCapacity = KNP::primeAbove(m_capacity + 1);
  if (newCapacity <= m_capacity) return false;
  // Kept in locals so that a failed allocation leaves the current table intact.
  Entry* entries = nullptr;
  u32* bits = nullptr;
  if (!allocateArrays(newCapacity, &entries, &bits)) return false;
  Entry* oldEntries = m_entries;
  u32* oldBits = m_usedBits;
  const u32 oldCapacity = m_capacity;
  m_entries = entries;
  m_usedBits = bits;
  m_capacity = newCapacity;
  m_used = 0;
  m_freeInsertions = u32(newCapacity * 0.8);
  // Home buckets depend on the capacity, so the keys are placed anew.
  for (u32 b = 0; b < oldCapacity; ++b)
    if ((oldBits[b >> 5] >> (b & 31)) & 1u) insertUnchecked(oldEntries[b].key, oldEntries[b].value);
  m_allocator->memFree(oldEntries);
  m_allocator->memFree(oldBits);
  return true;
}

bool ObjectMap::insert(u64 key, u64 value) {
  // A key already present is refused and keeps its old value, before any growth is tried.
  if (!m_capacity || findBucket(key) >= 0) return false;
  if (m_freeInsertions == 0 && !grow()) return false;
  insertUnchecked(key, value);
  return true;
}

bool ObjectMap::erase(u64 key) {
  const i64 b = findBucket(key);
  if (b < 0) return false;
  clearUsed(u32(b));
  --m_used;
  // The slot can take a key again. Look-ups scan the whole probe length, so no marker is needed.
  ++m_freeInsertions;
  return true;
}

}  // namespace KR
