#pragma once
// Memory straight from the OS in whole pages, for large blocks that are filled over time.
#include <cstddef>

namespace os {

// Zero-filled pages for at least `bytes` bytes, or null when the OS refuses. A block of
// kHugePageSize or more is aligned to and backed by huge pages where the OS offers them, so
// filling it costs a page fault per 2 MiB instead of per 4 KiB.
void* AllocatePages(size_t bytes);
// Gives back a block from AllocatePages with the same size.
void FreePages(void* block, size_t bytes);

inline constexpr size_t kHugePageSize = size_t{2} << 20;

}  // namespace os
