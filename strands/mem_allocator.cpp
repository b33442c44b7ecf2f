#include "strands/mem_allocator.h"

#include <cstdlib>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace hollin {

namespace {
std::atomic<u64> g_allocations{0};
}  // namespace

u64 AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

void* DefaultMemAllocator::Malloc(size_t size, const char*, const char*, int) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}

void* DefaultMemAllocator::Realloc(void* p, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, size);
}

void DefaultMemAllocator::Free(void* p, const char*, const char*, int) { std::free(p); }

void* DefaultMemAllocator::AlignedMalloc(size_t size, size_t alignment, const char*, const char*, int) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
  return p;
}

void* DefaultMemAllocator::AlignedRealloc(void* p, size_t size, size_t alignment) {
  // No size is kept per allocation, so a move copies only what realloc reports as usable.
  if (!p) return AlignedMalloc(size, alignment, kAllocLabel, nullptr, 0);
  void* q = std::realloc(p, size);
  if (!q || reinterpret_cast<uintptr_t>(q) % alignment == 0) return q;
  void* r = AlignedMalloc(size, alignment, kAllocLabel, nullptr, 0);
  if (r) std::memcpy(r, q, size);
  std::free(q);
  return r;
}

void DefaultMemAllocator::AlignedFree(void* p, size_t, const char*, const char*, int) { std::free(p); }

IMemAllocator& Allocator() {
  // Created on first use and never destroyed; it lives in static storage so that unloading
  // the library does not strand a heap object.
  alignas(DefaultMemAllocator) static unsigned char storage[sizeof(DefaultMemAllocator)];
  static IMemAllocator* instance = new (storage) DefaultMemAllocator();
  return *instance;
}

}  // namespace hollin
