#pragma once
// Counts the calls a program makes to the general heap. Including this header replaces the
// global operator new and operator delete (every form: plain, array, aligned, nothrow, sized)
// for the whole executable, so exactly one source file of an executable includes it. The
// replacements take their memory from malloc and posix_memalign and give it back with free.
// `testsupport::g_runtimeCalls` is counted by the runtime's memory callbacks that
// tests/support/counting_runtime_memory.h installs; it stays 0 where nothing installs them.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "common/base/types.h"

namespace testsupport {

// Every call of the replaced operator new since the process started.
inline std::atomic<u64> g_newCalls{0};
// Every call through the counting runtime memory callbacks since they were installed.
inline std::atomic<u64> g_runtimeCalls{0};

inline u64 newCalls() { return g_newCalls.load(std::memory_order_relaxed); }

// A count of heap calls: through operator new and through the runtime's memory callbacks.
struct HeapCalls {
  u64 news = 0;
  u64 runtime = 0;

  static HeapCalls now() {
    return {g_newCalls.load(std::memory_order_relaxed), g_runtimeCalls.load(std::memory_order_relaxed)};
  }
  HeapCalls operator-(const HeapCalls& o) const { return {news - o.news, runtime - o.runtime}; }
  HeapCalls& operator+=(const HeapCalls& o) {
    news += o.news;
    runtime += o.runtime;
    return *this;
  }
};

// The heap calls made while fn runs (by any thread).
template <class Fn>
HeapCalls heapCallsOf(Fn&& fn) {
  const HeapCalls before = HeapCalls::now();
  fn();
  return HeapCalls::now() - before;
}

// The heap calls of `frames` steady frames: frame(f) for f = 0 .. frames - 1.
template <class Frame>
HeapCalls heapCallsOfFrames(u32 frames, Frame&& frame) {
  return heapCallsOf([&] {
    for (u32 f = 0; f < frames; ++f) frame(f);
  });
}

namespace counting_new_detail {

inline void* allocate(std::size_t size) noexcept {
  g_newCalls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
inline void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  g_newCalls.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(alignment);
  void* p = nullptr;
  return posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size ? size : 1) == 0 ? p : nullptr;
}

}  // namespace counting_new_detail
}  // namespace testsupport

// Out of line, so that no caller in this file sees malloc behind a new-expression and takes the
// matching delete (free) for a mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = testsupport::counting_new_detail::allocate(size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::counting_new_detail::allocate(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::counting_new_detail::allocate(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = testsupport::counting_new_detail::allocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return testsupport::counting_new_detail::allocateAligned(size, alignment);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return testsupport::counting_new_detail::allocateAligned(size, alignment);
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
