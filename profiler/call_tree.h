#pragma once
// The call tree: one record per call path, keyed by function id under its parent.
#include <memory>

#include "common/base/types.h"
#include "platform/os/pages.h"
#include "profiler/profile_clock.h"

namespace quillmark {

struct CallRecord;

// Every record of every tree lives in a block of one huge page, and each live block has a
// number in one process-wide directory, so that a record is named by 24 bits: its block's
// number shifted left by kRecordBlockShift, plus its place in the block, plus one (0 names
// none).
inline constexpr u32 kRecordBlockShift = 15;
inline constexpr u32 kRecordsPerBlock = (1u << kRecordBlockShift) - 1;  // the block header takes one record's room
inline constexpr u32 kRecordBlockCount = 512;
// At most `count` blocks live at a time from now on (clamped to kRecordBlockCount; the
// default), so that running out of record memory can be tested without a gigabyte of trees.
void LimitRecordBlocks(u32 count);

// The records of block `number` (set while the block lives).
extern CallRecord* gRecordBlocks[kRecordBlockCount];
inline CallRecord* RecordOf(u32 ref);

// Children of one record: open addressing with linear probing over a power-of-two table,
// never shrinking, no removal (records live until the whole tree is freed). A slot holds the
// child's id and its record's 24-bit name, 8 bytes: a lookup compares ids in the table alone,
// and a wide parent's table is half the size it would be with pointers, so that a new id's
// probe reaches memory the cache is more likely to hold. Lookup of a known id touches one or
// two slots and allocates nothing.
class ChildTable {
 public:
  ChildTable() = default;
  ~ChildTable() { FreeSlots(slots_, slotCount()); }
  ChildTable(const ChildTable&) = delete;
  ChildTable& operator=(const ChildTable&) = delete;

  inline CallRecord* Find(u32 id) const;
  // Adds the record named ref for an id that is not present. Throws std::bad_alloc with the
  // table unchanged.
  void Insert(u32 id, u32 ref);

  u32 size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Iteration by slot index: slotCount() slots, each holding a record or null.
  u32 slotCount() const { return slots_ ? mask_ + 1 : 0; }
  CallRecord* recordAt(u32 slot) const { return slots_[slot].ref ? RecordOf(slots_[slot].ref) : nullptr; }

 private:
  struct Slot {
    u32 id;
    u32 ref;  // 0: empty slot
  };
  static u32 SlotOf(u32 id, u32 mask) {
    return (id ^ (id >> 7) ^ (id >> 14) ^ (id >> 21)) & mask;
  }
  static void Place(Slot* slots, u32 mask, u32 id, u32 ref);
  // Zeroed slots; tables of a quarter of a huge page or more come straight from the OS, in
  // whole huge pages.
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

inline CallRecord* RecordOf(u32 ref) {
  const u32 index = ref - 1;
  return gRecordBlocks[index >> kRecordBlockShift] + (index & ((1u << kRecordBlockShift) - 1));
}

inline CallRecord* ChildTable::Find(u32 id) const {
  if (!slots_) return nullptr;
  for (u32 i = SlotOf(id, mask_);; i = (i + 1) & mask_) {
    const Slot s = slots_[i];
    if (!s.ref) return nullptr;
    if (s.id == id) return RecordOf(s.ref);
  }
}

// Owns every record. Records are placed one after the other in blocks of one huge page each,
// so that a new call path costs no allocation of its own most of the time and a large tree few
// page faults; zeroing and freeing walk the blocks, so they need neither recursion nor memory,
// whatever the depth of the tree. A process holds at most kRecordBlockCount blocks at a time
// (about 16 million records); past that, new paths fail with std::bad_alloc.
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

  static constexpr size_t kBlockBytes = os::kHugePageSize;

 private:
  // A cache line of its own, so that the records after it start on one.
  struct alignas(64) Block {
    Block* next;  // the block filled before this one
    u32 used;
    u32 capacity;
    size_t bytes;
    u32 number;  // in the process-wide directory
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
