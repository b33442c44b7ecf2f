#pragma once
// Handle pools: every native object the managed side owns lives in the pool of its type and
// is named across the library boundary by a 32-bit handle, index << 16 | version.
#include <memory>

#include "common/base/types.h"
#include "core/log/log.h"
#include "core/memory/tracked_allocator.h"
#include "core/scheduler/update_scheduler.h"
#include "core/text/format.h"

namespace corvane {

using NativeHandle = u32;
inline constexpr NativeHandle kInvalidHandle = 0xFFFFFFFFu;
inline constexpr u32 kMaxPoolSlots = 32767;

template <typename T>
class NativeObjectPool {
 public:
  NativeObjectPool()
      : objects_(TrackedAllocator<T*>("EASTL vector")),
        versions_(TrackedAllocator<u16>("EASTL vector")),
        free_(TrackedAllocator<u16>("EASTL deque")) {
    objects_.reserve(50);
    versions_.reserve(50);
  }
  ~NativeObjectPool() {
    for (T* o : objects_) delete o;
  }
  NativeObjectPool(const NativeObjectPool&) = delete;
  NativeObjectPool& operator=(const NativeObjectPool&) = delete;

  // Makes a default-constructed object; 0xFFFFFFFF when the pool is full.
  NativeHandle Create() {
    if (!IsMainThread()) ManagedLog1("Error! Create() can onlybe called in mainthread");
    UpdateScheduler::SyncWithWorkers();
    if (free_.empty() && objects_.size() >= kMaxPoolSlots) return kInvalidHandle;
    // Everything that can throw happens before the pool changes.
    std::unique_ptr<T> object(new T());
    u16 index;
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
    } else {
      Grow(objects_);
      Grow(versions_);
      index = static_cast<u16>(objects_.size());
      objects_.push_back(nullptr);
      versions_.push_back(0);
    }
    objects_[index] = object.release();
    return (static_cast<u32>(index) << 16) | versions_[index];
  }

  // Destroys the object the handle names; false (logged) for an out-of-range, released or
  // stale handle, which changes nothing.
  bool Release(NativeHandle handle) {
    if (!IsMainThread()) ManagedLog1("Error! Release() can onlybe called in mainthread");
    UpdateScheduler::SyncWithWorkers();
    const u16 index = static_cast<u16>(handle >> 16);
    const u16 size = static_cast<u16>(objects_.size());
    if (index >= size) {
      Log("Error! release id outof bounds-id(id: ", DecimalU32(handle));
      return false;
    }
    if (!objects_[index]) {
      Log("Error! id have been already released(id: ", DecimalU16(index));
      return false;
    }
    if (versions_[index] != static_cast<u16>(handle & 0xFFFF)) {
      Log("Error! version not match (id: ", DecimalU16(index));
      return false;
    }
    delete objects_[index];
    objects_[index] = nullptr;
    // Decisions: 0xFFFF never names an object, so a slot's version skips it (0xFFFE wraps to 0).
    u16 next = static_cast<u16>(versions_[index] + 1);
    versions_[index] = next == 0xFFFF ? 0 : next;
    free_.push_back(index);
    return true;
  }

  T* Find(NativeHandle handle) const {
    const u16 version = static_cast<u16>(handle & 0xFFFF);
    if (version == 0xFFFF) return nullptr;
    const u32 index = handle >> 16;
    if (index >= objects_.size() || versions_[index] != version) return nullptr;
    return objects_[index];
  }

  i32 CountLive() const {
    i32 n = 0;
    for (T* o : objects_) n += o != nullptr;
    return n;
  }
  size_t SlotCount() const { return objects_.size(); }

  // Visits every live object (index order).
  template <typename F>
  void ForEach(F&& f) const {
    for (T* o : objects_)
      if (o) f(*o);
  }

 private:
  // Room for one more slot, growing geometrically.
  template <typename V>
  static void Grow(V& v) {
    if (v.size() == v.capacity()) v.reserve(v.capacity() ? 2 * v.capacity() : 50);
  }

  void Log(const char* prefix, const LibString& number) const {
    LibString text(prefix, LibStringAllocator());
    text += number;
    text += "size: ";
    text += DecimalI32(static_cast<i32>(objects_.size()));
    ManagedLog1(text.c_str());
  }

  TrackedVector<T*> objects_;
  TrackedVector<u16> versions_;
  TrackedDeque<u16> free_;
};

}  // namespace corvane
