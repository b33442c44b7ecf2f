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
inline constexpr u32 kDynVboVertexBytes = kDynVboFloatsPerVertex * 4;
inline constexpr i32 kDynVboCopyCount = 3;
// Uploads are sized as signed 32-bit: the largest vertex count whose copy fits.
inline constexpr u64 kDynVboMaxVertices = 0x7FFFFFFFull / kDynVboVertexBytes;  // 24,403,223
// The colour debug views draw with unless their writer chooses one: opaque white.
inline constexpr f32 kDynVboDefaultDebugColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};

class RenderAPI;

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

  // Main thread: a buffer of vertexCount vertices with three zeroed copies, in the slot at the
  // front of the free queue or a new one. A count above kDynVboMaxVertices gives {-1, 0},
  // logged.
  DynVboHandle Create(u64 vertexCount);
  // The index lies within the slots, the version matches and the slot holds a buffer.
  bool IsValid(DynVboHandle handle) const;
  // The buffer of a valid handle, else null.
  DynVbo* GetBuffer(DynVboHandle handle);
  // A valid handle becomes invalid at once (its native buffers cleared, the slot's version
  // stepped) and its release command 10004 goes to the render thread, which frees the buffer
  // after every earlier command; the slot is reused only then. On the main thread the command
  // is written at once (outside the mutex: a full ring waits for the render thread, which
  // needs the mutex to play the uploads that make room); from any other thread it is logged
  // and queued for the next FinishWrite. An invalid handle does nothing.
  void Release(DynVboHandle handle);
  // Queues an upload of a valid handle's completed copy at the end of the frame; an invalid
  // handle is ignored. A handle queued twice is uploaded twice.
  void EnqueueUpload(DynVboHandle handle);
  // Main thread, end of frame: the copy just written becomes the read copy and the next copy
  // the write copy; then one 10003 per queued upload and the queued off-main 10004s.
  void FinishWrite();

  // Render thread, command 10003: under the mutex, a valid handle's copy goes to its native
  // buffer (that of the copy, else the next bound one); a stale handle, a negative copy or an
  // unbound buffer uploads nothing.
  void UploadCopy(DynVboHandle handle, i32 copy, RenderAPI& api);
  // Render thread, command 10004: frees the slot's buffer and returns the index to the free
  // queue. The version is not compared: the release stepped it already.
  void FreeBuffer(DynVboHandle handle);
  // Clears every native buffer (the device that owned them is gone).
  void ClearNativeBuffers();
  // Main thread: binds an engine buffer to a valid handle's copy slot (0..2, or -1 for all).
  bool SetNativeBuffer(DynVboHandle handle, void* nativeBuffer, i32 slot);

  i32 WriteIndex() const { return writeIndex_.load(std::memory_order_relaxed); }
  // The copy completed at the last end of frame; -1 before the first.
  i32 ReadIndex() const { return readIndex_.load(std::memory_order_relaxed); }
  size_t SlotCount() const;
  size_t PendingUploadCount() const;
  ~DynVboManager();

 private:
  DynVboManager();
  bool ValidLocked(DynVboHandle handle) const;

  mutable std::mutex mutex_;
  TrackedVector<DynVbo*> buffers_;
  TrackedVector<u32> versions_;
  TrackedVector<u32> freeSlots_;  // first in, first out
  TrackedVector<DynVboHandle> pendingUploads_;
  TrackedVector<DynVboHandle> pendingReleases_;  // released off the main thread
  // The frame's commands are written from a copy, so that the mutex is not held while the
  // ring waits; both keep their capacity across frames.
  TrackedVector<DynVboHandle> writeUploads_;
  TrackedVector<DynVboHandle> writeReleases_;
  std::atomic<i32> writeIndex_{0};
  std::atomic<i32> readIndex_{-1};
};

}  // namespace corvane
