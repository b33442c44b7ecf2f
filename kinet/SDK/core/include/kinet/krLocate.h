#pragma once
// Offset <-> pointer fix-ups of located data. Stored offsets are relative to a base (the
// structure holding them); 0 marks an absent part and stays null.
#include <cstring>

#include "common/base/types.h"

namespace KR {

template <typename T>
inline void refixPtr(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + reinterpret_cast<uintptr_t>(base));
}
template <typename T>
inline void unfixPtr(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}
template <typename T>
inline void refixOptionalPtr(T*& p, const void* base) {
  if (p) refixPtr(p, base);
}
template <typename T>
inline void unfixOptionalPtr(T*& p, const void* base) {
  if (p) unfixPtr(p, base);
}
inline u64 ptrToOffset(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Bytewise access to an 8-byte slot that may not be 8-aligned.
inline u64 loadU64(const void* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void storeU64(void* p, u64 v) { std::memcpy(p, &v, 8); }

}  // namespace KR
