/*
 * Hands out equal blocks from four preallocated rows. Init reserves the rows and gives all of them
 * back if one fails, so IsBuilt can judge by row 0 alone. Allocate takes a returned block first
 * and otherwise the next untouched one; Free finds the row by address and puts the block at the
 * head of that row's list. Nothing here takes a lock, so calls must not overlap.
 */
#include "export/src/fixed_pool.h"

#include <atomic>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"

namespace corvane {

namespace {
// Relaxed: a setting written and read on the main thread.
std::atomic<u8> gFixedPoolSwitch{0};
}  // namespace

void SetFixedPoolEnabled(bool on) { gFixedPoolSwitch.store(on ? 1 : 0, std::memory_order_relaxed); }
bool IsFixedPoolEnabled() { return gFixedPoolSwitch.load(std::memory_order_relaxed) != 0; }

void FixedPool::Init() {
  if (!IsFixedPoolEnabled() || IsBuilt()) return;
  for (u32 i = 0; i < kRows; ++i) {
    Row& r = m_rows[i];
    r.blockSize = kRowSpecs[i].blockKB << 10;
    r.numBlocks = (kRowSpecs[i].poolMB << 20) / r.blockSize;
    const size_t bytes = size_t(kRowSpecs[i].poolMB) << 20;
    r.start = static_cast<u8*>(KNP::Memory::allocCounted(bytes, 16));
    if (!r.start) {
      KNP_DEBUG_MSG("FixedPool row %u: %zu bytes could not be allocated", i, bytes);
      Term();
      return;
    }
    r.end = r.start + bytes;
    r.untouched = 0;
    r.inUse = 0;
    r.freeList = nullptr;
  }
}

void FixedPool::Term() {
  for (Row& r : m_rows) {
    if (r.start) KNP::Memory::freeCounted(r.start);
    r = Row{};
  }
}

void* FixedPool::Allocate(u32 size) {
  if (!IsFixedPoolEnabled() || size < kMinSize || !IsBuilt()) return nullptr;
  void* p = nullptr;
  // Rows are in rising block size: a 200 KB request passes over the 128 KB row and takes one 256
  // KB block.
  for (Row& r : m_rows) {
    if (r.blockSize < size) continue;
    if (r.freeList) {
      p = r.freeList;
      r.freeList = *static_cast<void**>(p);
    } else if (r.untouched < r.numBlocks) {
      p = r.start + size_t(r.untouched) * r.blockSize;
      ++r.untouched;
    }
    if (p) ++r.inUse;
    break;  // only the first row that fits is tried
  }
  KNP_DEBUG_MSG("FixedAllocate, p = %p", p);
  return p;
}

// The switch is not asked here, so blocks handed out earlier still go back after it is turned off.
bool FixedPool::Free(void* p) {
  for (Row& r : m_rows) {
    if (!r.start || p < static_cast<void*>(r.start) || p >= static_cast<void*>(r.end)) continue;
    --r.inUse;
    KNP_DEBUG_MSG("FixedFree, p = %p", p);
    *static_cast<void**>(p) = r.freeList;
    r.freeList = p;
    return true;
  }
  return false;
}

u32 FixedPool::AllocatedSize(u32 row) const {
  if (row >= kRows) return 0;
  return m_rows[row].inUse * (kRowSpecs[row].blockKB << 10);
}

}  // namespace corvane
