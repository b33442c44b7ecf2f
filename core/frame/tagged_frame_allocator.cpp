#include "core/frame/tagged_frame_allocator.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "common/base/teardown.h"
#include "core/log/log.h"
#include "core/memory/tracked_memory.h"

namespace corvane {

namespace {

constexpr u32 kUnitsPerChunk = kFrameChunkBytes / kFrameBlockBytes;  // 8
constexpr u32 kClassCount = 4;                                       // 1, 2, 4, 8 units
constexpr u32 kSharedList = kFrameSlotCount;                         // threads without a slot
constexpr u32 kChunkAlignment = 64;

struct BlockDesc {
  u8* data = nullptr;
  u32 bytes = 0;
  i32 next = -1;  // next block of a free list or of a tag's list
};

struct SlotList {
  u8* cursor = nullptr;
  u8* end = nullptr;
  i32 blocks = -1;
};

struct TagRecord {
  std::atomic<u32> id{kNoFrameTag};
  u32 generation = 0;
  u32 classIndex = 0;
  u32 blockBytes = kFrameBlockBytes;
  SlotList lists[kFrameSlotCount + 1];
  std::mutex sharedMutex;
  std::atomic<u32> blockCount{0};
};

struct Registry {
  std::mutex mutex;  // the ring, the pools and tag creation, reset and release
  TagRecord tags[kFrameTagCount];
  u32 ring[kFrameTagCount + 1] = {};
  u32 head = 0, tail = 0;
  u32 fresh = 0;  // indices below this have been handed out at least once
  u8* chunks[kFrameMaxChunks] = {};
  u32 chunkCount = 0;
  u32 chunkLimit = kFrameMaxChunks;
  BlockDesc blocks[kFrameMaxChunks * kUnitsPerChunk];
  i32 freeHead[kClassCount] = {-1, -1, -1, -1};
  u32 freeCount[kClassCount] = {};
};

std::atomic<Registry*> gRegistry{nullptr};
constinit std::mutex gRegistryMutex;

// The library's unload: every chunk goes back to the heap with the registry. Whoever held
// frame memory (the scheduler's groups) was freed before, being made after the registry.
void DestroyRegistry() {
  Registry* r = gRegistry.exchange(nullptr, std::memory_order_acq_rel);
  if (!r) return;
  for (u32 c = 0; c < r->chunkCount; ++c) TrackedAlignedFree(r->chunks[c]);
  delete r;
}

[[gnu::noinline]] Registry& MakeRegistry() {
  std::lock_guard lock(gRegistryMutex);
  Registry* r = gRegistry.load(std::memory_order_relaxed);
  if (!r) {
    r = new Registry;
    base::AtTeardown(&DestroyRegistry);
    gRegistry.store(r, std::memory_order_release);
  }
  return *r;
}

inline Registry& Reg() {
  Registry* r = gRegistry.load(std::memory_order_acquire);
  return r ? *r : MakeRegistry();
}

u32 ClassIndexOf(u32 blockClass) {
  if (blockClass <= 1) return 0;
  if (blockClass <= 2) return 1;
  if (blockClass <= 4) return 2;
  return 3;
}

u32 ClassIndexOfBytes(u32 bytes) {
  u32 units = bytes / kFrameBlockBytes;
  return units >= 8 ? 3 : units >= 4 ? 2 : units >= 2 ? 1 : 0;
}

void LogTagMissing(u32 tag) {
  char text[96];
  std::snprintf(text, sizeof text, "TaggedFrameAllocator Error! tag data not exist with tag: %d", static_cast<int>(tag));
  ManagedLog1(text);
}

void LogTooLarge(size_t size) {
  char text[112];
  int shown = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  std::snprintf(text, sizeof text, "TaggedFrameAllocator Error! bytes Num (%d) Exceed maximum allocator size 1M", shown);
  ManagedLog1(text);
}

void LogTooManyBlocks() { ManagedLog1("TaggedFrameAllocator Error! Too much blocks allocated in tagged frame allocator"); }

void PushFree(Registry& r, i32 index) {
  u32 c = ClassIndexOfBytes(r.blocks[index].bytes);
  r.blocks[index].next = r.freeHead[c];
  r.freeHead[c] = index;
  ++r.freeCount[c];
}

i32 PopFree(Registry& r, u32 c) {
  i32 index = r.freeHead[c];
  if (index < 0) return -1;
  r.freeHead[c] = r.blocks[index].next;
  r.blocks[index].next = -1;
  --r.freeCount[c];
  return index;
}

// A whole chunk as a class-8 block; -1 when the limit is reached or the heap refuses.
i32 TakeChunk(Registry& r) {
  i32 index = PopFree(r, 3);
  if (index >= 0) return index;
  if (r.chunkCount >= r.chunkLimit) return -1;
  u8* data = static_cast<u8*>(TrackedAlignedAlloc(kFrameChunkBytes, kChunkAlignment, kCategoryTaggedFrame));
  if (!data) return -1;
  u32 chunk = r.chunkCount++;
  r.chunks[chunk] = data;
  index = static_cast<i32>(chunk * kUnitsPerChunk);
  r.blocks[index] = {data, kFrameChunkBytes, -1};
  return index;
}

// A block of class c (under the registry mutex); -1 on failure.
i32 TakeBlock(Registry& r, u32 c) {
  i32 index = PopFree(r, c);
  if (index >= 0 || c == 3) return index >= 0 ? index : TakeChunk(r);
  i32 chunk = TakeChunk(r);
  if (chunk < 0) return -1;
  // Carve the chunk once into blocks of this class; they stay that size.
  const u32 units = 1u << c;
  u8* base = r.blocks[chunk].data;
  for (u32 k = kUnitsPerChunk / units; k-- > 0;) {
    i32 i = chunk + static_cast<i32>(k * units);
    r.blocks[i] = {base + k * units * kFrameBlockBytes, units * kFrameBlockBytes, -1};
    PushFree(r, i);
  }
  return PopFree(r, c);
}

TagRecord* Lookup(Registry& r, u32 tag) {
  u32 index = tag & 511u;
  if (tag == kNoFrameTag || index >= kFrameTagCount) return nullptr;
  TagRecord& t = r.tags[index];
  return t.id.load(std::memory_order_acquire) == tag ? &t : nullptr;
}

uintptr_t AlignUp(uintptr_t p, uintptr_t a) { return (p + a - 1) & ~(a - 1); }

u32 PowerOfTwoAtLeast(u32 a) { return a <= 1 ? 1 : a >= (1u << 30) ? (1u << 30) : std::bit_ceil(a); }

// A new block for the list (the slow path of Bump).
[[gnu::noinline]] void* BumpFromNewBlock(TagRecord& t, SlotList& list, size_t size, u32 alignment);

inline void* Bump(TagRecord& t, SlotList& list, size_t size, u32 alignment) {
  if (list.cursor) {
    uintptr_t p = AlignUp(reinterpret_cast<uintptr_t>(list.cursor), alignment);
    if (p + size <= reinterpret_cast<uintptr_t>(list.end)) {
      list.cursor = reinterpret_cast<u8*>(p + size);
      return reinterpret_cast<void*>(p);
    }
  }
  return BumpFromNewBlock(t, list, size, alignment);
}

void* BumpFromNewBlock(TagRecord& t, SlotList& list, size_t size, u32 alignment) {
  const uintptr_t a = alignment;
  // Blocks start 64-aligned, so only alignments above 64 cost padding.
  const size_t padding = a > kChunkAlignment ? a - kChunkAlignment : 0;
  const bool ownChunk = size + padding > t.blockBytes;
  if (size + padding > kFrameChunkBytes) {
    LogTooLarge(size);
    return nullptr;
  }
  Registry& r = Reg();
  i32 index;
  {
    std::lock_guard lock(r.mutex);
    index = ownChunk ? TakeChunk(r) : TakeBlock(r, t.classIndex);
  }
  if (index < 0) {
    LogTooManyBlocks();
    return nullptr;
  }
  BlockDesc& b = r.blocks[index];
  b.next = list.blocks;
  list.blocks = index;
  t.blockCount.fetch_add(1, std::memory_order_relaxed);
  uintptr_t p = AlignUp(reinterpret_cast<uintptr_t>(b.data), a);
  if (!ownChunk) {
    // A chunk of its own keeps the current block for the small requests that follow.
    list.cursor = reinterpret_cast<u8*>(p + size);
    list.end = b.data + b.bytes;
  }
  return reinterpret_cast<void*>(p);
}

// Under the registry mutex.
void FreeBlocks(Registry& r, TagRecord& t) {
  for (SlotList& list : t.lists) {
    for (i32 i = list.blocks; i >= 0;) {
      i32 next = r.blocks[i].next;
      PushFree(r, i);
      i = next;
    }
    list = SlotList{};
  }
  t.blockCount.store(0, std::memory_order_relaxed);
}

}  // namespace

u32 TaggedFrameAllocator::CreateTag(u32 blockClass) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  u32 index;
  if (r.head != r.tail) {
    index = r.ring[r.head];
    r.head = (r.head + 1) % (kFrameTagCount + 1);
  } else if (r.fresh < kFrameTagCount) {
    index = r.fresh++;
  } else {
    return kNoFrameTag;
  }
  TagRecord& t = r.tags[index];
  t.generation = (t.generation + 1) & 0x7FFFFFu;
  t.classIndex = ClassIndexOf(blockClass);
  t.blockBytes = kFrameBlockBytes << t.classIndex;
  for (SlotList& list : t.lists) list = SlotList{};
  t.blockCount.store(0, std::memory_order_relaxed);
  const u32 id = (t.generation << 9) | index;
  t.id.store(id, std::memory_order_release);
  return id;
}

