/*
 * Checks the platform layer that the runtime builds on: counted and callback-driven memory, a bump
 * heap over a fixed buffer, a chunk allocator with free lists, the debug formatter and the prime
 * table. The allocator tests compare addresses and byte counters to tell a recycled block from a
 * newly carved one. A counting parent allocator shows whether chunks go back, and a debug capture
 * shows what was printed on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "common/KNPlatform/KNPPrimes.h"
#include "tests/corvane/kinet/kinet_test_util.h"

namespace {

using kinettest::DebugCapture;

// Counts what goes through it, so a test can see blocks come back.
class CountingAllocator final : public KNP::MemoryAllocator {
 public:
  void* memAlloc(size_t size, u32 alignment) override {
    ++allocations;
    return KNP::Memory::alloc(size, alignment);
  }
  void memFree(void* p) override {
    ++frees;
    KNP::Memory::free(p);
  }
  int allocations = 0;
  int frees = 0;
};

TEST(KnpMemory, CountedAllocationsMoveTheTotalBothWays) {
  KNP::Memory::init();
  const i64 before = KNP::Memory::totalAllocatedBytes();
  void* p = KNP::Memory::allocCounted(100, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  EXPECT_GE(KNP::Memory::memSize(p), 100u);
  // The total moves by the block's reported size, which may be more than the 100 bytes asked for,
  // so the expectation uses memSize and not the request.
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), before + i64(KNP::Memory::memSize(p)));
  KNP::Memory::freeCounted(p);
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), before);
}

TEST(KnpMemory, InstalledCallbacksAreUsed) {
  // Static storage lets the lambda below count without a capture; a lambda with a capture does not
  // convert to a plain function pointer.
  static int calls = 0;
  KNP::MemoryCallbacks cb{};
  cb.allocate = [](size_t size) -> void* {
    ++calls;
    // The size is rounded up to a multiple of 16, as aligned_alloc expects of its size argument:
    // 32 stays 32 and 33 would become 48.
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
  };
  cb.free = [](void* p) { std::free(p); };
  KNP::Memory::setCallbacks(cb);
  void* p = KNP::Memory::alloc(32, 16);
  EXPECT_EQ(calls, 1);
  KNP::Memory::free(p);
  ASSERT_NE(KNP::Memory::callbacks().alignedAllocate, nullptr);  // missing slots take the defaults
}

TEST(KnpFastHeap, BumpsAlignsResetsAndReportsExhaustion) {
  DebugCapture capture;
  // The buffer itself starts on a 64-byte boundary, so the first block needs no padding and the
  // used count after a reset is exactly the 10 bytes requested.
  alignas(64) static u8 heap[256];
  KNP::FastHeapAllocator fast;
  fast.init(heap, sizeof(heap), 16);
  u8* a = static_cast<u8*>(fast.memAlloc(10, 16));
  u8* b = static_cast<u8*>(fast.memAlloc(10, 64));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
  EXPECT_GT(b, a);
  // 1000 bytes cannot fit in a 256-byte heap. The request must return null and print one line, and
  // the two blocks before it must have printed nothing.
  EXPECT_EQ(fast.memAlloc(1000, 16), nullptr);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("FastHeapAllocator::memAlloc FAIL. size = 1000"), std::string::npos);
  fast.reset();
  // After a reset the heap bumps from its start again, so the same request gives the same address
  // as the first one.
  EXPECT_EQ(fast.memAlloc(10, 16), a);
  EXPECT_EQ(fast.used(), 10u);
  // Through the interface: slot 4 rewinds, slot 3 gives everything back.
  KNP::MemoryAllocator& any = fast;
  any.reset();
  EXPECT_EQ(fast.used(), 0u);
  any.term();
  // Once the buffer has been given back, even a single byte is refused.
  EXPECT_EQ(fast.memAlloc(1, 16), nullptr);
}

TEST(KnpChunkAllocator, ReturnsItsWholeChainToTheParent) {
  CountingAllocator parent;
  {
    KNP::ChunkAllocator chunks(&parent, 256);
    // Twenty blocks of 100 bytes need 2000 bytes, far more than one 256-byte chunk, so the
    // allocator has to chain several.
    for (int i = 0; i < 20; ++i) {
      void* p = chunks.memAlloc(100, 16);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      std::memset(p, 0xAB, 100);  // ASan catches a block that overlaps its chunk's end
    }
    void* big = chunks.memAlloc(4000, 32);  // bigger than a chunk
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 32, 0u);
    std::memset(big, 0, 4000);
    EXPECT_GT(chunks.numChunks(), 1u);
    // Releasing the chain makes every earlier block invalid, including the large one, but leaves
    // the allocator itself usable.
    chunks.releaseChunks();
    EXPECT_EQ(parent.frees, parent.allocations);
    EXPECT_EQ(chunks.numChunks(), 0u);
    EXPECT_NE(chunks.memAlloc(8, 16), nullptr);  // usable again
  }
  EXPECT_EQ(parent.frees, parent.allocations);  // the destructor released the new chunk
}

TEST(KnpChunkAllocator, FreedBlocksAreReusedBySizeClass) {
  CountingAllocator parent;
  KNP::ChunkAllocator chunks(&parent);
  void* a = chunks.memAlloc(40, 8);
  void* b = chunks.memAlloc(48, 16);  // same 48-byte class
  void* c = chunks.memAlloc(200, 16);
  const size_t carved = chunks.bytesCarved();
  chunks.memFree(a);
  chunks.memFree(c);
  // A request for 33 bytes rounds up to 48, the class in which the 40-byte block was freed, so
  // that address returns and the carved count stays put.
  EXPECT_EQ(chunks.memAlloc(33, 16), a);   // class 48, the last freed first
  EXPECT_EQ(chunks.memAlloc(200, 4), c);
  EXPECT_EQ(chunks.bytesCarved(), carved);  // nothing new was carved
  EXPECT_NE(chunks.memAlloc(48, 16), b);    // b is still in use
  // Blocks above the pooled size are recycled by their 256-byte class; blocks with a stricter
  // alignment are not.
  void* big = chunks.memAlloc(KNP::ChunkAllocator::kMaxPooledSize + 16, 16);
  // 5000 and the later 4900 both lie between 4864 and 5120, two neighbouring multiples of 256, so
  // they share a class and the freed block can serve the second request.
  void* bigger = chunks.memAlloc(5000, 16);
  void* aligned = chunks.memAlloc(32, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
  chunks.memFree(big);
  chunks.memFree(bigger);
  chunks.memFree(aligned);
  const size_t carvedLarge = chunks.bytesCarved();
  EXPECT_EQ(chunks.memAlloc(KNP::ChunkAllocator::kMaxPooledSize + 200, 16), big);  // same class
  EXPECT_EQ(chunks.memAlloc(4900, 8), bigger);
  EXPECT_EQ(chunks.bytesCarved(), carvedLarge);
  EXPECT_NE(chunks.memAlloc(KNP::ChunkAllocator::kMaxPooledSize + 16, 16), big);  // big is in use again
  EXPECT_NE(chunks.memAlloc(32, 64), aligned);
  chunks.memFree(nullptr);
  // A steady free-and-allocate cycle takes no new chunk.
  const u32 chunkCount = chunks.numChunks();
  // The block goes back before the next request, so one block can serve all the rounds; without
  // recycling, 10000 rounds would keep adding chunks.
  for (int i = 0; i < 10000; ++i) chunks.memFree(chunks.memAlloc(100, 16));
  for (int i = 0; i < 10000; ++i) chunks.memFree(chunks.memAlloc(4096, 16));
  EXPECT_LE(chunks.numChunks(), chunkCount + 1);  // at most a chunk for the first 4 KiB block
  chunks.releaseChunks();
  EXPECT_EQ(parent.frees, parent.allocations);
}

TEST(KnpDebug, PrefixesSourceAndLineAndStopsAt1023Characters) {
  DebugCapture capture;
  KNP::debugMessagef("kinet\\SDK\\core\\src\\krNetwork", 42, "Crash warning! %s: nodeId = %d", "x", 7);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "kinet\\SDK\\core\\src\\krNetwork(42) : Crash warning! x: nodeId = 7");
  const std::string longText(5000, 'y');
  KNP::debugMessagef("f", 1, "%s", longText.c_str());
  // The prefix counts towards the limit: 5000 characters after the 7 of "f(1) : " are cut at the
  // end of the line, and the prefix survives whole.
  EXPECT_EQ(capture.lines()[1].size(), KNP::kMaxDebugMessage);
  EXPECT_EQ(capture.lines()[1].substr(0, 7), "f(1) : ");
}

TEST(KnpPrimes, AscendingAndSmallestAbove) {
  for (u32 i = 1; i < KNP::numPrimes(); ++i) EXPECT_LT(KNP::primeAt(i - 1), KNP::primeAt(i));
  EXPECT_EQ(KNP::primeAbove(8), 11u);
  // The result is strictly greater than the argument, so a prime gives the next one. Where no
  // larger entry exists, the last prime in the table is returned.
  EXPECT_EQ(KNP::primeAbove(11), 13u);
  EXPECT_EQ(KNP::primeAbove(0), 2u);
  EXPECT_EQ(KNP::primeAbove(0xFFFFFFFFu), KNP::primeAt(KNP::numPrimes() - 1));
  for (u32 i = 0; i < KNP::numPrimes(); ++i) {
    const u32 p = KNP::primeAt(i);
    // Widening to 64 bits keeps the loop bound correct for large entries: 65536 squared is 2^32,
    // which would wrap to 0 in 32 bits.
    for (u32 d = 2; u64(d) * d <= p; ++d) ASSERT_NE(p % d, 0u) << p;
  }
}

}  // namespace
