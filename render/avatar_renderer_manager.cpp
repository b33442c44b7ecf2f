/*
 * Collects the records of all registered renderers in tagged frame memory and hands them to the
 * engine once a frame. Attach creates a record tag and a bulk tag and installs the callbacks;
 * AppendRecord then links records into a list per worker slot. RotateFrame closes the frame: it
 * opens new tags, adds transform records, passes the lists to the engine and parks the old tags in
 * four slots, which ReleaseOldestSlot empties in turn. The mutex guards the live list, the tags
 * and list 3, while workers use lists 0 to 2 without it, so they must be idle during a rotation.
 */
#include "render/avatar_renderer_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/base/teardown.h"
#include "core/frame/tagged_frame_allocator.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "core/thread/singleton_mutexes.h"
#include "render/avatar_renderer.h"

namespace corvane {

namespace {
std::atomic<AvatarRendererManager*> gManager{nullptr};

// The pointer is cleared before the delete, so Instance already returns null while the destructor
// runs, and renderers released later skip Unregister.
void Destroy() { delete gManager.exchange(nullptr, std::memory_order_acq_rel); }

// The list of a thread: engine workers own lists 0..2; the main thread and threads without a
// slot share list 3 under the manager's mutex.
i32 ListOfThread() {
  const i32 w = GetWorkerIndex();
  // Worker 2 gets list 2; an index of -1 or 5 gets list 3.
  return w >= 0 && w < 3 ? w : 3;
}
}  // namespace

AvatarRendererManager& AvatarRendererManager::Get() {
  AvatarRendererManager* m = gManager.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kAvatarRendererManager));
    // Checked again because another thread may have created the manager while this one waited. The
    // mutex already orders the two, so a relaxed load is enough.
    m = gManager.load(std::memory_order_relaxed);
    if (!m) {
      m = new AvatarRendererManager;
      base::AtTeardown(&Destroy);
      gManager.store(m, std::memory_order_release);
    }
  }
  return *m;
}

AvatarRendererManager* AvatarRendererManager::Instance() { return gManager.load(std::memory_order_acquire); }

AvatarRendererManager::AvatarRendererManager()
    : slots_{TrackedVector<u32>(TrackedAllocator<u32>("EASTL vector")), TrackedVector<u32>(TrackedAllocator<u32>("EASTL vector")),
             TrackedVector<u32>(TrackedAllocator<u32>("EASTL vector")), TrackedVector<u32>(TrackedAllocator<u32>("EASTL vector"))},
      live_(TrackedAllocator<AvatarRenderer*>("EASTL vector")) {}

AvatarRendererManager::~AvatarRendererManager() {
  // Renderers still alive lose their frame memory with the tags.
  for (AvatarRenderer* r : live_) r->SetLists(nullptr);
  auto release = [](u32 tag) {
    if (tag != kNoFrameTag && TaggedFrameAllocator::TagExists(tag)) TaggedFrameAllocator::ReleaseTag(tag);
  };
  for (TrackedVector<u32>& slot : slots_)
    for (u32 tag : slot) release(tag);
  release(recordTag_);
  release(bulkTag_);
}

// The tags stay alive until the destructor or a later rotation, so a new Attach can go on using
// them.
void AvatarRendererManager::Detach() {
  if (!attached_.load(std::memory_order_acquire) || !record_) return;
  // The engine must not call into an unloaded library; callbacks others installed stay.
  if (record_->appendRecord == &AppendRecordCallback) record_->appendRecord = nullptr;
  if (record_->endOfFrame == &EndOfFrameCallback) record_->endOfFrame = nullptr;
  if (record_->sync == &SyncCallback) record_->sync = nullptr;
  record_ = nullptr;
  engine_ = nullptr;
  attached_.store(false, std::memory_order_release);
}

