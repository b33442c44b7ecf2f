#pragma once
// Copies between the library and memory the managed side owns and may write at any time (the
// configuration buffers, the cloth settings): one relaxed 32-bit atomic access per word, so a
// write during a frame gives at worst a record with some words old and some new, never a torn
// word. bytes is a multiple of 4. The caller's memory is 4-aligned as managed arrays are; a
// pointer that is not is copied bytewise instead (no atomic access is possible there).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/base/types.h"

namespace corvane {

inline bool WordAligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 3u) == 0; }

// One word of the caller's 4-aligned memory.
inline u32 LoadCallerWord(const u32* words, size_t k) {
  return std::atomic_ref<const u32>(words[k]).load(std::memory_order_relaxed);
}
inline void StoreCallerWord(u32* words, size_t k, u32 value) {
  std::atomic_ref<u32>(words[k]).store(value, std::memory_order_relaxed);
}
inline f32 LoadCallerFloat(const f32* values, size_t k) {
  return std::atomic_ref<const f32>(values[k]).load(std::memory_order_relaxed);
}

inline void CopyFromCaller(void* to, const void* from, size_t bytes) {
  if (!WordAligned(from)) {
    std::memcpy(to, from, bytes);
    return;
  }
  const u32* words = static_cast<const u32*>(from);
  u8* out = static_cast<u8*>(to);
  for (size_t k = 0; k < bytes / 4; ++k) {
    const u32 w = LoadCallerWord(words, k);
    std::memcpy(out + 4 * k, &w, 4);
  }
}

inline void CopyToCaller(void* to, const void* from, size_t bytes) {
  if (!WordAligned(to)) {
    std::memcpy(to, from, bytes);
    return;
  }
  u32* words = static_cast<u32*>(to);
  const u8* in = static_cast<const u8*>(from);
  for (size_t k = 0; k < bytes / 4; ++k) {
    u32 w;
    std::memcpy(&w, in + 4 * k, 4);
    StoreCallerWord(words, k, w);
  }
}

}  // namespace corvane
