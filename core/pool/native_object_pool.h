#pragma once
// Handle pools: every native object the managed side owns lives in the pool of its type and
// is named across the library boundary by a 32-bit handle, index << 16 | version.
#include <deque>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"

namespace corvane {

using NativeHandle = u32;
inline constexpr NativeHandle kInvalidHandle = 0xFFFFFFFFu;
inline constexpr u32 kMaxPoolSlots = 32767;

template <typename T>
class NativeObjectPool {
 public:
  NativeObjectPool() {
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
    u16 index;
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
      objects_[index] = new T();
    } else if (objects_.size() < kMaxPoolSlots) {
      index = static_cast<u16>(objects_.size());
      objects_.push_back(new T());
      versions_.push_back(0);
    } else {
      return kInvalidHandle;
    }
    return (static_cast<u32>(index) << 16) | versions_[index];
  }

  void Release(NativeHandle handle) {
    if (!IsMainThread()) ManagedLog1("Error! Release() can onlybe called in mainthread");
    UpdateScheduler::SyncWithWorkers();
    const u16 index = static_cast<u16>(handle >> 16);
    const u16 size = static_cast<u16>(objects_.size());
    if (index >= size) {
      Log("Error! release id outof bounds-id(id: ", std::to_string(handle));
      return;
    }
    if (!objects_[index]) {
      Log("Error! id have been already released(id: ", std::to_string(index));
      return;
    }
    if (versions_[index] != static_cast<u16>(handle & 0xFFFF)) {
      Log("Error! version not match (id: ", std::to_string(index));
      return;
    }
    delete objects_[index];
    objects_[index] = nullptr;
    // 0xFFFF never names an object, so a slot's version skips it.
    u16 next = static_cast<u16>(versions_[index] + 1);
    versions_[index] = next == 0xFFFF ? 0 : next;
    free_.push_back(index);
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
  void Log(const char* prefix, const std::string& number) const {
    std::string text = prefix + number + "size: " + std::to_string(static_cast<i32>(objects_.size()));
    ManagedLog1(text.c_str());
  }

  std::vector<T*> objects_;
  std::vector<u16> versions_;
  std::deque<u16> free_;
};

}  // namespace corvane
