/*
 * Standard containers draw their storage from TrackedAlloc and return it through TrackedFree, with
 * the category fixed in the type, not stored in the object.
 */
#pragma once
// A standard-library allocator that counts into a memory category ("Misc" by default).
#include <cstddef>
#include <new>

#include "core/memory/tracked_memory.h"

namespace corvane {

template <typename T, i32 Category = kCategoryMisc>
struct TrackedStdAllocator {
  using value_type = T;
  // Spelled out because std::allocator_traits can only rebind templates whose parameters are all
  // types, and Category is a value.
  template <typename U>
  struct rebind {
    using other = TrackedStdAllocator<U, Category>;
  };
  TrackedStdAllocator() = default;
  template <typename U>
  TrackedStdAllocator(const TrackedStdAllocator<U, Category>&) {}

  T* allocate(size_t n) {
    void* p = TrackedAlloc(n * sizeof(T), Category);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { TrackedFree(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const TrackedStdAllocator<U, Category>&) const {
    // No instance holds state, so memory from one may be freed through another.
    return true;
  }
};

}  // namespace corvane
