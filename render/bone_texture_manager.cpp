/*
 * Packs the bone matrices of skinned meshes into shared float textures and hands one CPU copy of
 * each bound texture to the command stream per frame. CreateTexture reserves a run of columns,
 * jobs write matrices through GetCpuBuffer at MatrixOffset, and FinishWrite rotates the three
 * copies and queues the uploads. The engine's texture pointers arrive separately through
 * SetNativeTexture and SetTileInfo, and an entry without one keeps its CPU copies but is not
 * uploaded. The mutex covers the allocations and bindings, while the copy indices are atomics.
 */
#include "render/bone_texture_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/base/teardown.h"
#include "core/log/log.h"
#include "core/thread/singleton_mutexes.h"
#include "render/render_command_stream.h"
#include "render/bone_texture.h"

namespace corvane {

namespace {
std::atomic<BoneTextureManager*> gManager{nullptr};

// The exchange empties the pointer before the delete runs, so Instance() returns null while the
// destructor is at work.
void Destroy() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }
TrackedAllocator<f32> CpuAllocator() { return TrackedAllocator<f32>("BoneTexCpuBuffer"); }
}  // namespace

// The copies and tile lists start empty; ResetEntry gives them their size when CreateTexture takes
// the entry into use.
BoneTextureEntry::BoneTextureEntry()
    : cpu{TrackedVector<f32>(CpuAllocator()), TrackedVector<f32>(CpuAllocator()), TrackedVector<f32>(CpuAllocator())},
      allocations(TrackedAllocator<TrackedVector<u32>>("BoneTexCpuBuffer")) {}

BoneTextureManager& BoneTextureManager::Get() {
  BoneTextureManager* m = gManager.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kBoneTextureManager));
    // Second look under the lock: another thread may have created the manager between the first
    // load and the lock.
    m = gManager.load(std::memory_order_relaxed);
    if (!m) {
      m = new BoneTextureManager;
      base::AtTeardown(&Destroy);
      // The release store pairs with the acquire loads, so a thread that sees the pointer also
      // sees the finished constructor's writes.
      gManager.store(m, std::memory_order_release);
    }
  }
  return *m;
}

BoneTextureManager* BoneTextureManager::Instance() { return gManager.load(std::memory_order_acquire); }

BoneTextureManager::BoneTextureManager()
    : defaultData_(CpuAllocator()),
      entries_(TrackedAllocator<BoneTextureEntry>("BoneTexCpuBuffer")),
      uploads_(TrackedAllocator<Upload>("BoneTexCpuBuffer")) {
  // With the member defaults this makes 128 x 4 x 16 x 4 = 32768 floats, so entries can be created
  // before SetTileInfo is called.
  FillDefault(defaultData_);
}

void BoneTextureManager::FillDefault(TrackedVector<f32>& data) const {
  // A fourth row stays zero. Example with the default layout: tile 1, column 2, row 1 lies at ((4
  // x 1 + 1) x 128 + 2) x 4 = 2568, and the 1 goes to float 2569, the y of that texel.
  data.assign(TextureFloats(), 0.0f);
  // Identity rows: row 0 (1, 0, 0, 0), row 1 (0, 1, 0, 0), row 2 (0, 0, 1, 0).
  for (i32 t = 0; t < tiles_; ++t)
    for (i32 r = 0; r < 3 && r < rowsPerBone_; ++r)
      for (i32 c = 0; c < width_; ++c) data[MatrixOffset(static_cast<u32>(t), 0, static_cast<u32>(c), static_cast<u32>(r)) + r] = 1.0f;
}

void BoneTextureManager::ResetEntry(BoneTextureEntry& e) const {
  // A reused entry loses its old binding bit, so it is not uploaded until SetNativeTexture binds a
  // texture again.
  e.flags = (e.flags & ~2u) | 1u;
  e.allocations.assign(static_cast<size_t>(tiles_), TrackedVector<u32>(TrackedAllocator<u32>("BoneTexCpuBuffer")));
  for (TrackedVector<f32>& copy : e.cpu) copy.assign(defaultData_.begin(), defaultData_.end());
}

