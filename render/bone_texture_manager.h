#pragma once
// The bone-texture manager: bone textures of skinned characters and their GPU upload.
#include <atomic>

#include "common/base/types.h"

namespace corvane {

class BoneTextureManager {
 public:
  // The singleton, created under its mutex on first use.
  static BoneTextureManager& Get();
  static BoneTextureManager* Instance();

  // The engine version (SetUnityEngineVersion); 0 until set.
  void SetEngineVersion(u32 version) { engineVersion_.store(version, std::memory_order_relaxed); }
  u32 EngineVersion() const { return engineVersion_.load(std::memory_order_relaxed); }

 private:
  BoneTextureManager() = default;
  std::atomic<u32> engineVersion_{0};
};

}  // namespace corvane
