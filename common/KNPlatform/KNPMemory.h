#pragma once
// Runtime memory layer of the kinet animation runtime. Every runtime allocation goes through
// one process-wide table of callbacks (installed once by KNP::Memory::init, replaceable before
// that), and a running byte total that owners add to and subtract from. See DESIGN.md.
#include <atomic>
#include <cstddef>

#include "common/base/types.h"

namespace KNP {

struct MemoryCallbacks {
  void* (*allocate)(size_t size);                    // alignment 16
  void* (*alignedAllocate)(size_t size, size_t alignment);
  void (*free)(void* ptr);                           // accepts null
  size_t (*memSize)(void* ptr);                      // usable size of a block
  void* (*copy)(void* dst, const void* src, size_t size);
};

class Memory {
 public:
  // Installs the default callbacks unless callbacks were installed already. Idempotent.
  static void init();
  // Replaces the callbacks; only before the runtime has allocated anything.
  static void setCallbacks(const MemoryCallbacks& callbacks);
  static const MemoryCallbacks& callbacks();
  static bool isInitialised();

  static void* alloc(size_t size, size_t alignment);
  static void free(void* ptr);
  static size_t memSize(void* ptr);
  static void* copy(void* dst, const void* src, size_t size);

  // Allocates and adds the block's usable size to the total; freeCounted subtracts it again.
  static void* allocCounted(size_t size, size_t alignment);
  static void freeCounted(void* ptr);

  static void addToTotal(size_t bytes) { s_total.fetch_add(i64(bytes), std::memory_order_relaxed); }
  static void subtractFromTotal(size_t bytes) { s_total.fetch_sub(i64(bytes), std::memory_order_relaxed); }
  static i64 totalAllocatedBytes() { return s_total.load(std::memory_order_relaxed); }

 private:
  static std::atomic<i64> s_total;  // relaxed: a statistic, ordered by nothing
};

// Allocator interface. Virtual slot order is fixed and relied on by callers:
//   0 destructor, 1 memAlloc(size, alignment), 2 memFree(ptr), 3 term(), 4 reset().
class MemoryAllocator {
 public:
  virtual ~MemoryAllocator() = default;
  virtual void* memAlloc(size_t size, u32 alignment) = 0;
  virtual void memFree(void* ptr) = 0;
  // Gives back everything the allocator holds; it may not be used afterwards.
  virtual void term() {}
  // Forgets every allocation at once (bump allocators); no-op where that means nothing.
  virtual void reset() {}

  // Places an allocator object in memory the caller owns.
  template <typename T, typename... Args>
  static T* construct(void* memory, Args&&... args) {
    return new (memory) T(static_cast<Args&&>(args)...);
  }
};

// General allocator over the memory callbacks; every block counts towards the byte total.
class HeapAllocator final : public MemoryAllocator {
 public:
  void* memAlloc(size_t size, u32 alignment) override;
  void memFree(void* ptr) override;
  static HeapAllocator& instance();
};

// Bump allocator over one fixed heap. Individual frees do nothing; reset() rewinds.
// Exhaustion prints "FastHeapAllocator::memAlloc FAIL. size = %d" and returns null.
class FastHeapAllocator final : public MemoryAllocator {
 public:
  FastHeapAllocator() = default;
  // Uses [memory, memory + heapSize); the first block starts at `alignment`.
  void init(void* memory, size_t heapSize, u32 alignment);
  void* memAlloc(size_t size, u32 alignment) override;
  void memFree(void*) override {}
  void term() override;
  void reset() override;

  size_t used() const { return m_cursor - m_start; }
  size_t peakUsed() const { return m_peak; }
  size_t capacity() const { return m_end - m_start; }

 private:
  uintptr_t m_start = 0;
  uintptr_t m_cursor = 0;
  uintptr_t m_end = 0;
  size_t m_peak = 0;
};

// Carves allocations from a chain of chunks taken from a parent allocator. Each block carries a
// 16-byte prefix with its size class; a freed block of up to kMaxPooledSize bytes (alignment up
// to 16) goes on the free list of its 16-byte class, a larger one on a list of blocks in
// kLargeClassStep classes, and either is handed out again (same class) before new bytes are
// carved, so memory that is freed and re-allocated every frame (a pose of any rig size) stays
// bounded. Blocks with a stricter alignment are kept until releaseChunks(), which returns the
// whole chain.
class ChunkAllocator final : public MemoryAllocator {
 public:
  static constexpr size_t kDefaultChunkSize = 16 * 1024;
  static constexpr size_t kMaxPooledSize = 2048;
  static constexpr size_t kLargeClassStep = 256;

  ChunkAllocator(MemoryAllocator* parent, size_t chunkSize = kDefaultChunkSize);
  ~ChunkAllocator() override { releaseChunks(); }
  void* memAlloc(size_t size, u32 alignment) override;
  void memFree(void* ptr) override;
  void term() override { releaseChunks(); }
  void reset() override { releaseChunks(); }

  void releaseChunks();
  u32 numChunks() const { return m_numChunks; }
  // Bytes carved from chunks so far (prefixes and padding included); reused blocks add nothing.
  size_t bytesCarved() const { return m_bytesCarved; }

 private:
  static constexpr size_t kPrefix = 16;
  static constexpr u32 kNumClasses = kMaxPooledSize / 16;
  struct Chunk {
    Chunk* next;
    size_t size;  // usable bytes after the header
  };
  struct FreeBlock {
    FreeBlock* next;
  };
  struct LargeFreeBlock {
    LargeFreeBlock* next;
    size_t sizeClass;
  };
  void* carve(size_t size, u32 alignment, u32 sizeClass);

  MemoryAllocator* m_parent;
  size_t m_chunkSize;
  Chunk* m_head = nullptr;
  uintptr_t m_cursor = 0;
  uintptr_t m_end = 0;
  u32 m_numChunks = 0;
  size_t m_bytesCarved = 0;
  FreeBlock* m_free[kNumClasses] = {};
  LargeFreeBlock* m_largeFree = nullptr;
};

}  // namespace KNP
