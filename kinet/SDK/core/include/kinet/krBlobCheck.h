#pragma once
// Load-time checks of located-in-place data. A checker walks the stored (offset) form of a blob
// before anything in it is written: every offset plus the bytes it addresses must lie inside
// the blob, counts must fit, alignments must hold, no two regions that locating rewrites may
// overlap (a region located twice would be corrupted), and no rewritten region may overlap
// checked contents the runtime reads later (child IDs, channel maps, names). The first failure
// prints one diagnostic line through the runtime's debug print; the walk then stops.
#include <cstring>
#include <new>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "common/base/types.h"

namespace KR {

template <typename T>
struct RuntimeStlAllocator {
  using value_type = T;
  RuntimeStlAllocator() = default;
  template <typename U>
  RuntimeStlAllocator(const RuntimeStlAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = KNP::Memory::alloc(n * sizeof(T), 16);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { KNP::Memory::free(p); }
  template <typename U>
  bool operator==(const RuntimeStlAllocator<U>&) const { return true; }
};

class BlobCheck {
 public:
  // `what` names the blob in diagnostics ("network definition", "rig", ...).
  BlobCheck(const void* base, u64 size, const char* what);

  const u8* base() const { return m_base; }
  u64 size() const { return m_size; }
  bool ok() const { return !m_failed; }

  // [offset, offset + length) inside the blob.
  bool range(u64 offset, u64 length, const char* field);
  // An offset field pointing at `count` elements of `elementSize` bytes.
  bool array(u64 offset, u64 count, u64 elementSize, u32 alignment, const char* field);
  bool aligned(u64 offset, u32 alignment, const char* field);
  // Marks a region that locating rewrites; it must lie in the blob and not overlap another.
  bool claim(u64 offset, u64 length, const char* field);
  // Marks a region whose checked contents the runtime reads later; no claimed region may
  // overlap it, or locating would change what was checked.
  bool readOnly(u64 offset, u64 length, const char* field);
  // A NUL-terminated string starting at `offset` and ending inside the blob (read-only).
  bool string(u64 offset, const char* field);
  // out = base + relative, refused when it leaves the blob (or is 0 and `required`).
  bool at(u64 base, u64 relative, u64& out, const char* field) {
    if (m_failed) return false;
    if (base > m_size || relative > m_size - base) return fail("%s offset %llu leaves the blob", field,
                                                              (unsigned long long)relative);
    out = base + relative;
    return true;
  }
  bool required(u64 relative, const char* field) {
    if (m_failed) return false;
    return relative != 0 || fail("%s is missing", field);
  }
  // Runs the overlap tests: claimed regions with each other and with read-only ones.
  bool finish();

  template <typename T>
  T read(u64 offset) const {
    T v{};
    if (offset <= m_size && sizeof(T) <= m_size - offset) std::memcpy(&v, m_base + offset, sizeof(T));
    return v;
  }

  bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  struct Region {
    u64 begin;
    u64 end;
    const char* field;
  };
  const u8* m_base;
  u64 m_size;
  const char* m_what;
  bool m_failed = false;
  std::vector<Region, RuntimeStlAllocator<Region>> m_claims;
  std::vector<Region, RuntimeStlAllocator<Region>> m_reads;
};

}  // namespace KR
