#pragma once
// The bone-texture manager: bone textures of skinned characters and their CPU copies. Each
// texture is width texels wide and tiles x rows-per-bone high (RGBA32F); a skin mesh gets a
// run of columns in one tile, every bone one column, matrix row r in texel row
// tile x rows-per-bone + r. Three CPU copies per texture: the skin-mesh jobs write the copy of
// the write index.
#include <atomic>
#include <mutex>

#include <cstddef>
#include <cstring>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class BoneTexture;

// 64 bytes the managed side fills through the pointer SetBoneTexture or SetTileInfo returns;
// the library reads only the engine texture id at byte 16.
struct EngineTextureRecord {
  u8 bytes[64] = {};
  u32 EngineTextureId() const {
    u32 id;
    std::memcpy(&id, bytes + 16, 4);
    return id;
  }
};
static_assert(sizeof(EngineTextureRecord) == 64);

// The default texture's record with the skip-default-upload byte directly behind it (byte 64
// behind the pointer SetTileInfo returns).
struct DefaultTextureBlock {
  EngineTextureRecord record;
  u8 skipDefaultUpload = 0;
};
static_assert(offsetof(DefaultTextureBlock, skipDefaultUpload) == 64);

// Layout limits: a texture side above this is refused.
inline constexpr i32 kBoneTextureMaxSide = 16384;
inline constexpr i32 kBoneTextureMinRowsPerBone = 3;

struct BoneTextureEntry {
  BoneTextureEntry();
  u32 flags = 0;  // bit 0 in use, bit 1 native texture set
  EngineTextureRecord records[3];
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
  // update copy and the next copy the write copy; then one texture update per bound entry and
  // one for the default texture go into the command stream: 10001 (native texture) below
  // engine version 115, else 10002 (engine texture id of the copy's record).
  void FinishWrite();
  i32 Width() const { return width_; }
  i32 Height() const { return tiles_ * rowsPerBone_; }
  i32 Tiles() const { return tiles_; }
  i32 RowsPerBone() const { return rowsPerBone_; }

  // Binds the engine texture of one copy (0..2) of an entry: the copy's record for a texture,
  // null when it is cleared (flag bit 1 follows the texture). Null for an entry outside the
  // entries or a copy above 2.
  EngineTextureRecord* SetNativeTexture(u32 entry, u32 copy, void* nativeTexture);
  // The layout and the default texture. With a null texture only the write index and every
  // entry's bound flag are reset. Refused (null, one log line): a value below 1, rows per bone
  // below 3, a side above 16384, or a texture size that differs from the entries' copies.
  // Else the default data are refilled and the default block is returned.
  DefaultTextureBlock* SetTileInfo(i32 tiles, i32 rowsPerBone, i32 width, void* nativeTexture);
  // Whether the texture is still bound, as an entry's copy or as the default texture: only
  // such textures are written by the render thread.
  bool IsNativeTextureBound(const void* nativeTexture) const;
  // Every native texture goes (the device that owned them is gone): entries lose flag bit 1.
  void ClearNativeTextures();
  // Flag bit 1 of an entry (its native texture is set); false for an entry outside the entries.
  bool IsEntryAvailable(u32 entry) const;
  // The engine record of one copy of an entry, or null.
  const EngineTextureRecord* EntryRecord(u32 entry, u32 copy) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entry < entries_.size() && copy < 3 ? &entries_[entry].records[copy] : nullptr;
  }
  const f32* DefaultData() const { return defaultData_.data(); }

 private:
  BoneTextureManager();
  void FillDefault(TrackedVector<f32>& data) const;
  void ResetEntry(BoneTextureEntry& e) const;

  // Guards the entries against the render thread's binding checks, and the binding and
  // layout calls of the main thread.
  mutable std::mutex mutex_;
  std::atomic<u32> engineVersion_{0};
  void* defaultNativeTexture_ = nullptr;
  DefaultTextureBlock defaultBlock_;
  bool tileInfoSet_ = false;
  std::atomic<i32> writeIndex_{0};
  std::atomic<i32> updateIndex_{-1};
  i32 tiles_ = 16;
  i32 rowsPerBone_ = 4;
  i32 width_ = 128;
  TrackedVector<f32> defaultData_;
  TrackedVector<BoneTextureEntry> entries_;
  // The frame's texture updates, kept across frames so that an end of frame allocates nothing.
  struct Upload {
    const f32* data;
    void* texture;
    u32 engineId;
  };
  TrackedVector<Upload> uploads_;
};

}  // namespace corvane
