#pragma once
// Counts the calls a program makes to the C heap: including this header defines malloc,
// calloc, realloc, posix_memalign, aligned_alloc and memalign for the whole executable over
// glibc's own entry points, so that allocations that never pass through operator new (the
// runtime's tracked memory, for one) are counted too. Exactly one source file of an executable
// includes it; it counts nothing in sanitizer builds, whose runtimes own these functions.
#include <atomic>
#include <cstddef>

#include "common/base/types.h"

namespace testsupport {

inline std::atomic<u64> g_mallocCalls{0};

// Every allocating C heap call since the process started (0 where kMallocCounted is false).
inline u64 mallocCalls() { return g_mallocCalls.load(std::memory_order_relaxed); }

}  // namespace testsupport

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESTSUPPORT_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESTSUPPORT_SANITIZED_HEAP 1
#endif

#if !defined(TESTSUPPORT_SANITIZED_HEAP) && defined(__GLIBC__)
namespace testsupport {
inline constexpr bool kMallocCounted = true;
}  // namespace testsupport
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
  testsupport::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  testsupport::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  testsupport::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return 22;  // EINVAL
  testsupport::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
  testsupport::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  testsupport::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
}
#else
namespace testsupport {
inline constexpr bool kMallocCounted = false;
}  // namespace testsupport
#endif
