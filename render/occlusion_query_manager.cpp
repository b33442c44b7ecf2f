#include "render/occlusion_query_manager.h"

#include <atomic>
#include <mutex>

#include "common/base/teardown.h"
namespace corvane {

namespace {
std::atomic<OcclusionQueryManager*> gManager{nullptr};

void Destroy() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }
constinit std::mutex gMutex;
}  // namespace

OcclusionQueryManager& OcclusionQueryManager::Get(u32 capacity) {
  OcclusionQueryManager* m = gManager.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> lock(gMutex);
    m = gManager.load(std::memory_order_relaxed);
    if (!m) {
      m = new OcclusionQueryManager(capacity);
      base::AtTeardown(&Destroy);
      gManager.store(m, std::memory_order_release);
    }
  }
  return *m;
}

OcclusionQueryManager* OcclusionQueryManager::Instance() { return gManager.load(std::memory_order_acquire); }

}  // namespace corvane
