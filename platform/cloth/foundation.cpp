// The foundation, the callbacks every kit object uses, the factory.
#include <atomic>

#include "platform/cloth/kit_memory.h"

namespace clothkit {

namespace {
// Keeps the process-wide callbacks and sends the kit's allocations, frees and error reports
// through them. InitializeNvCloth has to store an allocator first; until then KitAllocate and the
// factory creation return null. Blocks are counted as they come and go, and that count decides
// whether the allocator may be swapped. The foundation stands apart: it is allocated and released
// through the allocator handed to CreateFoundation and is not part of the count.
std::atomic<AllocatorCallback*> gAllocator{nullptr};
std::atomic<ErrorCallback*> gError{nullptr};
std::atomic<AssertHandler*> gAssert{nullptr};
std::atomic<Foundation*> gFoundation{nullptr};
// Blocks handed out through the allocator callback and not yet given back: while any live,
// the callback that must free them cannot be replaced.
std::atomic<size_t> gLiveBlocks{0};
}  // namespace

// Without an allocator this returns null and reports nothing; a failed allocation is reported.
// Only successful blocks are counted.
void* KitAllocate(size_t bytes, const char* typeName) {
  AllocatorCallback* a = gAllocator.load(std::memory_order_acquire);
  if (!a) return nullptr;
  void* p = a->allocate(bytes, typeName, __FILE__, __LINE__);
  if (!p) {
    KitReport(kErrorOutOfMemory, "cloth kit: out of memory");
    return nullptr;
  }
  gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void KitFree(void* pointer) {
  if (!pointer) return;
  if (AllocatorCallback* a = gAllocator.load(std::memory_order_acquire)) {
    // The count drops after the callback returns, so a block still counts as live while it is
    // being freed.
    a->deallocate(pointer);
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  }
}

size_t KitLiveBlocks() { return gLiveBlocks.load(std::memory_order_relaxed); }

void KitReport(int code, const char* message) {
  if (ErrorCallback* e = gError.load(std::memory_order_acquire)) e->reportError(code, message, __FILE__, __LINE__);
}

// Errors go to the callback passed in, not to gError, so they arrive even if InitializeNvCloth has
// not run.
Foundation* CreateFoundation(uint32_t version, AllocatorCallback& allocator, ErrorCallback& errorCallback) {
  if (version != kFoundationVersion) {
    errorCallback.reportError(kErrorInvalidParameter, "cloth kit: foundation version mismatch", __FILE__, __LINE__);
    return nullptr;
  }
  if (gFoundation.load(std::memory_order_acquire)) {
    errorCallback.reportError(kErrorInvalidOperation, "cloth kit: a foundation exists", __FILE__, __LINE__);
    return nullptr;
  }
  void* p = allocator.allocate(sizeof(Foundation), "Foundation", __FILE__, __LINE__);
  if (!p) return nullptr;
  Foundation* f = new (p) Foundation(version, &allocator, &errorCallback);
  // Stored after construction with release order, so a thread that loads the pointer with acquire
  // sees a finished object.
  gFoundation.store(f, std::memory_order_release);
  return f;
}

void ReleaseFoundation(Foundation* foundation) {
  if (!foundation) return;
  Foundation* expected = foundation;
  // Clears the slot only if it holds this very foundation.
  gFoundation.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  // Fetched before the destructor runs, because the foundation is what supplies its own allocator.
  AllocatorCallback& a = foundation->getAllocatorCallback();
  foundation->~Foundation();
  a.deallocate(foundation);
}

// Passing the current allocator again is accepted at any time, which lets the error and assert
// callbacks change while objects live. A different one, null included, is refused until the live
// count is zero, and then none of the three is changed.
bool InitializeNvCloth(AllocatorCallback* allocator, ErrorCallback* errorCallback, AssertHandler* assertHandler,
                       ProfilerCallback*, int) {
  // The kit's live objects are freed through the allocator that made them.
  if (allocator != gAllocator.load(std::memory_order_acquire) && KitLiveBlocks() != 0) {
    KitReport(kErrorInvalidOperation, "cloth kit: the allocator cannot change while kit objects live");
    return false;
  }
  gAllocator.store(allocator, std::memory_order_release);
  gError.store(errorCallback, std::memory_order_release);
  gAssert.store(assertHandler, std::memory_order_release);
  return true;
}

AllocatorCallback* GetNvClothAllocator() { return gAllocator.load(std::memory_order_acquire); }
AssertHandler* GetNvClothAssertHandler() { return gAssert.load(std::memory_order_acquire); }

Factory* NvClothCreateFactoryCPU() {
  if (!GetNvClothAllocator()) return nullptr;
  void* p = KitAllocate(sizeof(Factory), "Factory");
  return p ? new (p) Factory() : nullptr;
}

// The factory is itself a counted block, so the allocator cannot be replaced until it has been
// destroyed.
void NvClothDestroyFactory(Factory* factory) {
  if (!factory) return;
  factory->~Factory();
  KitFree(factory);
}

}  // namespace clothkit
