#pragma once
// The fixed pool of animation-set copies: four rows of equal blocks, so that loading and
// unloading sets does not fragment the general heap. Built by the manager's construction when
// the process-wide switch is on; a row is never borrowed from when it is exhausted.
//
//   row  block     pool    blocks
//   0    128 KB    4 MB    32
//   1    256 KB    8 MB    32
//   2    512 KB    8 MB    16
//   3    1024 KB   72 MB   72
#include "common/base/types.h"

namespace corvane {

// The switch: 0 at load; read when the manager is built and by every FixedAllocate.
void SetFixedPoolEnabled(bool on);
bool IsFixedPoolEnabled();

class FixedPool {
 public:
  static constexpr u32 kRows = 4;
  static constexpr u32 kMinSize = 64;
  struct RowSpec {
    u32 blockKB;
    u32 poolMB;
  };
  static constexpr RowSpec kRowSpecs[kRows] = {{128, 4}, {256, 8}, {512, 8}, {1024, 72}};
  // The sum of the rows' pool sizes in MB.
  static constexpr u32 kTotalPoolMB = 4 + 8 + 8 + 72;

  FixedPool() = default;
  ~FixedPool() { Term(); }
  FixedPool(const FixedPool&) = delete;
  FixedPool& operator=(const FixedPool&) = delete;

  // Builds the four rows through the runtime's memory callbacks (counted in its byte total)
  // when the switch is on; nothing otherwise.
  void Init();
  // Gives every row back (counted).
  void Term();

  // A block of the first row whose block size holds `size`; null when the switch is off, size is
  // below 64 or above 1 MB, the pool is not built, or that row is exhausted.
  void* Allocate(u32 size);
  // True when p lies in one of the rows; the block goes back on its row's free list.
  bool Free(void* p);

  // Blocks in use times block size; 0 for a row of 4 or more.
  u32 AllocatedSize(u32 row) const;
  u32 BlocksInUse(u32 row) const { return row < kRows ? m_rows[row].inUse : 0; }
  bool IsBuilt() const { return m_rows[0].start != nullptr; }

 private:
  struct Row {
    u8* start = nullptr;
    u8* end = nullptr;
    u32 blockSize = 0;
    u32 numBlocks = 0;
    u32 untouched = 0;  // blocks never handed out yet, from the end of the handed-out run
    u32 inUse = 0;
    void* freeList = nullptr;  // each free block holds the next pointer
  };
  Row m_rows[kRows];
};

}  // namespace corvane