bool AvatarRendererManager::Attach(unity::IEngineRenderer* engineRenderer) {
  if (attached_.load(std::memory_order_acquire)) return true;
  if (!engineRenderer || !engineRenderer->GetRendererRecord) {
    ManagedLog1("Error! AvatarRendererManager: engine renderer interface missing");
    return false;
  }
  unity::EngineRendererRecord* record = engineRenderer->GetRendererRecord();
  if (!record) {
    ManagedLog1("Error! AvatarRendererManager: engine renderer record missing");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  engine_ = engineRenderer;
  record_ = record;
  for (u32 i = 0; i < 4; ++i) slotIndex_[i] = i;
  // A tag left from before a Detach is reused.
  if (recordTag_ == kNoFrameTag) recordTag_ = TaggedFrameAllocator::CreateTag(1);
  if (bulkTag_ == kNoFrameTag) bulkTag_ = TaggedFrameAllocator::CreateTag(8);
  frameList_ = NewFrameList();
  // Renderers made before the hook-up get their lists now.
  for (AvatarRenderer* r : live_) r->SetLists(NewLists());
  record->appendRecord = &AppendRecordCallback;
  record->endOfFrame = &EndOfFrameCallback;
  record->sync = &SyncCallback;
  // Comes last: a thread that reads true here also sees the tags, the frame list and the
  // renderers' lists. Until then the callbacks installed above find the manager unattached and
  // hand over nothing.
  attached_.store(true, std::memory_order_release);
  return true;
}

// Makes room for size elements: a capacity of 4 asked for 5 becomes 8. The old array is not freed
// by itself but goes with its tag. On failure the vector stays as it was, with its old capacity.
template <typename T>
bool AvatarRendererManager::Reserve(FrameVector<T>& v, u32 size) {
  if (size <= v.capacity) return true;
  // Twice the size (1 when empty), or the needed size if larger, in new frame memory.
  const u32 capacity = std::max(size, v.capacity ? v.capacity * 2 : 1u);
  T* data = static_cast<T*>(TaggedFrameAllocator::Allocate(recordTag_, sizeof(T) * capacity, 16, 3));
  if (!data) return false;
  if (v.size) std::memcpy(data, v.data, sizeof(T) * v.size);
  v.data = data;
  v.capacity = capacity;
  return true;
}

template <typename T>
bool AvatarRendererManager::Push(FrameVector<T>& v, T value) {
  if (!frameList_ || !Reserve(v, v.size + 1)) return false;
  v.data[v.size++] = value;
  return true;
}

AvatarRendererManager::FrameList* AvatarRendererManager::NewFrameList() {
  void* p = TaggedFrameAllocator::Allocate(recordTag_, sizeof(FrameList), 16, 3);
  // The destructor is never run; the memory is given back with the tag.
  return p ? new (p) FrameList : nullptr;
}

FrameRecordLists* AvatarRendererManager::NewLists() {
  auto* lists = static_cast<FrameRecordLists*>(TaggedFrameAllocator::Allocate(recordTag_, sizeof(FrameRecordLists), 16, 3));
  // Eight 8-byte pointers in one block: the first four are the heads, the last four the tails. All
  // start null, meaning empty lists.
  auto* ends = static_cast<FrameRecord**>(TaggedFrameAllocator::Allocate(recordTag_, 64, 16, 3));
  if (!lists || !ends) return nullptr;
  std::memset(ends, 0, 64);
  *lists = {4, 0, ends, ends + 4};
  return lists;
}

void AvatarRendererManager::Register(AvatarRenderer* renderer) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_.push_back(renderer);
  // Before the hook-up the renderer only joins live_, and Attach gives it its lists.
  if (!attached_.load(std::memory_order_relaxed)) return;
  Push(frameList_->newIds, renderer->EngineId());
  renderer->SetLists(NewLists());
}

void AvatarRendererManager::Unregister(AvatarRenderer* renderer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto end = std::remove(live_.begin(), live_.end(), renderer);
  // Has to be read before the erase, which invalidates end.
  const bool wasLive = end != live_.end();
  live_.erase(end, live_.end());
  if (wasLive && attached_.load(std::memory_order_relaxed)) Push(frameList_->removedIds, renderer->EngineId());
  renderer->SetLists(nullptr);
}

u32 AvatarRendererManager::LiveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<u32>(live_.size());
}

