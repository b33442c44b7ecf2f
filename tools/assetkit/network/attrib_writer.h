#pragma once
// What the kit's network writers lay located-in-place records out with: fields stored
// little-endian at their offsets, sizes rounded up, an empty stored attribute with its header,
// and a growing buffer that allocates zeroed blocks at an alignment and is closed off as a
// stored attribute.
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

static_assert(std::endian::native == std::endian::little, "the writer stores little-endian fields directly");

// `v` rounded up to a multiple of `alignment`.
constexpr u64 roundUp(u64 v, u64 alignment) { return (v + alignment - 1) / alignment * alignment; }

// Stores `v` at byte `at` of `b`, which already holds that field.
template <typename T>
void put(std::vector<u8>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}
template <typename T>
void put(AttribDesc& a, size_t at, T v) {
  put(a.bytes, at, v);
}

// A zeroed stored attribute of `size` bytes rounded up to 16, its header (reference count and
// type) filled in.
inline AttribDesc emptyAttrib(u16 type, u64 size, u16 refCount) {
  AttribDesc a;
  a.type = type;
  a.bytes.assign(roundUp(size, 16), 0);
  put(a, 8, refCount);
  put(a, 10, type);
  return a;
}

struct Writer {
  std::vector<u8> b;
  // Appends `size` zero bytes at the next multiple of `alignment`; returns their offset.
  size_t alloc(size_t size, size_t alignment) {
    const size_t at = roundUp(b.size(), alignment);
    b.resize(at + size, 0);
    return at;
  }
  template <typename T>
  void put(size_t at, T v) {
    network::put(b, at, v);
  }
  void raw(size_t at, const void* p, size_t n) {
    if (n) std::memcpy(b.data() + at, p, n);
  }
  size_t append(const std::vector<u8>& bytes, size_t alignment) {
    const size_t at = alloc(bytes.size(), alignment);
    raw(at, bytes.data(), bytes.size());
    return at;
  }
  // Closes the buffer off as a stored attribute: size rounded to 16, reference count and type in
  // the header. The writer is left empty.
  AttribDesc done(u16 type, u16 refCount) {
    b.resize(roundUp(b.size(), 16), 0);
    put(8, refCount);
    put(10, type);
    AttribDesc a;
    a.type = type;
    a.alignment = 16;
    a.bytes = std::move(b);
    return a;
  }
};

}  // namespace assetkit::network
