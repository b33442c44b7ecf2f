/*
 * Routes allocations through one mutex-guarded pair of counters, so a preset run of them can be
 * made to fail.
 */
#include "platform/com/allocation.h"

#include <cstdlib>
#include <mutex>

namespace com {
namespace {

struct Injection {
  std::mutex mutex;
  u32 skip = 0;
  u32 fail = 0;
};

Injection& TheInjection() {
  static Injection injection;
  return injection;
}

}  // namespace

bool AllocationShouldFail() {
  Injection& in = TheInjection();
  std::lock_guard<std::mutex> lock(in.mutex);
  if (in.fail == 0) return false;
  // Skips are used up before failures: with skip 2 and fail 1, two calls pass, the third fails and
  // the fourth passes.
  if (in.skip > 0) {
    --in.skip;
    return false;
  }
  --in.fail;
  return true;
}

void* Allocate(size_t bytes) {
  if (AllocationShouldFail()) return nullptr;
  // malloc(0) may return null, which a caller would take for exhaustion.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void Free(void* memory) { std::free(memory); }

void InjectAllocationFailures(u32 skip, u32 count) {
  Injection& in = TheInjection();
  std::lock_guard<std::mutex> lock(in.mutex);
  in.skip = skip;
  in.fail = count;
}

void ClearAllocationFailures() { InjectAllocationFailures(0, 0); }

}  // namespace com
