#pragma once
// Blocks of the kit's objects, from the allocator callback given to InitializeNvCloth.
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/cloth/cloth_kit.h"

namespace clothkit {

void* KitAllocate(size_t bytes, const char* typeName);
void KitFree(void* pointer);
void KitReport(int code, const char* message);

// An array of n default-constructed trivially copyable T, zeroed; null when out of memory.
template <typename T>
T* KitArray(size_t n, const char* typeName) {
  if (n == 0) n = 1;
  if (n > (size_t(1) << 40) / sizeof(T)) return nullptr;
  void* p = KitAllocate(n * sizeof(T), typeName);
  if (p) std::memset(p, 0, n * sizeof(T));
  return static_cast<T*>(p);
}

template <typename T, typename... Args>
T* KitNew(const char* typeName, Args&&... args) {
  void* p = KitAllocate(sizeof(T), typeName);
  return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}

template <typename T>
void KitDelete(T* p) {
  if (!p) return;
  p->~T();
  KitFree(p);
}

}  // namespace clothkit
