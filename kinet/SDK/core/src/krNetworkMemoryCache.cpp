/*
 * Keeps the memory requirements of network definitions in a hash table keyed by the definition's
 * address, with one singly linked chain per bucket. A bucket count of zero means there is no table
 * yet; lookups and evictions then return at once, while an insert allocates one. Inserting does
 * not search for the key first, so a key can have several entries: the oldest answers a lookup,
 * and eviction removes them all.
 */
#include "kinet/krNetworkMemoryCache.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "common/base/teardown.h"

namespace KR {

NetworkMemoryCache& NetworkMemoryCache::instance() {
  static NetworkMemoryCache s_cache;
  return s_cache;
}

namespace {
void termCacheInstance() { NetworkMemoryCache::instance().term(); }
}  // namespace

u64 NetworkMemoryCache::hashKey(const void* key) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  u8 bytes[8];
  std::memcpy(bytes, &value, 8);
  u64 h = 0xCBF29CE484222325ull;
  for (u8 b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

bool NetworkMemoryCache::resize(u32 buckets) {
  auto** fresh = static_cast<Entry**>(KNP::Memory::allocCounted(sizeof(Entry*) * buckets, 16));
  // The old table is still untouched here, which is why insert can ignore a failed growth and
  // carry on with longer chains.
  if (!fresh) return false;
  std::memset(fresh, 0, sizeof(Entry*) * buckets);
  // Rehash keeping each chain's order, so the first entry of a key keeps answering.
  for (u32 b = 0; b < m_numBuckets; ++b) {
    Entry* e = m_buckets[b];
    while (e) {
      Entry* next = e->next;
      Entry** tail = &fresh[hashKey(e->key) % buckets];
      while (*tail) tail = &(*tail)->next;
      // Cut the old link before appending, or the rest of the old chain would come along and be
      // linked in again.
      e->next = nullptr;
      *tail = e;
      e = next;
    }
  }
  // The instance's first buckets register its clean-up, so the library's unload frees them.
  if (!m_buckets && this == &instance()) base::AtTeardown(&termCacheInstance);
  KNP::Memory::freeCounted(m_buckets);
  m_buckets = fresh;
  m_numBuckets = buckets;
  return true;
}

bool NetworkMemoryCache::find(const NetworkDef* def, AttribMemoryRequirements& out) const {
  if (!m_numBuckets) return false;
  for (const Entry* e = m_buckets[hashKey(def) % m_numBuckets]; e; e = e->next)
    if (e->key == def) {
      out = e->reqs;
      return true;
    }
  return false;
}

bool NetworkMemoryCache::insert(const NetworkDef* def, const AttribMemoryRequirements& reqs) {
  if (!m_numBuckets && !resize(kInitialBuckets)) return false;
  // Keeps the average chain at one entry or less: with 16 buckets and 16 entries, the next insert
  // doubles to 32. The upper bound keeps the doubled count within 32 bits.
  if (m_size + 1 > m_numBuckets && m_numBuckets < 0x40000000u) resize(m_numBuckets * 2);  // growth is optional
  auto* e = static_cast<Entry*>(KNP::Memory::allocCounted(sizeof(Entry), 16));
  if (!e) return false;
  *e = {def, reqs, nullptr};
  Entry** tail = &m_buckets[hashKey(def) % m_numBuckets];
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  ++m_size;
  return true;
}

u32 NetworkMemoryCache::evict(const NetworkDef* def) {
  if (!m_numBuckets) return 0;
  u32 removed = 0;
  Entry** link = &m_buckets[hashKey(def) % m_numBuckets];
  while (*link) {
    if ((*link)->key == def) {
      Entry* gone = *link;
      *link = gone->next;
      KNP::Memory::freeCounted(gone);
      ++removed;
    } else {
      // Step on only when nothing was unlinked; after a removal, link already refers to the next
      // candidate.
      link = &(*link)->next;
    }
  }
  m_size -= removed;
  // A grown table that becomes empty goes back to the initial size. If that allocation fails, the
  // bucket count stays zero and the next insert tries again.
  if (m_size == 0 && m_numBuckets != kInitialBuckets) {
    KNP::Memory::freeCounted(m_buckets);
    m_buckets = nullptr;
    m_numBuckets = 0;
    resize(kInitialBuckets);
  }
  return removed;
}

void NetworkMemoryCache::clear() {
  for (u32 b = 0; b < m_numBuckets; ++b) {
    Entry* e = m_buckets[b];
    while (e) {
      Entry* next = e->next;
      KNP::Memory::freeCounted(e);
      e = next;
    }
    m_buckets[b] = nullptr;
  }
  m_size = 0;
}

void NetworkMemoryCache::term() {
  // The entries go first, since they can be reached only through the bucket array.
  clear();
  KNP::Memory::freeCounted(m_buckets);
  m_buckets = nullptr;
  m_numBuckets = 0;
}

}  // namespace KR
