/*
 * Creates the process's cloth kit objects on demand and frees them at teardown. Get answers from
 * an atomic pointer once the record exists, and takes the mutex only to create it. The record
 * points to callbacks held in function-local statics, so deleting it leaves them alive.
 */
#include "secondary-motion/cloth_system.h"

#include <atomic>
#include <mutex>

#include "common/base/never_destroyed.h"
#include "common/base/teardown.h"
#include "core/log/log.h"
#include "core/memory/tracked_memory.h"

namespace corvane {

void* ClothAllocatorCallback::allocate(size_t size, const char*, const char*, int) {
  // The kit's sizes are taken as 32-bit signed values; larger requests fail.
  if (size > 0x7FFFFFFFu) return nullptr;
  return TrackedAlignedAlloc(size, 16, -1);
}

void ClothAllocatorCallback::deallocate(void* pointer) {
  if (pointer) TrackedAlignedFree(pointer);
}

void ClothErrorCallback::reportError(int, const char*, const char*, int) {}
void ClothAssertHandler::operator()(const char*, const char*, int, bool&) {}

namespace {

std::mutex gMutex;
std::atomic<ClothSystem*> gSystem{nullptr};

// The callbacks outlive the record: kit objects still held by assets when the record is torn
// down give their memory back through them.
ClothAllocatorCallback& Allocator() {
  static base::NeverDestroyed<ClothAllocatorCallback> a;
  return a.get();
}
ClothErrorCallback& Errors() {
  static base::NeverDestroyed<ClothErrorCallback> e;
  return e.get();
}
ClothAssertHandler& Asserts() {
  static base::NeverDestroyed<ClothAssertHandler> h;
  return h.get();
}

void Destroy() {
  // Taking the pointer out first stops later readers from finding a record that is being freed.
  // The factory then goes before the foundation, the reverse of their creation.
  ClothSystem* s = gSystem.exchange(nullptr, std::memory_order_acq_rel);
  if (!s) return;
  clothkit::NvClothDestroyFactory(s->factory);
  clothkit::ReleaseFoundation(s->foundation);
  delete s;
}

ClothSystem* Create() {
  ClothSystem* s = new ClothSystem;
  s->allocator = &Allocator();
  s->errorCallback = &Errors();
  s->assertHandler = &Asserts();
  s->foundation = clothkit::CreateFoundation(clothkit::kFoundationVersion, *s->allocator, *s->errorCallback);
  if (!s->foundation) ManagedLog2("Cloth System Error: the cloth kit's foundation could not be created");
  clothkit::InitializeNvCloth(s->allocator, s->errorCallback, s->assertHandler, nullptr, 2);
  // Without a foundation the factory stays null, and the shared failure branch below cleans up for
  // both cases.
  if (s->foundation) {
    s->factory = clothkit::NvClothCreateFactoryCPU();
    if (!s->factory) ManagedLog2("Cloth System Error: the cloth kit's factory could not be created");
  }
  if (!s->foundation || !s->factory) {
    clothkit::ReleaseFoundation(s->foundation);
    delete s;
    return nullptr;
  }
  return s;
}

}  // namespace

ClothSystem* ClothSystem::Get() {
  if (ClothSystem* s = gSystem.load(std::memory_order_acquire)) return s;
  std::lock_guard<std::mutex> lock(gMutex);
  // Another thread may have finished creation while this one waited. The mutex already orders that
  // store, so a relaxed load is enough.
  if (ClothSystem* s = gSystem.load(std::memory_order_relaxed)) return s;
  ClothSystem* s = Create();
  if (!s) return nullptr;
  // The release store pairs with the acquire load at the top: a thread that sees the pointer also
  // sees the filled fields.
  gSystem.store(s, std::memory_order_release);
  base::AtTeardown(&Destroy);
  return s;
}

}  // namespace corvane
