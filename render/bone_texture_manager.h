#pragma once
// The bone-texture manager: bone textures of skinned characters and their CPU copies. Each
// texture is width texels wide and tiles x rows-per-bone high (RGBA32F); a skin mesh gets a
// run of columns in one tile, every bone one column, matrix row r in texel row
// tile x rows-per-bone + r. Three CPU copies per texture: the skin-mesh jobs write the copy of
// the write index.
#include <atomic>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class BoneTexture;

struct BoneTextureEntry {
  BoneTextureEntry();
  u32 flags = 0;  // bit 0 in use, bit 1 native texture set
  void* nativeTextures[3] = {nullptr, nullptr, nullptr};
  TrackedVector<f32> cpu[3];
  TrackedVector<TrackedVector<u32>> allocations;  // per tile, ascending first column
};

class BoneTextureManager {
 public:
  // The singleton, created under its mutex on first use.
  static BoneTextureManager& Get();
  static BoneTextureManager* Instance();

  // The engine version (SetUnityEngineVersion); 0 until set.
  void SetEngineVersion(u32 version) { engineVersion_.store(version, std::memory_order_relaxed); }
  u32 EngineVersion() const { return engineVersion_.load(std::memory_order_relaxed); }

  // First fit over the entries in use, else a free or new entry; false (nothing changed) for
  // a bone count of 0 or above the width.
  bool CreateTexture(u32 boneCount, BoneTexture& allocation);
  // The entry index when the entry has no allocation left, else -1.
  i32 ReleaseTexture(const BoneTexture& allocation);
  // This frame's CPU copy of an entry, or null.
  f32* GetCpuBuffer(u32 entry);
  size_t MatrixOffset(u32 tile, u32 firstColumn, u32 bone, u32 row) const {
    return ((static_cast<size_t>(rowsPerBone_) * tile + row) * width_ + firstColumn + bone) * 4;
  }
  // Copies one CPU copy (TextureFloats floats); false for a bad entry or copy.
  bool CopyCpuBuffer(u32 entry, u32 copy, f32* destination) const;
  size_t TextureFloats() const { return static_cast<size_t>(width_) * rowsPerBone_ * tiles_ * 4; }
  size_t EntryCount() const { return entries_.size(); }
  i32 WriteIndex() const { return writeIndex_.load(std::memory_order_relaxed); }
  // The copy handed over at the last end of frame, or 0 while none was.
  i32 GetUpdateBufferId() const {
    const i32 u = updateIndex_.load(std::memory_order_relaxed);
    return u < 0 ? 0 : u;
  }
  // Main thread, end of frame, after the frame's jobs: the copy just written becomes the
  // update copy and the next copy the write copy.
  void FinishWrite();
  i32 Width() const { return width_; }

 private:
  BoneTextureManager();
  void FillDefault(TrackedVector<f32>& data) const;
  void ResetEntry(BoneTextureEntry& e) const;

  std::atomic<u32> engineVersion_{0};
  std::atomic<i32> writeIndex_{0};
  std::atomic<i32> updateIndex_{-1};
  i32 tiles_ = 16;
  i32 rowsPerBone_ = 4;
  i32 width_ = 128;
  TrackedVector<f32> defaultData_;
  TrackedVector<BoneTextureEntry> entries_;
};

}  // namespace corvane
