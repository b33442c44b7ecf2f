#include "platform/os/pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace os {

namespace {
size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }
constexpr size_t kPageSize = 4096;
}  // namespace

void* AllocatePages(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kHugePageSize) {
    void* p = ::mmap(nullptr, RoundUp(bytes, kPageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Map one huge page more than needed, keep the aligned middle and give back both ends.
  const size_t size = RoundUp(bytes, kHugePageSize);
  void* raw = ::mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHugePageSize);
  if (aligned > start) ::munmap(raw, aligned - start);
  const size_t tail = (start + size + kHugePageSize) - (aligned + size);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(block, size, MADV_HUGEPAGE);  // advice only: without it the block still works
#endif
  return block;
}

void FreePages(void* block, size_t bytes) {
  if (!block) return;
  if (bytes == 0) bytes = 1;
  ::munmap(block, bytes < kHugePageSize ? RoundUp(bytes, kPageSize) : RoundUp(bytes, kHugePageSize));
}

}  // namespace os