void* AvatarRendererManager::Bytes(bool bulk, size_t bytes) {
  if (!attached_.load(std::memory_order_acquire)) return nullptr;
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (ListOfThread() == 3) lock.lock();
  // The tag is read under the lock for threads that share list 3; engine workers run only
  // while no frame rotates.
  void* p = TaggedFrameAllocator::Allocate(bulk ? bulkTag_ : recordTag_, bytes, 16, GetWorkerIndex());
  if (p) std::memset(p, 0, bytes);
  return p;
}

// Only list 3 has several writers and needs the mutex; each of the other lists is written by its
// own worker. RotateFrame already holds the mutex, so it calls AppendRecordLocked directly, as
// locking twice would deadlock.
void* AvatarRendererManager::AppendRecord(AvatarRenderer& renderer, u32 type, size_t payloadBytes) {
  if (!attached_.load(std::memory_order_acquire)) return nullptr;
  const i32 list = ListOfThread();
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (list == 3) lock.lock();
  return AppendRecordLocked(renderer, list, type, payloadBytes);
}

void* AvatarRendererManager::AppendRecordLocked(AvatarRenderer& renderer, i32 list, u32 type, size_t payloadBytes) {
  FrameRecordLists* lists = renderer.Lists();
  if (!lists) return nullptr;
  const i32 worker = GetWorkerIndex();
  auto* record = static_cast<FrameRecord*>(TaggedFrameAllocator::Allocate(recordTag_, sizeof(FrameRecord), 16, worker));
  void* payload = payloadBytes ? TaggedFrameAllocator::Allocate(recordTag_, payloadBytes, 16, worker) : nullptr;
  // Both allocations are checked before anything is linked, so a failure leaves the list
  // unchanged.
  if (!record || (payloadBytes && !payload)) return nullptr;
  if (payload) std::memset(payload, 0, payloadBytes);
  *record = {nullptr, type, 0, payload};
  // A reference, so that the assignment below moves the stored tail. A null tail means an empty
  // list, whose head must be set as well.
  FrameRecord*& tail = lists->tails[list];
  if (tail)
    tail->next = record;
  else
    lists->heads[list] = record;
  tail = record;
  return payloadBytes ? payload : record;
}

