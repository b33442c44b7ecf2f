#pragma once
// The one process-wide record of the cloth kit: its allocator callback (the tracked aligned
// allocator, counted under "Misc"), its error callback and assert handler (both silent: kit
// failures show only in the results the callers check), the foundation and the CPU factory.
// Made on first use, under a lock; every creation step is checked and a failure logged, and
// then Get answers null until a later call succeeds. The library's unload frees the factory
// and the foundation; the callbacks live in static storage that is never destroyed, so kit
// objects released later still give their memory back.
#include "platform/cloth/cloth_kit.h"

namespace corvane {

class ClothAllocatorCallback : public clothkit::AllocatorCallback {
 public:
  void* allocate(size_t size, const char* typeName, const char* fileName, int line) override;
  void deallocate(void* pointer) override;
};

class ClothErrorCallback : public clothkit::ErrorCallback {
 public:
  void reportError(int code, const char* message, const char* file, int line) override;
};

class ClothAssertHandler : public clothkit::AssertHandler {
 public:
  void operator()(const char* expression, const char* file, int line, bool& ignore) override;
};

struct ClothSystem {
  ClothAllocatorCallback* allocator = nullptr;
  ClothErrorCallback* errorCallback = nullptr;
  clothkit::Foundation* foundation = nullptr;
  ClothAssertHandler* assertHandler = nullptr;
  clothkit::Factory* factory = nullptr;

  // The record, made on the first call; null when the kit could not be set up.
  static ClothSystem* Get();
};

}  // namespace corvane
