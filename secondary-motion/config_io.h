#pragma once
// The byte encoding shared by the cloth asset, rigid-body and bone-set configuration data:
// little-endian 32-bit values, lists as a u32 element count then the elements, strings as a
// u32 byte length then the bytes. A list whose elements cannot fit in what is left of the blob
// is refused before anything is sized.
#include <cstring>
#include <type_traits>

#include "common/base/types.h"
#include "core/io/byte_stream.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

// A count whose count x elementBytes bytes fit in the rest of the blob.
inline bool ReadFittingCount(ByteReader& r, u32& count, size_t elementBytes) {
  if (!r.ReadCount(count)) return false;
  return static_cast<u64>(count) * elementBytes <= r.remaining();
}

// A list of 2- or 4-byte values (u16, u32, i32, f32): its elements are stored as they are.
template <typename T>
bool ReadValueList(ByteReader& r, TrackedVector<T>& out) {
  static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 2 || sizeof(T) == 4));
  u32 n = 0;
  if (!ReadFittingCount(r, n, sizeof(T))) return false;
  out.resize(n);
  return r.ReadRaw(out.data(), static_cast<size_t>(n) * sizeof(T));
}

template <typename T>
void WriteValueList(ByteWriter& w, const TrackedVector<T>& list) {
  static_assert(std::is_trivially_copyable_v<T>);
  w.WriteU32(static_cast<u32>(list.size()));
  w.WriteRaw(list.data(), list.size() * sizeof(T));
}

// A record list of plain records written field by field with no padding (the record's size is
// its bytes in the blob).
template <typename T>
bool ReadRecordList(ByteReader& r, TrackedVector<T>& out) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0);
  u32 n = 0;
  if (!ReadFittingCount(r, n, sizeof(T))) return false;
  out.resize(n);
  return r.ReadRaw(out.data(), static_cast<size_t>(n) * sizeof(T));
}

template <typename T>
void WriteRecordList(ByteWriter& w, const TrackedVector<T>& list) {
  WriteValueList(w, list);
}

// Records of a fixed number of bytes kept as bytes (count x recordBytes of them).
inline bool ReadRawRecords(ByteReader& r, TrackedVector<u8>& out, size_t recordBytes) {
  u32 n = 0;
  if (!ReadFittingCount(r, n, recordBytes)) return false;
  out.resize(static_cast<size_t>(n) * recordBytes);
  return r.ReadRaw(out.data(), out.size());
}

inline void WriteRawRecords(ByteWriter& w, const TrackedVector<u8>& records, size_t recordBytes) {
  w.WriteU32(static_cast<u32>(records.size() / recordBytes));
  w.WriteRaw(records.data(), records.size() / recordBytes * recordBytes);
}

}  // namespace corvane
