#pragma once
// The avatar renderer manager: the live avatar renderers and what the engine's renderer
// objects get each frame. Every change a renderer records is a typed record in class-1 tagged
// frame memory (bulk vertex data in class 8), chained per renderer and worker; at the frame's
// end the frame list (new, removed and live renderer ids and each live renderer's record
// lists) goes to the engine, and the frame's tags are kept for four frames.
#include <atomic>
#include <mutex>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"
#include "platform/unity/unity_interfaces.h"

namespace corvane {

class AvatarRenderer;
struct FrameRecordLists;

// The frame list as the engine receives it (56 bytes in class-1 frame memory).
struct EngineFrameList {
  u32 newCount;
  u32 padding0;
  const u32* newIds;
  u32 removedCount;
  u32 padding1;
  const u32* removedIds;
  u32 liveCount;
  u32 padding2;
  const u32* liveIds;
  const u64* listHeads;  // one FrameRecordLists pointer per live id, same order
};
static_assert(sizeof(EngineFrameList) == 56);

class AvatarRendererManager {
 public:
  // The singleton, created under its mutex on first use.
  static AvatarRendererManager& Get();
  // The singleton if it exists, else null.
  static AvatarRendererManager* Instance();
  ~AvatarRendererManager();
  // Takes its callbacks out of the engine's renderer record (the library's unload); the
  // manager is unattached afterwards.
  void Detach();

  // Hooks the manager up to the engine once: takes the engine's renderer record, installs the
  // append-record, end-of-frame and sync callbacks in it, takes the frame tags and makes the
  // first frame list. Later calls do nothing. A null interface or record is logged and leaves
  // the manager unattached; false then.
  bool Attach(unity::IEngineRenderer* engineRenderer);
  bool IsAttached() const { return attached_.load(std::memory_order_acquire); }
  unity::IEngineRenderer* EngineRenderer() const { return engine_; }

  // Main thread: a renderer joins the live list (its engine id goes on the new ids) and gets
  // its record lists; or leaves it (its id goes on the removed ids).
  void Register(AvatarRenderer* renderer);
  void Unregister(AvatarRenderer* renderer);
  // A new record for the calling thread's list of the renderer: engine workers 0..2 append
  // without a lock, every other thread to list 3 under the manager's mutex. Null while
  // unattached or when the renderer has no lists.
  void* AppendRecord(AvatarRenderer& renderer, u32 type, size_t payloadBytes);
  // Frame memory of the current class-1 tag, for record payloads, and of the class-8 tag, for
  // vertex data; zeroed, null while unattached (or beyond the frame allocator's 1 MB).
  void* FrameBytes(size_t bytes) { return Bytes(false, bytes); }
  void* BulkBytes(size_t bytes) { return Bytes(true, bytes); }

  // The frame's end: skeleton roots to their renderers, the frame built under fresh tags and
  // handed to the engine; the oldest slot's tags are released when release is set.
  void RotateFrame(bool releaseOldest);
  u32 LiveCount() const;
  u32 RecordTag() const { return recordTag_; }
  u32 BulkTag() const { return bulkTag_; }

 private:
  template <typename T>
  struct FrameVector {
    T* data = nullptr;
    u32 size = 0;
    u32 capacity = 0;
  };
  struct FrameList {
    FrameVector<u32> liveIds;
    FrameVector<u32> removedIds;
    FrameVector<u32> newIds;
    FrameVector<u64> heads;
  };

  AvatarRendererManager();
  template <typename T>
  bool Push(FrameVector<T>& v, T value);
  template <typename T>
  bool Reserve(FrameVector<T>& v, u32 size);
  void* Bytes(bool bulk, size_t bytes);
  void* AppendRecordLocked(AvatarRenderer& renderer, i32 list, u32 type, size_t payloadBytes);
  FrameList* NewFrameList();
  FrameRecordLists* NewLists();
  void ReleaseOldestSlot();
  // Called by the engine: they throw nothing back into it.
  static void* AppendRecordCallback(void* renderer) noexcept;
  static void EndOfFrameCallback() noexcept;
  static void SyncCallback() noexcept;

  mutable std::mutex mutex_;
  std::atomic<bool> attached_{false};
  unity::IEngineRenderer* engine_ = nullptr;
  unity::EngineRendererRecord* record_ = nullptr;
  u32 recordTag_ = 0xFFFFFFFFu;  // class 1
  u32 bulkTag_ = 0xFFFFFFFFu;    // class 8
  TrackedVector<u32> slots_[4];  // tags to release, per frame slot
  u32 slotIndex_[4] = {0, 1, 2, 3};  // current, next, after-next, newest
  TrackedVector<AvatarRenderer*> live_;
  FrameList* frameList_ = nullptr;
};

}  // namespace corvane
