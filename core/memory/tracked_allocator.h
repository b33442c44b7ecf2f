#pragma once
// A standard-library allocator counted against a memory category, and the container aliases
// the library uses. The category comes from the allocator's name as CategoryAllocator chooses
// it: containers named by their kind ("EASTL vector", ...) count as "Misc".
#include <cstdlib>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/memory/tracked_memory.h"

namespace corvane {

template <typename T>
class TrackedAllocator {
 public:
  using value_type = T;
  // Memory and the category it is counted against move together: a swap of containers of
  // two categories would otherwise free each block through the other's allocator.
  using propagate_on_container_swap = std::true_type;

  TrackedAllocator() noexcept : category_(kCategoryMisc) {}
  explicit TrackedAllocator(const char* name) noexcept : category_(CategoryFromName(name)) {}
  template <typename U>
  TrackedAllocator(const TrackedAllocator<U>& other) noexcept : category_(other.category()) {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned types need allocateAligned");
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    void* p = std::malloc(bytes != 0 ? bytes : 1);
    if (!p) throw std::bad_alloc();
    CountAllocation(category_, n * sizeof(T));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!p) return;
    CountRelease(category_, n * sizeof(T));
    std::free(p);
  }

  i32 category() const noexcept { return category_; }

  template <typename U>
  bool operator==(const TrackedAllocator<U>& other) const noexcept {
    return category_ == other.category();
  }

 private:
  i32 category_;
};

template <typename T>
using TrackedVector = std::vector<T, TrackedAllocator<T>>;
template <typename T>
using TrackedDeque = std::deque<T, TrackedAllocator<T>>;
template <typename K, typename V, typename Less = std::less<K>>
using TrackedMap = std::map<K, V, Less, TrackedAllocator<std::pair<const K, V>>>;

// The library string: text on a "Misc" allocator (named "EASTL basic_string").
using LibString = std::basic_string<char, std::char_traits<char>, TrackedAllocator<char>>;

inline TrackedAllocator<char> LibStringAllocator() { return TrackedAllocator<char>("EASTL basic_string"); }

}  // namespace corvane
