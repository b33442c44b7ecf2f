#include "profiler/call_tree.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/os/pages.h"

namespace quillmark {

CallRecord* gRecordBlocks[kRecordBlockCount] = {};

static_assert(sizeof(CallRecord) == 64 && (1u << kRecordBlockShift) * sizeof(CallRecord) == CallTree::kBlockBytes,
              "a block is its header and kRecordsPerBlock records of one cache line each");

namespace {
constexpr u32 kFirstCapacity = 4;
// Tables of this size or more take whole huge pages (a smaller one gets one huge page of its
// own). Growing a wide parent's table writes every page of the new table at once, and a
// first write to a fresh page costs far more than the rehash's own work: one huge-page fault
// costs less than the 128 small-page faults of a 512 KiB table, let alone 256 of a 1 MiB one.
constexpr size_t kHugeTableBytes = os::kHugePageSize / 4;

// Numbers of the directory not held by a live block. Taken and given back under the mutex
// (once per block); a number's entry is written before any record of its block is named.
std::mutex gBlockNumbersMutex;
bool gBlockNumbersFree[kRecordBlockCount];
bool gBlockNumbersReady = false;
u32 gBlockLimit = kRecordBlockCount;

bool TakeBlockNumber(u32* number) {
  std::lock_guard lock(gBlockNumbersMutex);
  if (!gBlockNumbersReady) {
    for (bool& f : gBlockNumbersFree) f = true;
    gBlockNumbersReady = true;
  }
  for (u32 n = 0; n < gBlockLimit; ++n) {
    if (gBlockNumbersFree[n]) {
      gBlockNumbersFree[n] = false;
      *number = n;
      return true;
    }
  }
  return false;
}

}  // namespace

void LimitRecordBlocks(u32 count) {
  std::lock_guard lock(gBlockNumbersMutex);
  gBlockLimit = std::min(count, kRecordBlockCount);
}

namespace {
void GiveBlockNumber(u32 number) {
  std::lock_guard lock(gBlockNumbersMutex);
  gRecordBlocks[number] = nullptr;
  gBlockNumbersFree[number] = true;
}
}  // namespace

void ChildTable::Place(Slot* slots, u32 mask, u32 id, u32 ref) {
  u32 i = SlotOf(id, mask);
  while (slots[i].ref) i = (i + 1) & mask;
  slots[i] = Slot{id, ref};
}

ChildTable::Slot* ChildTable::AllocateSlots(u32 count) {
  const size_t bytes = sizeof(Slot) * count;
  if (bytes < kHugeTableBytes) {
    // calloc: zeroed in one pass (or as fresh zero pages), not slot by slot.
    void* slots = std::calloc(count, sizeof(Slot));
    if (!slots) throw std::bad_alloc();
    return static_cast<Slot*>(slots);
  }
  void* pages = os::AllocatePages(std::max(bytes, os::kHugePageSize));  // zero-filled
  if (!pages) throw std::bad_alloc();
  return static_cast<Slot*>(pages);
}

void ChildTable::FreeSlots(Slot* slots, u32 count) {
  if (!slots) return;
  const size_t bytes = sizeof(Slot) * count;
  if (bytes < kHugeTableBytes) {
    std::free(slots);
  } else {
    os::FreePages(slots, std::max(bytes, os::kHugePageSize));
  }
}

void ChildTable::Insert(u32 id, u32 ref) {
  const u32 capacity = slotCount();
  // Kept at most half full so that probes stay short.
  if ((size_ + 1) * 2 > capacity) {
    const u32 grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    Slot* slots = AllocateSlots(grown);
    // The taken slots are first packed to the front of the old table, in slot order, without
    // a branch on whether a slot is taken: under scattered ids that branch goes either way at
    // random and its mispredictions cost more than the moves. Placing them in the same order
    // as a walk of the table gives the same new table.
    u32 taken = 0;
    for (u32 i = 0; i < capacity; ++i) {
      const Slot s = slots_[i];
      slots_[taken] = s;
      taken += s.ref != 0;
    }
    for (u32 i = 0; i < taken; ++i) Place(slots, grown - 1, slots_[i].id, slots_[i].ref);
    FreeSlots(slots_, capacity);
    slots_ = slots;
    mask_ = grown - 1;
  }
  Place(slots_, mask_, id, ref);
  ++size_;
}

CallRecord* CallTree::NextSlot() {
  if (!newest_ || newest_->used == newest_->capacity) {
    u32 number = 0;
    if (!TakeBlockNumber(&number)) throw std::bad_alloc();
    void* memory = os::AllocatePages(kBlockBytes);
    if (!memory) {
      GiveBlockNumber(number);
      throw std::bad_alloc();
    }
    newest_ = new (memory) Block{newest_, 0, kRecordsPerBlock, kBlockBytes, number};
    gRecordBlocks[number] = newest_->records();
  }
  return newest_->records() + newest_->used;
}

void CallTree::Reset() {
  Clear();
  root_ = new (NextSlot()) CallRecord();
  ++newest_->used;
  count_ = 1;
}

void CallTree::Clear() {
  while (newest_) {
    Block* block = newest_;
    CallRecord* records = block->records();
    for (u32 i = 0; i < block->used; ++i) records[i].~CallRecord();
    newest_ = block->next;
    const size_t bytes = block->bytes;
    GiveBlockNumber(block->number);
    block->~Block();
    os::FreePages(block, bytes);
  }
  root_ = nullptr;
  count_ = 0;
}

CallRecord* CallTree::AddChild(CallRecord& parent, u32 id, u64 now) {
  CallRecord* child = new (NextSlot()) CallRecord();
  child->id = id;
  child->start = now;
  child->parent = &parent;
  const u32 ref = (newest_->number << kRecordBlockShift) + newest_->used + 1;
  try {
    parent.children.Insert(id, ref);
  } catch (...) {
    child->~CallRecord();  // the slot stays free for the next record
    throw;
  }
  ++newest_->used;
  ++count_;
  return child;
}

void CallTree::ZeroNumbers() {
  for (Block* block = newest_; block; block = block->next) {
    CallRecord* records = block->records();
    for (u32 i = 0; i < block->used; ++i) {
      records[i].AccTime = 0.0;
      records[i].ExeCount = 0;
    }
  }
}

}  // namespace quillmark
