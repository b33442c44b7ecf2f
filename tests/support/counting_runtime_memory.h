#pragma once
// Memory callbacks for the kinet runtime that count every call it makes into
// `testsupport::g_runtimeCalls`. This header includes tests/support/counting_new.h, so it too
// replaces the global operator new: exactly one source file of an executable includes it.
#include <cstdlib>

#include "common/KNPlatform/KNPMemory.h"
#include "tests/support/counting_new.h"

namespace testsupport {

namespace counting_runtime_detail {

inline void* allocate(size_t size) {
  g_runtimeCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  return posix_memalign(&p, 16, size ? size : 1) == 0 ? p : nullptr;
}
inline void* alignedAllocate(size_t size, size_t alignment) {
  g_runtimeCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  return posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) == 0 ? p
                                                                                                          : nullptr;
}
inline void release(void* p) {
  if (p) g_runtimeCalls.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace counting_runtime_detail

// Routes the runtime's memory through the counting callbacks; call before the runtime starts.
inline void countRuntimeMemory() {
  KNP::MemoryCallbacks callbacks{};
  callbacks.allocate = counting_runtime_detail::allocate;
  callbacks.alignedAllocate = counting_runtime_detail::alignedAllocate;
  callbacks.free = counting_runtime_detail::release;
  KNP::Memory::setCallbacks(callbacks);
}

}  // namespace testsupport
