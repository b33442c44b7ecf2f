#include "fennick/common/orsksingleton.h"

namespace Nimbra::ORSK {

namespace {
// Fixed storage: nothing here needs destroying, so it outlives every other static.
constexpr int kMaxCleanups = 128;
std::mutex gCleanupMutex;
void (*gCleanups[kMaxCleanups])() = {};
int gCleanupCount = 0;
}  // namespace

void RegisterUnloadCleanup(void (*cleanup)()) {
  std::lock_guard<std::mutex> lock(gCleanupMutex);
  if (gCleanupCount < kMaxCleanups) gCleanups[gCleanupCount++] = cleanup;
}

void RunUnloadCleanups() {
  for (;;) {
    void (*cleanup)() = nullptr;
    {
      std::lock_guard<std::mutex> lock(gCleanupMutex);
      if (gCleanupCount == 0) return;
      cleanup = gCleanups[--gCleanupCount];
    }
    cleanup();
  }
}

}  // namespace Nimbra::ORSK