bool BoneTextureManager::CreateTexture(u32 boneCount, BoneTexture& allocation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (boneCount == 0 || boneCount > static_cast<u32>(width_)) return false;
  const u32 packed = boneCount << 16;
  i32 freeEntry = -1;
  for (size_t e = 0; e < entries_.size(); ++e) {
    BoneTextureEntry& entry = entries_[e];
    // The first free entry is only remembered: space in an entry already in use, even a later one,
    // is preferred to opening another texture.
    if (!(entry.flags & 1u)) {
      if (freeEntry < 0) freeEntry = static_cast<i32>(e);
      continue;
    }
    for (size_t t = 0; t < entry.allocations.size(); ++t) {
      TrackedVector<u32>& list = entry.allocations[t];
      if (list.empty()) {
        list.push_back(packed);
        allocation = {};
        allocation.range = packed;
        allocation.tile = static_cast<u32>(t);
        allocation.entry = static_cast<u32>(e);
        return true;
      }
      for (size_t i = 0; i < list.size(); ++i) {
        const u32 start = ((list[i] & 0xFFFF) + (list[i] >> 16)) & 0xFFFF;
        const u32 end = i + 1 < list.size() ? (list[i + 1] & 0xFFFF) : static_cast<u32>(width_);
        // Example with width 128: runs 0..39 and 60..79 leave a gap from 40 to 60, so a request
        // for 20 bones fits exactly and gets first column 40. The signed difference keeps a start
        // beyond the end from looking like a huge gap.
        if (static_cast<i32>(end) - static_cast<i32>(start) >= static_cast<i32>(boneCount)) {
          // Inserting right behind run i keeps the list in ascending column order, which the gap
          // search relies on.
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, packed | start);
          allocation = {};
          allocation.range = packed | start;
          allocation.tile = static_cast<u32>(t);
          allocation.entry = static_cast<u32>(e);
          return true;
        }
      }
    }
  }
  size_t index;
  if (freeEntry >= 0) {
    index = static_cast<size_t>(freeEntry);
  } else {
    entries_.emplace_back();
    index = entries_.size() - 1;
  }
  ResetEntry(entries_[index]);
  entries_[index].allocations[0].push_back(packed);
  allocation = {};
  allocation.range = packed;
  allocation.tile = 0;
  allocation.entry = static_cast<u32>(index);
  return true;
}

i32 BoneTextureManager::ReleaseTexture(const BoneTexture& allocation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (allocation.entry >= entries_.size()) return -1;
  BoneTextureEntry& entry = entries_[allocation.entry];
  if (allocation.tile < entry.allocations.size()) {
    TrackedVector<u32>& list = entry.allocations[allocation.tile];
    // The whole packed range must match, count and first column, so the allocation has to be
    // passed as CreateTexture filled it in.
    list.erase(std::remove(list.begin(), list.end(), allocation.range), list.end());
  }
  for (const TrackedVector<u32>& list : entry.allocations)
    if (!list.empty()) return -1;
  // Only the in-use bit goes. The binding bit stays, so FinishWrite keeps uploading the entry
  // until its binding is cleared or the entry is reused.
  entry.flags &= ~1u;
  return static_cast<i32>(allocation.entry);
}

f32* BoneTextureManager::GetCpuBuffer(u32 entry) {
  if (entry >= entries_.size()) return nullptr;
  // The pointer belongs to the current write copy, so it must be fetched again after each
  // FinishWrite.
  TrackedVector<f32>& copy = entries_[entry].cpu[WriteIndex()];
  return copy.empty() ? nullptr : copy.data();
}

void BoneTextureManager::FinishWrite() {
  const i32 w = writeIndex_.load(std::memory_order_relaxed);
  updateIndex_.store(w, std::memory_order_relaxed);
  // Example: after copy 2 is finished, the update index is 2 and the write index 0. A finished
  // copy becomes the write copy again after two more calls.
  writeIndex_.store((w + 1) % 3, std::memory_order_relaxed);
  // The rotation is ordered before anything that names the completed copy.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // What to upload is taken under the mutex (a device event may clear the bindings from its
  // own thread); the commands are written after it, since the ring may wait for the render
  // thread, which takes the mutex for its binding checks.
  const u32 width = static_cast<u32>(width_);
  const u32 height = static_cast<u32>(Height());
  const bool byId = EngineVersion() >= 115;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uploads_.clear();
    for (BoneTextureEntry& e : entries_)
      if (e.flags & 2u) uploads_.push_back({e.cpu[w].data(), e.nativeTextures[w], e.records[w].EngineTextureId()});
    // The default texture is queued each frame until the managed side sets the skip byte through
    // the pointer SetTileInfo returned.
    if (tileInfoSet_ && !defaultBlock_.skipDefaultUpload)
      uploads_.push_back({defaultData_.data(), defaultNativeTexture_, defaultBlock_.record.EngineTextureId()});
  }
  RenderCommandWriter& writer = RenderCommandWriter::Get();
  for (const Upload& u : uploads_) {
    if (byId)
      writer.WriteUpdateTextureById(u.data, u.engineId, width, height);
    else
      writer.WriteUpdateTexture(u.data, u.texture, width, height);
  }
}

