#pragma once
// The call tree: one record per call path, keyed by function id under its parent.
#include <memory>

#include "common/base/types.h"
#include "profiler/profile_clock.h"

namespace quillmark {

struct CallRecord;

// Children of one record: open addressing over a power-of-two table, never shrinking, no
// removal (records live until the whole tree is freed). Lookup of a known id touches one or
// two slots and allocates nothing.
class ChildTable {
 public:
  ChildTable() = default;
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
    u32 h = id * 0x9E3779B1u;
    return (h ^ (h >> 16)) & mask;
  }
  static void Place(Slot* slots, u32 mask, u32 id, CallRecord* record);

  std::unique_ptr<Slot[]> slots_;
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
  CallRecord* nextAllocated = nullptr;  // every record of a tree is on one list, for zeroing and freeing
};

// Owns every record. Zeroing and freeing walk the allocation list, so they need neither
// recursion nor memory, whatever the depth of the tree.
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

 private:
  CallRecord* root_ = nullptr;
  CallRecord* allocated_ = nullptr;
  size_t count_ = 0;
};

}  // namespace quillmark
