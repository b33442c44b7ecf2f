/*
 * Routes heap requests through one virtual interface, so callers depend on IMemAllocator and not
 * on the C heap. Allocator() hands out the single DefaultMemAllocator, and the inline helpers at
 * the end wrap its aligned calls with a fixed label. Memory from AllocAligned goes back through
 * FreeAligned.
 */
#pragma once
// The library's allocator interface and its one process-wide default implementation.
#include <cstddef>

#include "common/base/types.h"

namespace hollin {

class IMemAllocator {
 public:
  virtual ~IMemAllocator() = default;
  virtual bool QueryFlag() { return true; }
  virtual void* Malloc(size_t size, const char* label, const char* file, int line) = 0;
  virtual void* Realloc(void* p, size_t size) = 0;
  virtual void Free(void* p, const char* label, const char* file, int line) = 0;
  virtual void* AlignedMalloc(size_t size, size_t alignment, const char* label, const char* file, int line) = 0;
  virtual void* AlignedRealloc(void* p, size_t size, size_t alignment) = 0;
  virtual void AlignedFree(void* p, size_t alignment, const char* label, const char* file, int line) = 0;
  virtual const char* GetName() { return "IMemAllocator"; }
  virtual int QueryValue() { return -1; }
  virtual long QueryCount() = 0;
};

class DefaultMemAllocator final : public IMemAllocator {
 public:
  void* Malloc(size_t size, const char* label, const char* file, int line) override;
  void* Realloc(void* p, size_t size) override;
  void Free(void* p, const char* label, const char* file, int line) override;
  void* AlignedMalloc(size_t size, size_t alignment, const char* label, const char* file, int line) override;
  // Tries realloc first and moves to a fresh aligned block only if the result misses the
  // alignment; a null p acts as a plain aligned allocation.
  void* AlignedRealloc(void* p, size_t size, size_t alignment) override;
  // Ignores the alignment, since posix_memalign memory is released with plain free.
  void AlignedFree(void* p, size_t alignment, const char* label, const char* file, int line) override;
  const char* GetName() override { return ""; }
  int QueryValue() override { return -1; }
  // Stays 0 whatever is allocated; the running total comes from AllocationCount().
  long QueryCount() override { return 0; }
};

// Created on first use, never destroyed.
IMemAllocator& Allocator();

// Allocations the default allocator has made so far (all kinds); per-frame code must not add any.
u64 AllocationCount();

inline constexpr const char* kAllocLabel = "Nox";

// Returns null on failure and leaves the memory uninitialised. The default allocator turns a zero
// size into one byte.
inline void* AllocAligned(size_t size, size_t alignment) {
  return Allocator().AlignedMalloc(size, alignment, kAllocLabel, nullptr, 0);
}
inline void FreeAligned(void* p, size_t alignment) { Allocator().AlignedFree(p, alignment, kAllocLabel, nullptr, 0); }

}  // namespace hollin