EngineTextureRecord* BoneTextureManager::SetNativeTexture(u32 entry, u32 copy, void* nativeTexture) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry >= entries_.size() || copy > 2) return nullptr;
  BoneTextureEntry& e = entries_[entry];
  e.nativeTextures[copy] = nativeTexture;
  if (!nativeTexture) {
    // One bit stands for all three copies: clearing any one of them stops the uploads of the whole
    // entry until a texture is set again.
    e.flags &= ~2u;
    return nullptr;
  }
  e.flags |= 2u;
  return &e.records[copy];
}

DefaultTextureBlock* BoneTextureManager::SetTileInfo(i32 tiles, i32 rowsPerBone, i32 width, void* nativeTexture) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!nativeTexture) {
    defaultBlock_.skipDefaultUpload = 0;
    updateIndex_.store(-1, std::memory_order_relaxed);
    writeIndex_.store(0, std::memory_order_relaxed);
    for (BoneTextureEntry& e : entries_) e.flags &= ~2u;
    return nullptr;
  }
  // Rows 0..2 of every bone must lie inside its tile, and the copies must have a sane size.
  if (tiles < 1 || width < 1 || rowsPerBone < kBoneTextureMinRowsPerBone || width > kBoneTextureMaxSide ||
      static_cast<i64>(tiles) * rowsPerBone > kBoneTextureMaxSide) {
    ManagedLog1("Error! SetTileInfo: tile layout out of range");
    return nullptr;
  }
  // The copies of existing entries keep their size: a layout of another size cannot apply.
  const size_t floats = static_cast<size_t>(width) * rowsPerBone * tiles * 4;
  // Example: with entries of the default 32768 floats, 32 tiles of 4 rows at width 64 pass, while
  // doubling the width to 256 alone gives 65536 and is refused. Without entries any size within
  // the limits is accepted.
  if (!entries_.empty() && floats != TextureFloats()) {
    ManagedLog1("Error! SetTileInfo: texture size differs from the existing bone textures");
    return nullptr;
  }
  defaultBlock_.skipDefaultUpload = 0;
  // -1 means that no copy has been handed over yet; GetUpdateBufferId reports 0 until the next
  // FinishWrite.
  updateIndex_.store(-1, std::memory_order_relaxed);
  defaultNativeTexture_ = nativeTexture;
  width_ = width;
  tiles_ = tiles;
  rowsPerBone_ = rowsPerBone;
  writeIndex_.store(0, std::memory_order_relaxed);
  // Must follow the three layout assignments, since the size and the offsets are computed from
  // them.
  FillDefault(defaultData_);
  tileInfoSet_ = true;
  return &defaultBlock_;
}

bool BoneTextureManager::IsNativeTextureBound(const void* nativeTexture) const {
  if (!nativeTexture) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (nativeTexture == defaultNativeTexture_) return true;
  for (const BoneTextureEntry& e : entries_) {
    // Pointers left in an entry whose binding bit is clear do not count as bound.
    if (!(e.flags & 2u)) continue;
    for (void* t : e.nativeTextures)
      if (t == nativeTexture) return true;
  }
  return false;
}

void BoneTextureManager::ClearNativeTextures() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Records, allocations and CPU copies stay, so textures of a new device can be bound to the same
  // entries.
  defaultNativeTexture_ = nullptr;
  for (BoneTextureEntry& e : entries_) {
    e.flags &= ~2u;
    for (void*& t : e.nativeTextures) t = nullptr;
  }
}

bool BoneTextureManager::IsEntryAvailable(u32 entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry < entries_.size() && (entries_[entry].flags & 2u);
}

bool BoneTextureManager::CopyCpuBuffer(u32 entry, u32 copy, f32* destination) const {
  if (entry >= entries_.size() || copy > 2 || !destination) return false;
  const TrackedVector<f32>& data = entries_[entry].cpu[copy];
  // The destination needs room for the whole copy: 32768 floats, or 131072 bytes, with the default
  // layout.
  std::memcpy(destination, data.data(), data.size() * sizeof(f32));
  return true;
}

}  // namespace corvane
