#include "render/bone_texture_manager.h"

#include <mutex>

#include "common/base/teardown.h"
#include "core/startup/singleton_mutexes.h"

namespace corvane {

namespace {
std::atomic<BoneTextureManager*> gManager{nullptr};

void Destroy() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }
}

BoneTextureManager& BoneTextureManager::Get() {
  BoneTextureManager* m = gManager.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kBoneTextureManager));
    m = gManager.load(std::memory_order_relaxed);
    if (!m) {
      m = new BoneTextureManager;
      base::AtTeardown(&Destroy);
      gManager.store(m, std::memory_order_release);
    }
  }
  return *m;
}

BoneTextureManager* BoneTextureManager::Instance() { return gManager.load(std::memory_order_acquire); }

}  // namespace corvane
