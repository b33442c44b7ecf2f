#pragma once
// The tagged frame allocator: per-frame memory identified by a tag, released as a whole.
//
// Design
// - Tags. A registry of 511 tags. Free tag indices sit in a ring of 512 entries (a ring of
//   that size holds at most 511); indices never handed out yet are taken in order first. A tag
//   id is index | generation << 9, so an id goes stale once its tag has been released, and
//   every operation on a stale or unknown id logs "TaggedFrameAllocator Error! tag data not
//   exist with tag: %d" and does nothing (allocation gives null).
// - Block-size classes. A tag is created for a class c of 1, 2, 4 or 8 (other values round up;
//   above 8 counts as 8): its blocks are c x 128 KB.
// - Chunks and block pools. Memory comes in 1 MB chunks taken with TrackedAlignedAlloc
//   (category "TaggedFrame", alignment 64). A chunk is either handed out whole (a class-8 block)
//   or carved once into 8 / c blocks of class c. Free blocks wait in one pool per class; they
//   never go back to the heap, so a steady frame rate allocates nothing from the heap. At most
//   1024 chunks (1 GB) exist; one more logs "TaggedFrameAllocator Error! Too much blocks
//   allocated in tagged frame allocator" and the allocation gives null.
// - Frame lists. Each tag keeps four lists of blocks, one per scheduler slot (workers 0 to 2,
//   the main thread 3), so threads allocate without a lock: a slot's list is touched only by
//   the thread that owns the slot. A thread without a slot (worker index outside 0..3) uses a
//   fifth list under the tag's mutex.
// - Allocation bumps a cursor in the slot's current block. A request that does not fit the
//   rest of the block takes a fresh block; one that is larger than the tag's block size (above
//   128 KB for class 1) and at most 1 MB gets a whole chunk of its own. Above 1 MB it logs
//   "TaggedFrameAllocator Error! bytes Num (%d) Exceed maximum allocator size 1M" and gives
//   null. Alignment is raised to a power of two and at least 1; blocks start at 64-byte
//   boundaries.
// - Reset and release. ResetTag returns every block of a tag to the pools and keeps the tag;
//   ReleaseTag also returns the tag id to the ring. Neither may run while a thread allocates
//   from that tag: the owner of a tag decides when its frame is over.
#include <cstddef>

#include "common/base/types.h"

namespace corvane {

inline constexpr u32 kNoFrameTag = 0xFFFFFFFFu;
inline constexpr u32 kFrameTagCount = 511;
inline constexpr u32 kFrameBlockBytes = 128u * 1024u;
inline constexpr u32 kFrameChunkBytes = 1024u * 1024u;
inline constexpr u32 kFrameMaxChunks = 1024;
inline constexpr i32 kFrameSlotCount = 4;

// Names a tag and the alignment its holder allocates with.
struct FrameAllocHandle {
  u32 alignment = 16;
  u32 tag = kNoFrameTag;
};

class TaggedFrameAllocator {
 public:
  // A new tag for a block-size class; kNoFrameTag when all 511 tags are taken.
  static u32 CreateTag(u32 blockClass);
  // Frees all of a tag's memory and the tag itself.
  static void ReleaseTag(u32 tag);
  // Frees all of a tag's memory; the tag stays.
  static void ResetTag(u32 tag);
  // ResetTag for a tag that is used again at once: the ordinary block that keepSlot (a worker
  // slot, or -1 for threads without one) allocates from stays with the tag, empty, so the next
  // small allocations of that slot need no block from the pools. Every other block goes back.
  // Same preconditions as ResetTag.
  static void RewindTag(u32 tag, i32 keepSlot);
  static bool TagExists(u32 tag);

  // size bytes from the tag's frame memory for the given worker slot; null on failure.
  static void* Allocate(u32 tag, size_t size, u32 alignment, i32 worker);
  static void* Allocate(const FrameAllocHandle& handle, size_t size, i32 worker) {
    return Allocate(handle.tag, size, handle.alignment, worker);
  }
  // The form the job builders call: the handle's tag with an alignment of their own.
  static void* Allocate(const FrameAllocHandle& handle, size_t size, u32 alignment, i32 worker) {
    return Allocate(handle.tag, size, alignment, worker);
  }

  struct Stats {
    u32 chunks = 0;          // chunks taken from the heap
    u32 freeBlocks[4] = {};  // pooled blocks of class 1, 2, 4, 8
    u32 tagsInUse = 0;
  };
  static Stats GetStats();
  // Blocks (of any size) a tag holds now; 0 for an unknown tag.
  static u32 TagBlockCount(u32 tag);
  // Lowers the chunk limit (tests force the "too much blocks" failure with it); 0 restores it.
  static void SetChunkLimitForTesting(u32 chunks);
};

// Static initialisation: the allocator's block pools.
void InitTaggedFrameBlockPools();

// UnityPluginLoad: the registry of tags.
void CreateTaggedFrameAllocatorRegistry();

}  // namespace corvane
