/*
 * Sends memory requests through one table of callbacks shared by the process and builds three
 * allocators above it. HeapAllocator uses Memory's counted calls, so its blocks show in the byte
 * total; FastHeapAllocator moves a cursor through one region it is given; ChunkAllocator cuts
 * blocks from chunks its parent supplies and recycles them by size class. The table and its flags
 * are plain globals, so callbacks must be in place before other threads allocate. A teardown step
 * restores the defaults, and the next init or setCallbacks registers it again.
 */
#include "common/KNPlatform/KNPMemory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/KNPlatform/KNPDebug.h"
#include "common/base/teardown.h"

namespace KNP {

namespace {

// Holds only for a power of two a: roundUp(20, 16) is 35 with its low four bits cleared, 32.
size_t roundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
uintptr_t roundUpPtr(uintptr_t v, size_t a) { return (v + a - 1) & ~uintptr_t(a - 1); }
bool isPowerOfTwo(size_t a) { return a && !(a & (a - 1)); }

void* defaultAlignedAllocate(size_t size, size_t alignment) {
  // posix_memalign takes only powers of two that are multiples of the pointer size, so smaller
  // values, zero included, are raised before the test. A size of zero asks for one byte, so the
  // caller gets a real block.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (!isPowerOfTwo(alignment)) return nullptr;
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
  return p;
}
void* defaultAllocate(size_t size) { return defaultAlignedAllocate(size, 16); }
void defaultFree(void* p) { std::free(p); }
size_t defaultMemSize(void* p) { return p ? malloc_usable_size(p) : 0; }
void* defaultCopy(void* dst, const void* src, size_t n) { return n ? std::memcpy(dst, src, n) : dst; }

constexpr MemoryCallbacks kDefaults{defaultAllocate, defaultAlignedAllocate, defaultFree, defaultMemSize,
                                    defaultCopy};

MemoryCallbacks g_callbacks = kDefaults;
bool g_initialised = false;
bool g_resetRegistered = false;

// The library's unload: the next start installs its callbacks afresh. Registered before the
// runtime allocates, so it runs after the runtime's owners have freed their blocks.
void resetCallbacks() {
  g_callbacks = kDefaults;
  g_initialised = false;
  g_resetRegistered = false;
}
// A full teardown list leaves the flag false, so the next init or setCallbacks tries again.
void registerReset() {
  if (!g_resetRegistered) g_resetRegistered = base::AtTeardown(&resetCallbacks);
}

}  // namespace

std::atomic<i64> Memory::s_total{0};

void Memory::init() {
  registerReset();
  g_initialised = true;
}

void Memory::setCallbacks(const MemoryCallbacks& callbacks) {
  MemoryCallbacks c = callbacks;
  if (!c.allocate) c.allocate = kDefaults.allocate;
  if (!c.alignedAllocate) c.alignedAllocate = kDefaults.alignedAllocate;
  if (!c.free) c.free = kDefaults.free;
  if (!c.memSize) c.memSize = kDefaults.memSize;
  if (!c.copy) c.copy = kDefaults.copy;
  registerReset();
  g_callbacks = c;
  g_initialised = true;
}

const MemoryCallbacks& Memory::callbacks() { return g_callbacks; }
bool Memory::isInitialised() { return g_initialised; }

void* Memory::alloc(size_t size, size_t alignment) {
  if (alignment <= 16) return g_callbacks.allocate(size);
  return g_callbacks.alignedAllocate(size, alignment);
}
void Memory::free(void* ptr) {
  if (ptr) g_callbacks.free(ptr);
}
size_t Memory::memSize(void* ptr) { return ptr ? g_callbacks.memSize(ptr) : 0; }
void* Memory::copy(void* dst, const void* src, size_t size) { return g_callbacks.copy(dst, src, size); }

void* Memory::allocCounted(size_t size, size_t alignment) {
  void* p = alloc(size, alignment);
  // Counts the usable size, not the requested one, because freeCounted gets only a pointer and
  // must subtract the same number.
  if (p) addToTotal(memSize(p));
  return p;
}
void Memory::freeCounted(void* ptr) {
  if (!ptr) return;
  subtractFromTotal(memSize(ptr));
  free(ptr);
}

// ---------------------------------------------------------------------------------------------

void* HeapAllocator::memAlloc(size_t size, u32 alignment) { return Memory::allocCounted(size, alignment); }
void HeapAllocator::memFree(void* ptr) { Memory::freeCounted(ptr); }
HeapAllocator& HeapAllocator::instance() {
  // Never destroyed: the library's clean-up can run from its last static destructor and still
  // frees through this allocator. It owns nothing, so nothing is lost.
  alignas(HeapAllocator) static unsigned char s_storage[sizeof(HeapAllocator)];
  static HeapAllocator* const s_instance = new (s_storage) HeapAllocator();
  return *s_instance;
}

// ---------------------------------------------------------------------------------------------

void FastHeapAllocator::init(void* memory, size_t heapSize, u32 alignment) {
  m_start = reinterpret_cast<uintptr_t>(memory);
  m_end = m_start + (memory ? heapSize : 0);
  if (isPowerOfTwo(alignment) && m_start) m_start = roundUpPtr(m_start, alignment);
  // Aligning the start can step past the end of a tiny heap; the clamp then leaves a capacity of
  // zero rather than a wrapped one.
  if (m_start > m_end) m_start = m_end;
  m_cursor = m_start;
  m_peak = 0;
}

void* FastHeapAllocator::memAlloc(size_t size, u32 alignment) {
  if (!isPowerOfTwo(alignment)) alignment = 16;
  const uintptr_t p = roundUpPtr(m_cursor, alignment);
  // Comparing size with the room left avoids computing p + size, which could wrap; p < m_cursor
  // catches a wrap in the rounding itself. A heap without memory has m_start 0 and fails here.
  if (m_start == 0 || p < m_cursor || p > m_end || size > m_end - p) {
    debugMessagef(__FILE__, __LINE__, "FastHeapAllocator::memAlloc FAIL. size = %d", int(size));
    return nullptr;
  }
  m_cursor = p + size;
  if (used() > m_peak) m_peak = used();
  return reinterpret_cast<void*>(p);
}

void FastHeapAllocator::term() {
  m_start = m_cursor = m_end = 0;
}
void FastHeapAllocator::reset() { m_cursor = m_start; }

// ---------------------------------------------------------------------------------------------

ChunkAllocator::ChunkAllocator(MemoryAllocator* parent, size_t chunkSize)
    : m_parent(parent), m_chunkSize(chunkSize < 256 ? 256 : chunkSize) {}

// Places a block after the cursor, with its class in the 16 bytes before it. From a cursor of
// 0x1000, 32 bytes at alignment 16 land at 0x1010 and leave the cursor at 0x1030, so 48 bytes
// count as carved.
void* ChunkAllocator::carve(size_t size, u32 alignment, u32 sizeClass) {
  if (alignment < 16) alignment = 16;
  uintptr_t p = roundUpPtr(m_cursor + kPrefix, alignment);
  if (!m_head || p < m_cursor || p > m_end || size > m_end - p) {
    if (!m_parent) return nullptr;
    const size_t header = roundUp(sizeof(Chunk), 16);
    // Reserves room for the largest padding as well, so placing the block in the new chunk needs
    // no second test. What was left of the previous chunk is not carved again.
    size_t need = header + kPrefix + size + alignment;
    if (need < size) return nullptr;  // overflow
    const size_t chunkBytes = need > m_chunkSize ? roundUp(need, 16) : m_chunkSize;
    void* mem = m_parent->memAlloc(chunkBytes, 16);
    if (!mem) return nullptr;
    Chunk* c = static_cast<Chunk*>(mem);
    c->next = m_head;
    c->size = chunkBytes - header;
    m_head = c;
    ++m_numChunks;
    m_cursor = reinterpret_cast<uintptr_t>(mem) + header;
    m_end = reinterpret_cast<uintptr_t>(mem) + chunkBytes;
    p = roundUpPtr(m_cursor + kPrefix, alignment);
  }
  m_bytesCarved += (p + size) - m_cursor;
  m_cursor = p + size;
  std::memcpy(reinterpret_cast<void*>(p - kPrefix), &sizeClass, sizeof(sizeClass));
  return reinterpret_cast<void*>(p);
}

void* ChunkAllocator::memAlloc(size_t size, u32 alignment) {
  if (!isPowerOfTwo(alignment)) alignment = 16;
  if (alignment <= 16 && size <= kMaxPooledSize) {
    const u32 sizeClass = u32(roundUp(size ? size : 1, 16));
    // Sizes 17 to 32 share class 32 and list 1; 2048 uses list 127, the last. The link lives in
    // the freed block's own bytes and the prefix stays intact, so a reused block still carries its
    // class.
    FreeBlock*& head = m_free[sizeClass / 16 - 1];
    if (head) {
      FreeBlock* b = head;
      head = b->next;
      return b;
    }
    return carve(sizeClass, 16, sizeClass);
  }
  // The limit keeps the rounded size within 32 bits. Only an exact class matches: 2049 bytes
  // become class 2304 and reuse only a block of that class.
  if (alignment <= 16 && size <= 0xFFFFFFFFu - kLargeClassStep) {
    const u32 sizeClass = u32(roundUp(size, kLargeClassStep));
    for (LargeFreeBlock** link = &m_largeFree; *link; link = &(*link)->next)
      if ((*link)->sizeClass == sizeClass) {
        LargeFreeBlock* b = *link;
        *link = b->next;
        return b;
      }
    return carve(sizeClass, 16, sizeClass);
  }
  return carve(size, alignment, 0);
}

void ChunkAllocator::memFree(void* ptr) {
  if (!ptr) return;
  u32 sizeClass = 0;
  std::memcpy(&sizeClass, static_cast<u8*>(ptr) - kPrefix, sizeof(sizeClass));
  if (sizeClass == 0) return;  // strictly aligned: kept until the chunks go
  if (sizeClass > kMaxPooledSize) {
    auto* large = static_cast<LargeFreeBlock*>(ptr);
    large->sizeClass = sizeClass;
    large->next = m_largeFree;
    m_largeFree = large;
    return;
  }
  FreeBlock* b = static_cast<FreeBlock*>(ptr);
  b->next = m_free[sizeClass / 16 - 1];
  m_free[sizeClass / 16 - 1] = b;
}

void ChunkAllocator::releaseChunks() {
  while (m_head) {
    Chunk* next = m_head->next;
    m_parent->memFree(m_head);
    m_head = next;
  }
  m_numChunks = 0;
  m_cursor = m_end = 0;
  m_bytesCarved = 0;
  // These lists point into the chunks just returned; a stale entry would make memAlloc hand out
  // memory the parent has taken back.
  for (FreeBlock*& f : m_free) f = nullptr;
  m_largeFree = nullptr;
}

}  // namespace KNP
