#pragma once
// Bounded reading and growable writing of binary data in either byte order.
// SpanReader never reads past its end: a read that does not fit fails, leaves the output
// untouched and marks the reader failed, so a caller can check once after a run of reads.
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/base/types.h"

namespace base {

enum class ByteOrder { Little, Big };

template <typename T>
constexpr T ByteSwap(T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    using U = std::conditional_t<sizeof(T) == 2, u16, std::conditional_t<sizeof(T) == 4, u32, u64>>;
    U u = std::bit_cast<U>(v);
    U r = 0;
    for (size_t i = 0; i < sizeof(T); ++i) r |= U((u >> (8 * i)) & 0xFF) << (8 * (sizeof(T) - 1 - i));
    return std::bit_cast<T>(r);
  }
}

template <typename T>
constexpr T FromOrder(T v, ByteOrder order) {
  const bool native_little = std::endian::native == std::endian::little;
  return (order == ByteOrder::Little) == native_little ? v : ByteSwap(v);
}

class SpanReader {
 public:
  SpanReader(const void* data, size_t size, ByteOrder order = ByteOrder::Little)
      : data_(static_cast<const u8*>(data)), size_(data ? size : 0), order_(order) {}

  size_t position() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  bool failed() const { return failed_; }
  bool ok() const { return !failed_; }
  const u8* cursor() const { return data_ + pos_; }

  bool Skip(size_t n) {
    if (!Fits(n)) return Fail();
    pos_ += n;
    return true;
  }
  bool Seek(size_t offset) {
    if (offset > size_) return Fail();
    pos_ = offset;
    return true;
  }
  bool ReadRaw(void* out, size_t n) {
    if (!Fits(n)) return Fail();
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  template <typename T>
  bool Read(T& out) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    T v;
    if (!ReadRaw(&v, sizeof(T))) return false;
    out = FromOrder(v, order_);
    return true;
  }
  // The value at the position, without moving; false (not failed) when it does not fit.
  template <typename T>
  bool Peek(T& out) const {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    if (!Fits(sizeof(T))) return false;
    T v;
    std::memcpy(&v, data_ + pos_, sizeof(T));
    out = FromOrder(v, order_);
    return true;
  }
  // For callers that find the data bad: the reader stays failed from here on.
  bool MarkFailed() { return Fail(); }
  template <typename T>
  T ReadOr(T fallback) {
    T v;
    return Read(v) ? v : fallback;
  }

 private:
  bool Fits(size_t n) const { return !failed_ && n <= size_ - pos_; }
  bool Fail() {
    failed_ = true;
    return false;
  }
  const u8* data_;
  size_t size_;
  size_t pos_ = 0;
  ByteOrder order_;
  bool failed_ = false;
};

class ByteBuilder {
 public:
  explicit ByteBuilder(ByteOrder order = ByteOrder::Little) : order_(order) {}

  template <typename T>
  void Write(T v) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    T o = FromOrder(v, order_);
    WriteRaw(&o, sizeof(T));
  }
  void WriteRaw(const void* p, size_t n) {
    const u8* b = static_cast<const u8*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void WriteZeros(size_t n) { bytes_.insert(bytes_.end(), n, u8(0)); }
  void AlignTo(size_t alignment) {
    while (bytes_.size() % alignment) bytes_.push_back(0);
  }
  template <typename T>
  void PatchAt(size_t offset, T v) {
    T o = FromOrder(v, order_);
    std::memcpy(bytes_.data() + offset, &o, sizeof(T));
  }
  size_t size() const { return bytes_.size(); }
  const std::vector<u8>& bytes() const { return bytes_; }
  std::vector<u8> Take() { return std::move(bytes_); }

 private:
  std::vector<u8> bytes_;
  ByteOrder order_;
};

}  // namespace base
