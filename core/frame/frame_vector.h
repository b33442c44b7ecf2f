#pragma once
// Growable arrays, ordered sets and ordered maps on tagged frame memory. They never free:
// the old storage of a grown array and everything else dies with the tag's frame. Element
// types must be trivially copyable. The allocation handle and the calling thread's slot are
// passed to each growing call, so an array costs 16 bytes.
#include <cstring>
#include <type_traits>

#include "core/frame/tagged_frame_allocator.h"

namespace corvane {

template <typename T>
class FrameVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  u32 size() const { return size_; }
  u32 capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](u32 i) { return data_[i]; }
  const T& operator[](u32 i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  void clear() { size_ = 0; }

  // Takes empty storage for capacity elements that the caller allocated with the owner.
  void Adopt(T* storage, u32 capacity) {
    data_ = storage;
    size_ = 0;
    capacity_ = capacity;
  }

  // Forgets the storage (after the tag it lived in was reset).
  void Drop() {
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  bool Reserve(const FrameAllocHandle& h, i32 slot, u32 n) {
    if (n <= capacity_) return true;
    T* fresh = static_cast<T*>(TaggedFrameAllocator::Allocate(h.tag, sizeof(T) * n, h.alignment < alignof(T) ? alignof(T) : h.alignment, slot));
    if (!fresh) return false;
    if (size_) std::memcpy(fresh, data_, sizeof(T) * size_);
    data_ = fresh;
    capacity_ = n;
    return true;
  }

  // Doubles when full, starting from 1.
  bool PushBack(const FrameAllocHandle& h, i32 slot, const T& v) {
    if (size_ == capacity_ && !Reserve(h, slot, capacity_ ? capacity_ * 2 : 1)) return false;
    data_[size_++] = v;
    return true;
  }

  bool Resize(const FrameAllocHandle& h, i32 slot, u32 n, const T& fill) {
    if (!Reserve(h, slot, n)) return false;
    for (u32 i = size_; i < n; ++i) data_[i] = fill;
    size_ = n;
    return true;
  }

  bool InsertAt(const FrameAllocHandle& h, i32 slot, u32 at, const T& v) {
    if (size_ == capacity_ && !Reserve(h, slot, capacity_ ? capacity_ * 2 : 1)) return false;
    if (at < size_) std::memmove(data_ + at + 1, data_ + at, sizeof(T) * (size_ - at));
    data_[at] = v;
    ++size_;
    return true;
  }

  void EraseAt(u32 at) {
    std::memmove(data_ + at, data_ + at + 1, sizeof(T) * (size_ - at - 1));
    --size_;
  }

 private:
  T* data_ = nullptr;
  u32 size_ = 0;
  u32 capacity_ = 0;
};

// First index whose key is not below key, in an array sorted by key.
template <typename T, typename K, typename KeyOf>
u32 FrameLowerBound(const FrameVector<T>& v, const K& key, KeyOf keyOf) {
  u32 lo = 0, hi = v.size();
  // Arrays are mostly filled in increasing order: test the end first.
  if (hi && keyOf(v[hi - 1]) < key) return hi;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (keyOf(v[mid]) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Ordered set of ids: increasing, no duplicates. False only when memory ran out.
template <typename T>
bool FrameSetInsert(FrameVector<T>& set, const FrameAllocHandle& h, i32 slot, T value) {
  u32 at = FrameLowerBound(set, value, [](const T& x) { return x; });
  if (at < set.size() && set[at] == value) return true;
  return set.InsertAt(h, slot, at, value);
}

// Ordered map on frame memory, keyed by K (compared with <).
template <typename K, typename V>
class FrameMap {
 public:
  struct Entry {
    K key;
    V value;
  };

  explicit FrameMap(FrameAllocHandle h = {}) : handle_(h) {}
  void SetHandle(FrameAllocHandle h) { handle_ = h; }

  V* Find(const K& key) {
    u32 at = FrameLowerBound(entries_, key, [](const Entry& e) { return e.key; });
    return (at < entries_.size() && !(key < entries_[at].key)) ? &entries_[at].value : nullptr;
  }
  // Inserts or keeps the existing value; the value slot, or null when memory ran out.
  V* Insert(const K& key, const V& value, i32 slot) {
    u32 at = FrameLowerBound(entries_, key, [](const Entry& e) { return e.key; });
    if (at < entries_.size() && !(key < entries_[at].key)) return &entries_[at].value;
    if (!entries_.InsertAt(handle_, slot, at, Entry{key, value})) return nullptr;
    return &entries_[at].value;
  }
  u32 size() const { return entries_.size(); }
  Entry* begin() { return entries_.begin(); }
  Entry* end() { return entries_.end(); }
  const Entry* begin() const { return entries_.begin(); }
  const Entry* end() const { return entries_.end(); }

 private:
  FrameAllocHandle handle_;
  FrameVector<Entry> entries_;
};

}  // namespace corvane