void TaggedFrameAllocator::ResetTag(u32 tag) {
  Registry& r = Reg();
  {
    std::lock_guard lock(r.mutex);
    if (TagRecord* t = Lookup(r, tag)) {
      FreeBlocks(r, *t);
      return;
    }
  }
  LogTagMissing(tag);
}

void TaggedFrameAllocator::ReleaseTag(u32 tag) {
  Registry& r = Reg();
  {
    std::lock_guard lock(r.mutex);
    if (TagRecord* t = Lookup(r, tag)) {
      FreeBlocks(r, *t);
      t->id.store(kNoFrameTag, std::memory_order_release);
      r.ring[r.tail] = tag & 511u;
      r.tail = (r.tail + 1) % (kFrameTagCount + 1);
      return;
    }
  }
  LogTagMissing(tag);
}

void TaggedFrameAllocator::RewindTag(u32 tag, i32 keepSlot) {
  Registry& r = Reg();
  TagRecord* t = Lookup(r, tag);
  if (!t) {
    LogTagMissing(tag);
    return;
  }
  // A tag that holds no block has nothing to give back or keep (its lists are empty).
  if (t->blockCount.load(std::memory_order_relaxed) == 0) return;
  SlotList& keep = t->lists[keepSlot >= 0 && keepSlot < kFrameSlotCount ? keepSlot : kSharedList];
  // The block the slot's cursor is in, if it is an ordinary one of the tag's size.
  i32 kept = -1;
  for (i32 i = keep.blocks; i >= 0; i = r.blocks[i].next) {
    const BlockDesc& b = r.blocks[i];
    if (b.bytes == t->blockBytes && keep.cursor >= b.data && keep.cursor <= b.data + b.bytes) {
      kept = i;
      break;
    }
  }
  const u32 held = t->blockCount.load(std::memory_order_relaxed);
  if (held > (kept >= 0 ? 1u : 0u)) {
    // Blocks to give back: under the registry mutex, as ResetTag does.
    std::lock_guard lock(r.mutex);
    for (SlotList& list : t->lists) {
      for (i32 i = list.blocks; i >= 0;) {
        const i32 next = r.blocks[i].next;
        if (i != kept) PushFree(r, i);
        i = next;
      }
    }
  }
  for (SlotList& list : t->lists) list = SlotList{};
  if (kept < 0) {
    t->blockCount.store(0, std::memory_order_relaxed);
    return;
  }
  BlockDesc& b = r.blocks[kept];
  b.next = -1;
  keep.blocks = kept;
  keep.cursor = b.data;
  keep.end = b.data + b.bytes;
  t->blockCount.store(1, std::memory_order_relaxed);
}