// Closes the frame for all live renderers. With releaseOldest false the old tags are still parked
// but no slot is released or shifted, so the tags of several rotations can share the newest slot.
void AvatarRendererManager::RotateFrame(bool releaseOldest) {
  if (!attached_.load(std::memory_order_acquire)) return;
  // Called before the lock, since work it runs or waits for may need the same mutex.
  if (UpdateScheduler* s = UpdateScheduler::Existing()) s->SyncSkeletonRootTransforms();
  std::lock_guard<std::mutex> lock(mutex_);
  const u32 oldRecord = recordTag_;
  const u32 oldBulk = bulkTag_;
  const u32 newRecord = TaggedFrameAllocator::CreateTag(1);
  const u32 newBulk = TaggedFrameAllocator::CreateTag(8);
  // Both tags are obtained before any state changes. On failure the current frame simply stays
  // open, and its records go out with the next rotation that succeeds.
  if (newRecord == kNoFrameTag || newBulk == kNoFrameTag) {
    ManagedLog1("Error! AvatarRendererManager: no frame tag left; frame not handed over");
    if (newRecord != kNoFrameTag) TaggedFrameAllocator::ReleaseTag(newRecord);
    if (newBulk != kNoFrameTag) TaggedFrameAllocator::ReleaseTag(newBulk);
    return;
  }
  // The frame is built under the new class-1 tag; the records it hands over stay in the old.
  recordTag_ = newRecord;
  FrameList& list = *frameList_;
  const u32 n = static_cast<u32>(live_.size());
  // These arrays come from the new tag. If a Reserve fails, the capacity checks in the loop leave
  // entries out instead of writing past the end.
  Reserve(list.liveIds, n);
  Reserve(list.heads, n);
  list.liveIds.size = 0;
  list.heads.size = 0;
  for (AvatarRenderer* r : live_) {
    // Renderers whose block was not touched this frame get no transform record.
    if (r->TransformSavedThisFrame() && r->Lists()) {
      r->PrepareFrameBlock();
      // The transform record joins list 3, in the old frame's memory.
      recordTag_ = oldRecord;
      if (void* payload = AppendRecordLocked(*r, 3, kRendererRecordTransform, sizeof(RendererTransformBlock)))
        std::memcpy(payload, &r->block, sizeof(RendererTransformBlock));
      // Switched back so that the new lists below are allocated in the next frame's memory.
      recordTag_ = newRecord;
    }
    if (list.liveIds.size < list.liveIds.capacity) list.liveIds.data[list.liveIds.size++] = r->EngineId();
    if (list.heads.size < list.heads.capacity)
      list.heads.data[list.heads.size++] = static_cast<u64>(reinterpret_cast<uintptr_t>(r->Lists()));
    // Only now, after the old lists' address has been stored for the engine; later records go to
    // the new frame. BeginFrame then drops the vertex pointers into the old bulk memory.
    r->SetLists(NewLists());
    r->BeginFrame();
  }
  auto* handed = static_cast<EngineFrameList*>(TaggedFrameAllocator::Allocate(newRecord, sizeof(EngineFrameList), 16, 3));
  if (handed) {
    *handed = {list.newIds.size, 0, list.newIds.data, list.removedIds.size, 0, list.removedIds.data,
               list.liveIds.size, 0, list.liveIds.data, list.heads.data};
    if (engine_ && engine_->ReceiveFrameList) engine_->ReceiveFrameList(handed);
  }
  // The previous tags live on in the newest slot; the frame list of the next frame is fresh.
  slots_[slotIndex_[3]].push_back(oldRecord);
  slots_[slotIndex_[3]].push_back(oldBulk);
  bulkTag_ = newBulk;
  // Needs recordTag_ to be the new tag already, or the list would vanish with the old frame.
  frameList_ = NewFrameList();
  if (releaseOldest) ReleaseOldestSlot();
}

void AvatarRendererManager::ReleaseOldestSlot() {
  TrackedVector<u32>& current = slots_[slotIndex_[0]];
  for (u32 tag : current) TaggedFrameAllocator::ReleaseTag(tag);
  current.clear();
  // current <- next <- after-next <- newest <- old current: tags live four frames.
  const u32 old = slotIndex_[0];
  // The order 0, 1, 2, 3 becomes 1, 2, 3, 0. Tags parked in slot 3 at the end of frame 1 are thus
  // released at the end of frame 4, and the slot just emptied takes the next frame's tags.
  slotIndex_[0] = slotIndex_[1];
  slotIndex_[1] = slotIndex_[2];
  slotIndex_[2] = slotIndex_[3];
  slotIndex_[3] = old;
}

void* AvatarRendererManager::AppendRecordCallback(void* renderer) noexcept {
  try {
    AvatarRendererManager* m = Instance();
    if (!renderer || !m) return nullptr;
    // A payload size of 0 makes this return the bare type-0 record, whose payload pointer is null.
    return m->AppendRecord(*static_cast<AvatarRenderer*>(renderer), 0, 0);
  } catch (...) {
    return nullptr;
  }
}

// Exceptions are caught because one leaving a noexcept function would end the process. The
// deferred update starts only after the rotation, so its records land in the new frame and its
// workers do not run while the tags change.
void AvatarRendererManager::EndOfFrameCallback() noexcept {
  try {
    if (AvatarRendererManager* m = Instance()) m->RotateFrame(true);
    if (UpdateScheduler* s = UpdateScheduler::Existing())
      if (s->FrameUpdateDeferred()) s->KickDeferredFrameUpdate();
  } catch (...) {
  }
}

void AvatarRendererManager::SyncCallback() noexcept {
  try {
    // Workers append without the mutex, so they must have finished before the frame is rotated.
    UpdateScheduler::SyncWithWorkers();
    if (AvatarRendererManager* m = Instance()) m->RotateFrame(false);
  } catch (...) {
  }
}

}  // namespace corvane
