#include "profiler/call_tree.h"

namespace quillmark {

namespace {
constexpr u32 kFirstCapacity = 4;
}

void ChildTable::Place(Slot* slots, u32 mask, u32 id, CallRecord* record) {
  u32 i = SlotOf(id, mask);
  while (slots[i].record) i = (i + 1) & mask;
  slots[i] = Slot{id, record};
}

void ChildTable::Insert(u32 id, CallRecord* record) {
  const u32 capacity = slotCount();
  // Kept at most half full so that probes stay short.
  if ((size_ + 1) * 2 > capacity) {
    const u32 grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    std::unique_ptr<Slot[]> slots(new Slot[grown]());
    for (u32 i = 0; i < capacity; ++i) {
      if (slots_[i].record) Place(slots.get(), grown - 1, slots_[i].id, slots_[i].record);
    }
    slots_ = std::move(slots);
    mask_ = grown - 1;
  }
  Place(slots_.get(), mask_, id, record);
  ++size_;
}

void CallTree::Reset() {
  Clear();
  root_ = new CallRecord();
  allocated_ = root_;
  count_ = 1;
}

void CallTree::Clear() {
  CallRecord* r = allocated_;
  while (r) {
    CallRecord* next = r->nextAllocated;
    delete r;
    r = next;
  }
  allocated_ = nullptr;
  root_ = nullptr;
  count_ = 0;
}

CallRecord* CallTree::AddChild(CallRecord& parent, u32 id, u64 now) {
  std::unique_ptr<CallRecord> child(new CallRecord());
  child->id = id;
  child->start = now;
  child->parent = &parent;
  parent.children.Insert(id, child.get());
  CallRecord* r = child.release();
  r->nextAllocated = allocated_;
  allocated_ = r;
  ++count_;
  return r;
}

void CallTree::ZeroNumbers() {
  for (CallRecord* r = allocated_; r; r = r->nextAllocated) {
    r->AccTime = 0.0;
    r->ExeCount = 0;
  }
}

}  // namespace quillmark
