#pragma once
// The scheduler's queue of job groups: 256 slots indexed by counter AND 255, a head taken by
// compare-and-swap and a tail advanced by pushers that the caller serialises. The queue is
// non-empty while (i32)(tail - head) > 0, which stays right when the counters wrap past 2^31
// and 2^32 (comparing the raw counters as signed numbers stops the queue after 2^31 groups).
// There is no full check: the scheduler keeps at most two groups waiting.
#include <atomic>

#include "common/base/types.h"

namespace corvane {

template <typename T>
class GroupQueue {
 public:
  static constexpr u32 kSlots = 256;

  bool NonEmpty() const {
    return static_cast<i32>(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire)) > 0;
  }

  // Pushers are serialised by the caller.
  void Push(T value) {
    const u32 t = tail_.load(std::memory_order_relaxed);
    slots_[t & (kSlots - 1)].store(value, std::memory_order_relaxed);
    tail_.store(t + 1, std::memory_order_release);  // publishes the slot
  }

  // Takes the head entry; false when empty or another taker won the race.
  bool Take(T* out) {
    u32 h = head_.load(std::memory_order_acquire);
    const u32 t = tail_.load(std::memory_order_acquire);
    if (static_cast<i32>(t - h) <= 0) return false;
    T value = slots_[h & (kSlots - 1)].load(std::memory_order_relaxed);
    if (!head_.compare_exchange_strong(h, h + 1, std::memory_order_acq_rel)) return false;
    *out = value;
    return true;
  }

  // Only while nothing else touches the queue.
  void SetCountersForTesting(u32 value) {
    head_.store(value, std::memory_order_relaxed);
    tail_.store(value, std::memory_order_relaxed);
  }
  u32 Head() const { return head_.load(std::memory_order_relaxed); }
  u32 Tail() const { return tail_.load(std::memory_order_relaxed); }

 private:
  std::atomic<u32> head_{0};
  std::atomic<u32> tail_{0};
  std::atomic<T> slots_[kSlots] = {};
};

}  // namespace corvane
