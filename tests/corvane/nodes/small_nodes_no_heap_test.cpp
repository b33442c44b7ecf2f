// Steady frames of a network of control-parameter, operator and switch nodes allocate nothing:
// neither through the runtime's memory callbacks nor through the general heap. Global operator
// new is replaced in this executable to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/corvane/nodes/small_node_graph.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<u64> g_heapCalls{0};
std::atomic<u64> g_runtimeCalls{0};

void* countedAllocate(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_runtimeCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  return posix_memalign(&p, 16, size ? size : 1) == 0 ? p : nullptr;
}
void* countedAlignedAllocate(size_t size, size_t alignment) {
  if (g_counting.load(std::memory_order_relaxed)) g_runtimeCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  return posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) == 0 ? p
                                                                                                          : nullptr;
}
void countedFree(void* p) {
  if (p && g_counting.load(std::memory_order_relaxed)) g_runtimeCalls.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_heapCalls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(SmallNodesSteadyFrames, AllocateNothing) {
  KNP::MemoryCallbacks callbacks{};
  callbacks.allocate = countedAllocate;
  callbacks.alignedAllocate = countedAlignedAllocate;
  callbacks.free = countedFree;
  KNP::Memory::setCallbacks(callbacks);
  smallnodes::startNodeRuntime();
  smallnodes::Chain c;
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(smallnodes::operatorChain(c)));
  // Warm-up: the outputs are made and the switch settles on its last child.
  for (int f = 0; f < 240; ++f) h.update(1.0f / 60);
  g_counting = true;
  for (int f = 0; f < 300; ++f) {
    h.update(1.0f / 60);
    smallnodes::floatOut(h.net(), c.random);
  }
  g_counting = false;
  EXPECT_EQ(g_heapCalls.load(), 0u);
  EXPECT_EQ(g_runtimeCalls.load(), 0u);
}

}  // namespace
