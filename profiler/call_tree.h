#pragma once
// The call tree: one record per call path, keyed by function id under its parent.
#include <memory>

#include "common/base/types.h"
#include "platform/os/pages.h"
#include "profiler/profile_clock.h"

namespace quillmark {

struct CallRecord;

// Children of one record: open addressing with linear probing over a power-of-two table,
// never shrinking, no removal (records live until the whole tree is freed). Lookup of a known
// id touches one or two slots and allocates nothing.
class ChildTable {
 public:
  ChildTable() = default;
  ~ChildTable() { FreeSlots(slots_, slotCount()); }
  ChildTable(const ChildTable&) = delete;
  ChildTable& operator=(const ChildTable&) = delete;

  CallRecord* Find(u32 id) const {
    if (!slots_) return nullptr;
    for (u32 i = SlotOf(id, mask_);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.record) return nullptr;
      if (s.id == id) return s.record;
    }
  }
  // Adds a record for an id that is not present. Throws std::bad_alloc with the table unchanged.
  void Insert(u32 id, CallRecord* record);

  u32 size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Iteration by slot index: slotCount() slots, each holding a record or null.
  u32 slotCount() const { return slots_ ? mask_ + 1 : 0; }
  CallRecord* recordAt(u32 slot) const { return slots_[slot].record; }

 private:
  struct Slot {
    u32 id;
    CallRecord* record;  // null: empty slot
  };
  static u32 SlotOf(u32 id, u32 mask) {
    return (id ^ (id >> 7) ^ (id >> 14) ^ (id >> 21)) & mask;
  }
  static void Place(Slot* slots, u32 mask, u32 id, CallRecord* record);
  // Zeroed slots; tables of huge-page size or more come straight from the OS pages.
  static Slot* AllocateSlots(u32 count);
  static void FreeSlots(Slot* slots, u32 count);

  Slot* slots_ = nullptr;
  u32 mask_ = 0;
  u32 size_ = 0;
};

// Milliseconds between two clock values, the difference taken as unsigned 64-bit.
inline double Milliseconds(u64 start, u64 end) { return static_cast<double>(end - start) / kTicksPerMillisecond; }

// One tree node.
struct CallRecord {
  u32 id = 0;             // function id; 0 for the root
  double AccTime = 0.0;   // accumulated time in milliseconds, one sample's duration at a time
  u64 ExeCount = 0;       // completed calls counted (root: frames profiled)
  ChildTable children;
  u64 start = 0;          // clock at the last entry
  u64 end = 0;            // clock at the last exit
  CallRecord* parent = nullptr;
};

// Owns every record. Records are placed one after the other in blocks of OS pages that double
// in size up to a huge page, so that a new call path costs no allocation of its own most of
// the time and a large tree few page faults; zeroing and freeing walk the blocks, so they need
// neither recursion nor memory, whatever the depth of the tree.
class CallTree {
 public:
  CallTree() = default;
  ~CallTree() { Clear(); }
  CallTree(const CallTree&) = delete;
  CallTree& operator=(const CallTree&) = delete;

  // A fresh root (id 0, zero numbers, no children), freeing any previous tree.
  void Reset();
  void Clear();
  CallRecord* root() const { return root_; }

  // New child of parent with the given id, started at now. Throws std::bad_alloc with the tree
  // unchanged.
  CallRecord* AddChild(CallRecord& parent, u32 id, u64 now);

  // Time and ExeCount := 0 on every record; the records stay.
  void ZeroNumbers();
  size_t recordCount() const { return count_; }

  static constexpr size_t kFirstBlockBytes = os::kHugePageSize;

 private:
  // A cache line of its own, so that the records after it start on one.
  struct alignas(64) Block {
    Block* next;  // the block filled before this one
    u32 used;
    u32 capacity;
    size_t bytes;
    CallRecord* records() { return reinterpret_cast<CallRecord*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(CallRecord) == 0);

  // Room for one more record (a new block when the newest is full). Throws std::bad_alloc.
  CallRecord* NextSlot();

  CallRecord* root_ = nullptr;
  Block* newest_ = nullptr;
  size_t count_ = 0;
};

}  // namespace quillmark