bool TaggedFrameAllocator::TagExists(u32 tag) { return Lookup(Reg(), tag) != nullptr; }

void* TaggedFrameAllocator::Allocate(u32 tag, size_t size, u32 alignment, i32 worker) {
  if (size > kFrameChunkBytes) {
    LogTooLarge(size);
    return nullptr;
  }
  TagRecord* t = Lookup(Reg(), tag);
  if (!t) {
    LogTagMissing(tag);
    return nullptr;
  }
  alignment = PowerOfTwoAtLeast(alignment);
  if (worker >= 0 && worker < kFrameSlotCount) return Bump(*t, t->lists[worker], size, alignment);
  std::lock_guard lock(t->sharedMutex);
  return Bump(*t, t->lists[kSharedList], size, alignment);
}

TaggedFrameAllocator::Stats TaggedFrameAllocator::GetStats() {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  Stats s;
  s.chunks = r.chunkCount;
  for (u32 c = 0; c < kClassCount; ++c) s.freeBlocks[c] = r.freeCount[c];
  for (const TagRecord& t : r.tags) s.tagsInUse += t.id.load(std::memory_order_relaxed) != kNoFrameTag;
  return s;
}

u32 TaggedFrameAllocator::TagBlockCount(u32 tag) {
  TagRecord* t = Lookup(Reg(), tag);
  return t ? t->blockCount.load(std::memory_order_relaxed) : 0;
}

void TaggedFrameAllocator::SetChunkLimitForTesting(u32 chunks) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  r.chunkLimit = (chunks == 0 || chunks > kFrameMaxChunks) ? kFrameMaxChunks : chunks;
}

// The pools and the registry are built on first use; these keep the start-up order explicit.
void InitTaggedFrameBlockPools() { (void)Reg(); }

void CreateTaggedFrameAllocatorRegistry() { (void)Reg(); }

}  // namespace corvane
