#pragma once
// Handle pools: every native object the managed side owns lives in the pool of its type and
// is named across the library boundary by a 32-bit handle, index << 16 | version.
//
// Threads. Create and Release belong on the main thread; elsewhere they log that and are
// carried out all the same, so every operation is safe from any thread. Create, Release,
// CountLive and ForEach take the pool's mutex (uncontended on the main thread). Find takes no
// lock: slots live in segments that never move once made, and a slot's version is read after
// its object pointer, so a lookup racing a release and a reuse of the slot sees the moved
// version and finds nothing. A pointer Find returned stays valid until its handle is
// released; releasing a handle while another thread still uses its object is the caller's
// race.
//
// Versions. A slot hands out the versions 0 .. 0xFFFE (0xFFFF never names an object) once
// each. The release of version 0xFFFE retires the slot: it is never reused, so a stale handle
// never names a newer object. Each retired slot stands for 65,535 creations and still counts
// towards the 32767-slot limit; only after 32767 x 65,535 (about 2.1 billion) creations in
// one pool has retirement used up every slot and Create answers the failure value.
#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <new>

#include "common/base/types.h"
#include "core/log/log.h"
#include "core/memory/tracked_allocator.h"
#include "core/scheduler/update_scheduler.h"
#include "core/text/format.h"

namespace corvane {

using NativeHandle = u32;
inline constexpr NativeHandle kInvalidHandle = 0xFFFFFFFFu;
inline constexpr u32 kMaxPoolSlots = 32767;
// The last version a slot hands out; its release retires the slot.
inline constexpr u16 kLastSlotVersion = 0xFFFE;

template <typename T>
class NativeObjectPool {
 public:
  NativeObjectPool() : free_(TrackedAllocator<u16>("EASTL deque")) {
    // The first segment is made at once (room for more than 50 objects).
    first_ = NewSegment(0);
    segments_[0].store(first_, std::memory_order_relaxed);
  }
  ~NativeObjectPool() {
    const u32 size = size_.load(std::memory_order_relaxed);
    for (u32 i = 0; i < size; ++i) delete SlotAt(i).object.load(std::memory_order_relaxed);
    for (u32 s = 0; s < kSegmentCount; ++s)
      if (Slot* segment = segments_[s].load(std::memory_order_relaxed)) FreeSegment(segment, s);
  }
  NativeObjectPool(const NativeObjectPool&) = delete;
  NativeObjectPool& operator=(const NativeObjectPool&) = delete;

  // Makes a default-constructed object; 0xFFFFFFFF when the pool is full.
  NativeHandle Create() {
    if (!IsMainThread()) ManagedLog1("Error! Create() can onlybe called in mainthread");
    UpdateScheduler::SyncWithWorkers();
    if (Full()) return kInvalidHandle;
    // Made outside the lock: a constructor may log, and the log may call back into the pool.
    std::unique_ptr<T> object(new T());
    std::lock_guard<std::mutex> lock(mutex_);
    u32 index;
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
      freeCount_.store(static_cast<u32>(free_.size()), std::memory_order_relaxed);
    } else {
      index = size_.load(std::memory_order_relaxed);
      if (index >= kMaxPoolSlots || !EnsureSegment(index)) return kInvalidHandle;
      Slot& fresh = SlotAt(index);
      fresh.version.store(0, std::memory_order_relaxed);
      fresh.object.store(nullptr, std::memory_order_relaxed);
      // Release: the slot is ready before a lookup can reach it.
      size_.store(index + 1, std::memory_order_release);
    }
    Slot& slot = SlotAt(index);
    slot.object.store(object.release(), std::memory_order_release);
    return (index << 16) | slot.version.load(std::memory_order_relaxed);
  }

