// Steady frames of a network allocate nothing: neither through the runtime's memory callbacks
// nor through the general heap. Global operator new is replaced in this executable to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/corvane/kinet/kinet_network_harness.h"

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

void countThroughCallbacks() {
  KNP::MemoryCallbacks callbacks{};
  callbacks.allocate = countedAllocate;
  callbacks.alignedAllocate = countedAlignedAllocate;
  callbacks.free = countedFree;
  KNP::Memory::setCallbacks(callbacks);
}

TEST(NetworkSteadyFrames, AllocateNothingAfterTheFirst) {
  countThroughCallbacks();
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const auto& ids = kinetstandins::registerStandIns();
  kinettest::NetworkHarness h(4 << 20);
  ASSERT_TRUE(h.create(kinetstandins::standInTree(ids, 64, true)));
  h.net()->addPostUpdateAccessAttrib(h.net()->getRootNodeID(), KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
  for (int f = 0; f < 3; ++f) h.update();
  const size_t peak = h.temp().peakUsed();
  g_counting = true;
  for (int f = 0; f < 500; ++f) h.update();
  g_counting = false;
  EXPECT_EQ(g_heapCalls.load(), 0u);
  EXPECT_EQ(g_runtimeCalls.load(), 0u);
  EXPECT_EQ(h.temp().peakUsed(), peak);
  EXPECT_NE(h.rootPose(), nullptr);
}

// The playback node with its sync track, time and event tasks: the first update builds the
// permanent attributes, later ones allocate nothing.
TEST(NetworkSteadyFrames, PlaybackWithEventsAllocatesNothingAfterTheFirst) {
  countThroughCallbacks();
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  const auto& ids = kinetstandins::registerStandIns();
  auto clip = kinetstandins::makeClip(710, 0.8f, {{"feet", 1, 2, {{0.1f, 0.0f, 1}, {0.6f, 0.0f, 2}}}},
                                      {{"curve", 3, 4, {{0.0f, 0.0f, 5}, {1.0f, 1.0f, 6}}}},
                                      {{"steps", 5, 6, {{0.2f, 0.3f, 7}}}});
  ASSERT_NE(clip, nullptr);
  kinettest::NetworkHarness h(4 << 20);
  ASSERT_TRUE(h.create(kinetstandins::playbackNetwork(ids, *clip, true)));
  ASSERT_TRUE(kinetstandins::bindClip(h.net(), 1, *clip));
  h.net()->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1);
  for (int f = 0; f < 3; ++f) h.update(0.05f, false, false, true);
  const size_t peak = h.temp().peakUsed();
  g_counting = true;
  for (int f = 0; f < 500; ++f) h.update(0.05f, false, false, true);
  g_counting = false;
  EXPECT_EQ(g_heapCalls.load(), 0u);
  EXPECT_EQ(g_runtimeCalls.load(), 0u);
  EXPECT_EQ(h.temp().peakUsed(), peak);
}

}  // namespace
