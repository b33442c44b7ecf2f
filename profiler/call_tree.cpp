#include "profiler/call_tree.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/os/pages.h"

namespace quillmark {

namespace {
constexpr u32 kFirstCapacity = 4;
}

void ChildTable::Place(Slot* slots, u32 mask, u32 id, CallRecord* record) {
  u32 i = SlotOf(id, mask);
  while (slots[i].record) i = (i + 1) & mask;
  slots[i] = Slot{id, record};
}

ChildTable::Slot* ChildTable::AllocateSlots(u32 count) {
  const size_t bytes = sizeof(Slot) * count;
  if (bytes < os::kHugePageSize) {
    // calloc: zeroed in one pass (or as fresh zero pages), not slot by slot.
    void* slots = std::calloc(count, sizeof(Slot));
    if (!slots) throw std::bad_alloc();
    return static_cast<Slot*>(slots);
  }
  void* pages = os::AllocatePages(bytes);  // zero-filled
  if (!pages) throw std::bad_alloc();
  return static_cast<Slot*>(pages);
}

void ChildTable::FreeSlots(Slot* slots, u32 count) {
  if (!slots) return;
  const size_t bytes = sizeof(Slot) * count;
  if (bytes < os::kHugePageSize) {
    std::free(slots);
  } else {
    os::FreePages(slots, bytes);
  }
}

void ChildTable::Insert(u32 id, CallRecord* record) {
  const u32 capacity = slotCount();
  // Kept at most half full so that probes stay short.
  if ((size_ + 1) * 2 > capacity) {
    const u32 grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    Slot* slots = AllocateSlots(grown);
    for (u32 i = 0; i < capacity; ++i) {
      if (slots_[i].record) Place(slots, grown - 1, slots_[i].id, slots_[i].record);
    }
    FreeSlots(slots_, capacity);
    slots_ = slots;
    mask_ = grown - 1;
  }
  Place(slots_, mask_, id, record);
  ++size_;
}

CallRecord* CallTree::NextSlot() {
  if (!newest_ || newest_->used == newest_->capacity) {
    const size_t bytes = newest_ ? std::min(newest_->bytes * 2, os::kHugePageSize) : kFirstBlockBytes;
    void* memory = os::AllocatePages(bytes);
    if (!memory) throw std::bad_alloc();
    const u32 capacity = static_cast<u32>((bytes - sizeof(Block)) / sizeof(CallRecord));
    newest_ = new (memory) Block{newest_, 0, capacity, bytes};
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
  try {
    parent.children.Insert(id, child);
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
