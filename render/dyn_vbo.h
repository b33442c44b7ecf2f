#pragma once
// Dynamic vertex buffers: vertices the CPU computes every frame (cloth meshes and their debug
// views) for a vertex buffer the engine owns. Each buffer keeps three CPU copies; writers fill
// the copy of the manager's write index during the frame's jobs, and the end of the frame
// rotates the indices so that the copy just written can be uploaded while the next frame
// writes another.
#include <atomic>
#include <mutex>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

// A buffer's handle: slot index, then the slot's version when it was made.
struct DynVboHandle {
  i32 index = -1;
  u32 version = 0;
};
static_assert(sizeof(DynVboHandle) == 8);

inline constexpr u32 kDynVboFloatsPerVertex = 22;
inline constexpr i32 kDynVboCopyCount = 3;

class DynVbo {
 public:
  explicit DynVbo(u64 vertexCount);
  DynVbo(const DynVbo&) = delete;
  DynVbo& operator=(const DynVbo&) = delete;

  // Float f of vertex v in the copy named by the manager's write index.
  f32* GetWritePointer(u64 vertex, u32 f);
  // The whole copy c (vertex count x 22 floats), or null for a copy outside 0..2.
  f32* Copy(i32 c) { return c >= 0 && c < kDynVboCopyCount ? copies[c].data() : nullptr; }
  // The engine buffer of copy slot (0..2), or of all three for -1.
  void SetNativeBuffer(void* nativeBuffer, i32 slot);
  // Makes the other two copies equal to the write copy (after a buffer was first filled).
  void SyncCopies();

  void* nativeBuffers[kDynVboCopyCount] = {nullptr, nullptr, nullptr};
  TrackedVector<f32> copies[kDynVboCopyCount];
  u64 vertexCount = 0;
};

class DynVboManager {
 public:
  // The singleton, created under its mutex on first use.
  static DynVboManager& Get();
  static DynVboManager* Instance();

  // Main thread: a buffer of vertexCount vertices with three zeroed copies, in the first
  // free slot or a new one.
  DynVboHandle Create(u64 vertexCount);
  // The index lies within the slots, the version matches and the slot holds a buffer.
  bool IsValid(DynVboHandle handle) const;
  // The buffer of a valid handle, else null.
  DynVbo* GetBuffer(DynVboHandle handle);
  // Main thread: a valid handle's buffer goes and every copy of the handle becomes invalid;
  // an invalid handle does nothing. The slot is free for the next Create.
  void Release(DynVboHandle handle);
  // Main thread, end of frame: the copy just written becomes the read copy and the next copy
  // the write copy.
  void FinishWrite();

  i32 WriteIndex() const { return writeIndex_.load(std::memory_order_relaxed); }
  // The copy completed at the last end of frame; -1 before the first.
  i32 ReadIndex() const { return readIndex_.load(std::memory_order_relaxed); }
  size_t SlotCount() const;

 private:
  DynVboManager();

  mutable std::mutex mutex_;
  TrackedVector<DynVbo*> buffers_;
  TrackedVector<u32> versions_;
  TrackedVector<u32> freeSlots_;  // first in, first out
  std::atomic<i32> writeIndex_{0};
  std::atomic<i32> readIndex_{-1};
};

}  // namespace corvane