  // Destroys the object the handle names; false (logged) for an out-of-range, released or
  // stale handle, which changes nothing.
  bool Release(NativeHandle handle) {
    if (!IsMainThread()) ManagedLog1("Error! Release() can onlybe called in mainthread");
    UpdateScheduler::SyncWithWorkers();
    const u16 index = static_cast<u16>(handle >> 16);
    const char* failure = nullptr;
    u32 failureNumber = 0;
    bool wholeHandle = false;
    u32 slots = 0;
    T* doomed = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots = size_.load(std::memory_order_relaxed);
      if (index >= static_cast<u16>(slots)) {
        failure = "Error! release id outof bounds-id(id: ";
        failureNumber = handle;
        wholeHandle = true;
      } else {
        Slot& slot = SlotAt(index);
        T* object = slot.object.load(std::memory_order_relaxed);
        const u16 version = slot.version.load(std::memory_order_relaxed);
        if (!object) {
          failure = "Error! id have been already released(id: ";
          failureNumber = index;
        } else if (version != static_cast<u16>(handle & 0xFFFF)) {
          failure = "Error! version not match (id: ";
          failureNumber = index;
        } else {
          if (version == kLastSlotVersion) {
            // Every version was handed out once: the slot keeps its last one and is not reused.
            retired_.fetch_add(1, std::memory_order_relaxed);
          } else {
            // The only step that can throw comes before the pool changes.
            free_.push_back(index);
            freeCount_.store(static_cast<u32>(free_.size()), std::memory_order_relaxed);
            slot.version.store(static_cast<u16>(version + 1), std::memory_order_release);
          }
          slot.object.store(nullptr, std::memory_order_release);
          doomed = object;
        }
      }
    }
    if (failure) {
      // Logged outside the lock: the log's callback may call back into the pool.
      Log(failure, wholeHandle ? DecimalU32(failureNumber) : DecimalU16(static_cast<u16>(failureNumber)), slots);
      return false;
    }
    // Destroyed outside the lock, for the same reason.
    delete doomed;
    return true;
  }

  T* Find(NativeHandle handle) const {
    const u16 version = static_cast<u16>(handle & 0xFFFF);
    if (version == 0xFFFF) return nullptr;
    const u32 index = handle >> 16;
    if (index >= size_.load(std::memory_order_acquire)) return nullptr;
    const Slot& slot = SlotAt(index);
    // Pointer first: an object stored by a later reuse of the slot comes with its moved
    // version, so a stale handle cannot find it.
    T* object = slot.object.load(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_acquire) != version) return nullptr;
    return object;
  }

  i32 CountLive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    i32 n = 0;
    const u32 size = size_.load(std::memory_order_relaxed);
    for (u32 i = 0; i < size; ++i) n += SlotAt(i).object.load(std::memory_order_relaxed) != nullptr;
    return n;
  }
  size_t SlotCount() const { return size_.load(std::memory_order_acquire); }
  // Slots that handed out every version and are never reused.
  u32 RetiredSlotCount() const { return retired_.load(std::memory_order_relaxed); }

  // Visits every live object (index order) with the pool locked: f must not create or
  // release objects of this pool.
  template <typename F>
  void ForEach(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const u32 size = size_.load(std::memory_order_relaxed);
    for (u32 i = 0; i < size; ++i)
      if (T* o = SlotAt(i).object.load(std::memory_order_relaxed)) f(*o);
  }

 private:
  struct Slot {
    std::atomic<T*> object{nullptr};  // null while free or retired
    std::atomic<u16> version{0};
  };

  // Segment s holds kFirstSegmentSlots << s slots; ten segments cover the slot limit.
  static constexpr u32 kFirstSegmentSlots = 64;
  static constexpr u32 kSegmentCount = 10;
  static_assert((kFirstSegmentSlots << kSegmentCount) - kFirstSegmentSlots >= kMaxPoolSlots);

  static u32 SegmentOf(u32 index) { return static_cast<u32>(std::bit_width(index + kFirstSegmentSlots)) - 7; }
  static u32 SegmentSlots(u32 segment) { return kFirstSegmentSlots << segment; }

  Slot& SlotAt(u32 index) const {
    if (index < kFirstSegmentSlots) return first_[index];
    const u32 j = index + kFirstSegmentSlots;
    const u32 s = static_cast<u32>(std::bit_width(j)) - 7;
    return segments_[s].load(std::memory_order_acquire)[j - (kFirstSegmentSlots << s)];
  }

  static Slot* NewSegment(u32 segment) {
    const size_t count = SegmentSlots(segment);
    void* memory = TrackedAlloc(count * sizeof(Slot), kCategoryMisc);
    if (!memory) throw std::bad_alloc();
    Slot* slots = static_cast<Slot*>(memory);
    for (size_t i = 0; i < count; ++i) new (&slots[i]) Slot();
    return slots;
  }
  static void FreeSegment(Slot* slots, u32 segment) {
    const size_t count = SegmentSlots(segment);
    for (size_t i = 0; i < count; ++i) slots[i].~Slot();
    TrackedFree(slots, count * sizeof(Slot));
  }

  // Lock held: the segment of a new slot exists. False when memory ran out.
  bool EnsureSegment(u32 index) {
    const u32 s = SegmentOf(index);
    if (segments_[s].load(std::memory_order_relaxed)) return true;
    try {
      segments_[s].store(NewSegment(s), std::memory_order_release);
    } catch (...) {
      return false;
    }
    return true;
  }

  // A quick answer before an object is made; Create checks again under the lock.
  bool Full() const {
    return freeCount_.load(std::memory_order_relaxed) == 0 && size_.load(std::memory_order_relaxed) >= kMaxPoolSlots;
  }

  static void Log(const char* prefix, const LibString& number, u32 slots) {
    LibString text(prefix, LibStringAllocator());
    text += number;
    text += "size: ";
    text += DecimalI32(static_cast<i32>(slots));
    ManagedLog1(text.c_str());
  }

  mutable std::mutex mutex_;  // free_, slot changes and size_ changes
  std::atomic<Slot*> segments_[kSegmentCount] = {};
  Slot* first_ = nullptr;  // segments_[0], fixed from construction on
  std::atomic<u32> size_{0};
  std::atomic<u32> retired_{0};
  std::atomic<u32> freeCount_{0};  // mirrors free_.size() for the check without the lock
  TrackedDeque<u16> free_;
};

}  // namespace corvane
