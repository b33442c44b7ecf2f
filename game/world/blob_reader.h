#pragma once
// Reader of the world grid's blobs (little-endian). A short blob never reads past its end and
// yields zeros: a u32 or float with fewer than 4 bytes left reads 0 and does not move, a byte at
// the end reads 0, and n bytes copy as many as are left and move by that much.
#include <vector>

#include "common/base/byte_io.h"

namespace game {

class BlobReader {
 public:
  // A null pointer or a size <= 0 is an empty blob.
  BlobReader(const void* data, i64 size) : r_(data && size > 0 ? data : nullptr, data && size > 0 ? size_t(size) : 0) {}

  u32 U32() { return Scalar<u32>(); }
  f32 F32() { return Scalar<f32>(); }
  u8 Byte() { return Scalar<u8>(); }
  // min(n, bytes left) bytes into out (replacing what it held).
  void Bytes(std::vector<u8>& out, u64 n) {
    const size_t take = n < r_.remaining() ? size_t(n) : r_.remaining();
    out.resize(take);
    if (take) r_.ReadRaw(out.data(), take);
  }
  // A u16 array of min(n, bytes left) / 2 values.
  void U16s(std::vector<u16>& out, u64 n) {
    const size_t take = n < r_.remaining() ? size_t(n) : r_.remaining();
    out.resize(take / 2);
    for (u16& v : out) r_.Read(v);
    r_.Skip(take % 2);
  }
  size_t remaining() const { return r_.remaining(); }

 private:
  template <typename T>
  T Scalar() {
    T v{};
    if (!r_.Peek(v)) return T{};
    r_.Skip(sizeof(T));
    return v;
  }
  base::SpanReader r_;
};

}  // namespace game
