#pragma once
// Jobs, job groups and their handles. A group's job table and first jobs live behind its own
// node; every other node and container of the group lives in the group's tagged frame memory.
// All of them die with the group's release (one reset of its tag).
#include <atomic>
#include <new>

#include "common/base/types.h"
#include "core/frame/frame_vector.h"

namespace corvane {

// A job's entry: called as function(argument, thread slot); the result is ignored.
using JobFunction = void (*)(void* argument, i32 slot);

struct JobGroupHandle {
  i32 id = -1;
  u32 generation = 0;
  bool IsNone() const { return id < 0; }
  friend bool operator==(const JobGroupHandle&, const JobGroupHandle&) = default;
};
inline constexpr JobGroupHandle kNoJobGroup{-1, 0};

enum JobState : u32 { kJobCreated = 1, kJobRunning = 3, kJobDone = 4 };
enum GroupState : u32 { kGroupFree = 0, kGroupBuilding = 1, kGroupStarted = 3, kGroupFinished = 4 };

struct Job {
  // Room for the first edges of each set is allocated behind the node, so a job of a chain or
  // a small tree needs one allocation, not three. More edges grow the sets as usual.
  static constexpr u32 kInlineEdges = 2;
  static constexpr size_t kTailBytes = 2 * kInlineEdges * sizeof(i32);

  Job() = default;
  Job(FrameAllocHandle, void* tail) {
    prerequisites.Adopt(static_cast<i32*>(tail), kInlineEdges);
    dependants.Adopt(static_cast<i32*>(tail) + kInlineEdges, kInlineEdges);
  }

  std::atomic<Job*> next{nullptr};  // chains of the ready-job stack and of ready lists
  i32 weight = 0;                   // computed by the build
  i32 cost = 0;                     // set by the creator
  std::atomic<u32> state{kJobCreated};
  JobFunction function = nullptr;
  void* argument = nullptr;
  std::atomic<i32> pending{0};  // unfinished prerequisites; claimed by 0 -> -1
  i32 id = -1;
  u32 groupId = 0xFFFFFFFFu;
  u32 groupGeneration = 0;
  FrameVector<i32> prerequisites;  // increasing ids
  FrameVector<i32> dependants;     // increasing ids
  // Finished jobs whose count comes off the group's remaining with this job's (owned by the
  // thread that claimed this job).
  i32 carriedFinishes = 0;
  // Whether the scheduler counted this job among its pending jobs when it went onto the ready
  // stack (set by whoever pushes it, read by whoever runs it).
  bool countedPending = true;
};

// Nodes by id with a ring of free ids; nodes come from the frame memory of one tag, each with
// T::kTailBytes of its own behind it.
template <typename T>
class IdPool {
 public:
  explicit IdPool(FrameAllocHandle h) : handle_(h) {}

  // Storage for 128 nodes; false when memory ran out. The ring of 128 free ids is made by the
  // first release (a group's jobs are never released one by one, so theirs never is).
  bool Init(i32 slot) { return nodes_.Reserve(handle_, slot, kInitialNodes); }
  // Init with node storage for kInitialNodes allocated by the caller, and spareCount nodes of
  // kNodeStride bytes each at spare (may be none) for the first takes.
  void InitWith(T** nodeStorage, u8* spare = nullptr, u32 spareCount = 0) {
    nodes_.Adopt(nodeStorage, kInitialNodes);
    spare_ = spare;
    spareCount_ = spare ? spareCount : 0;
  }
  static constexpr u32 kInitialNodes = 128;
  static constexpr i32 kNoSlotForTake = -1;

  // Take when it needs no memory (a freed id, or a spare node and room in the table); null
  // otherwise, changing nothing. Callers try it before they look up their slot.
  T* TakeWithoutAllocation(i32* id) {
    if (last_ >= 0 || head_ != tail_ || (spareCount_ != 0 && nodes_.size() < nodes_.capacity())) return Take(kNoSlotForTake, id);
    return nullptr;
  }

  // An id with its node: a freed one first (the one freed last, whose node is likely still in
  // the cache, then the ring's oldest), else a new node. (-1, null) when memory ran out.
  T* Take(i32 slot, i32* id) {
    if (last_ >= 0) {
      *id = last_;
      last_ = -1;
      return nodes_[static_cast<u32>(*id)];
    }
    if (head_ != tail_) {
      *id = static_cast<i32>(ring_[head_]);
      head_ = (head_ + 1) & mask_;
      return nodes_[static_cast<u32>(*id)];
    }
    // New nodes come in batches (4, 8, then 16 at a time), so most takes allocate nothing.
    if (spareCount_ == 0) {
      const u32 batch = nodes_.size() < 4 ? 4 : nodes_.size() < 16 ? 8 : kMaxBatch;
      spare_ = static_cast<u8*>(TaggedFrameAllocator::Allocate(handle_.tag, batch * kNodeStride, kNodeAlignment, slot));
      if (spare_) spareCount_ = batch;
    }
    if (spareCount_ == 0 || !nodes_.PushBack(handle_, slot, nullptr)) {
      *id = -1;
      return nullptr;
    }
    void* memory = spare_;
    spare_ += kNodeStride;
    --spareCount_;
    T* node = new (memory) T(handle_, static_cast<u8*>(memory) + sizeof(T));
    nodes_[nodes_.size() - 1] = node;
    *id = static_cast<i32>(nodes_.size() - 1);
    return node;
  }

  // Frees an id: it is kept aside for the next take, and the one kept before goes to the ring;
  // a full ring (capacity - 1 ids) doubles first.
  bool Release(i32 slot, u32 id) {
    if (last_ < 0) {
      last_ = static_cast<i32>(id);
      return true;
    }
    if (!PushRing(slot, static_cast<u32>(last_))) return false;
    last_ = static_cast<i32>(id);
    return true;
  }

  u32 Count() const { return nodes_.size(); }
  static constexpr u32 kNodeAlignment = alignof(T) > 16 ? alignof(T) : 16;
  static constexpr size_t kNodeStride = (sizeof(T) + T::kTailBytes + kNodeAlignment - 1) & ~size_t{kNodeAlignment - 1};
  static constexpr u32 kMaxBatch = 16;
  T* Node(u32 id) const { return nodes_[id]; }
  u32 FreeCount() const { return ((tail_ - head_) & mask_) + (last_ >= 0 ? 1u : 0u); }
  u32 RingCapacity() const { return mask_ + 1; }

 private:
  bool PushRing(i32 slot, u32 id) {
    if (ring_.empty() && !ring_.Resize(handle_, slot, mask_ + 1, 0u)) return false;
    if (((tail_ + 1) & mask_) == head_) {
      const u32 capacity = mask_ + 1;
      FrameVector<u32> grown;
      if (!grown.Reserve(handle_, slot, capacity * 2)) return false;
      u32 n = 0;
      for (u32 i = head_; i != tail_; i = (i + 1) & mask_) grown.PushBack(handle_, slot, ring_[i]);
      n = grown.size();
      grown.Resize(handle_, slot, capacity * 2, 0u);
      ring_ = grown;
      head_ = 0;
      tail_ = n;
      mask_ = capacity * 2 - 1;
    }
    ring_[tail_] = id;
    tail_ = (tail_ + 1) & mask_;
    return true;
  }

  FrameVector<T*> nodes_;
  i32 last_ = -1;  // the id freed last, not in the ring
  u32 head_ = 0;
  u32 tail_ = 0;
  u32 mask_ = 127;
  FrameVector<u32> ring_;
  FrameAllocHandle handle_;
  u8* spare_ = nullptr;  // nodes allocated but not handed out yet
  u32 spareCount_ = 0;
};

struct JobGroup {
  // Behind each group node: room for its job table, the table's first node storage and its
  // first job nodes, so that a small group's jobs take no frame memory of their own.
  static constexpr size_t kTableBytes = (sizeof(IdPool<Job>) + 15) & ~size_t{15};
  static constexpr size_t kPointerBytes = (IdPool<Job>::kInitialNodes * sizeof(Job*) + IdPool<Job>::kNodeAlignment - 1) &
                                          ~size_t{IdPool<Job>::kNodeAlignment - 1};
  static constexpr u32 kTailJobs = 4;
  static constexpr size_t kTailBytes =
      IdPool<Job>::kNodeAlignment + kTableBytes + kPointerBytes + kTailJobs * IdPool<Job>::kNodeStride;
  JobGroup(FrameAllocHandle, void* tail) : tail(static_cast<u8*>(tail)) {}

  u8* tail;  // kTailBytes behind the node

  std::atomic<i32> remaining{0};  // jobs not yet finished; claimed by 0 -> -1
  i32 totalCost = 0;
  std::atomic<u32> state{kGroupFree};
  u32 id = 0;
  std::atomic<u32> generation{0};
  FrameVector<i32> members;
  FrameVector<u32> readyList;
  IdPool<Job>* jobs = nullptr;
  FrameVector<i32> weightMemo;  // by job id: the ordered map of weights
  FrameAllocHandle alloc;       // the group's own tag (block-size class 1)
  i32 jobCount = 0;             // jobs the build counted into remaining
  // The ready list as a chain, heaviest first.
  Job* readyFirst = nullptr;
  Job* readyLast = nullptr;
  u32 readyCount = 0;
  bool memoryRewound = false;  // freed by its release, untouched since
  // Its one job was run from the main thread's own slot: no job of it was ever on the shared
  // stack, so no popper can be reading its nodes.
  bool ranOffStack = false;
  // Member and ready list of a one-job group, which needs no memory for them.
  i32 singleMember = -1;
  u32 singleReady = 0;
};

}  // namespace corvane
