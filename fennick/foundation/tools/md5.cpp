#include "fennick/foundation/tools/md5.h"

#include <cstring>

namespace Nimbra::ORSK {

namespace {

constexpr u32 kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr u32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

u32 RotateLeft(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

ORSKMD5::ORSKMD5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void ORSKMD5::Transform(const u8 block[64]) {
  u32 m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<u32>(block[i * 4]) | static_cast<u32>(block[i * 4 + 1]) << 8 |
           static_cast<u32>(block[i * 4 + 2]) << 16 | static_cast<u32>(block[i * 4 + 3]) << 24;
  }
  u32 a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (u32 i = 0; i < 64; ++i) {
    u32 f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    u32 next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void ORSKMD5::update(const void* data, size_t length) {
  if (finalized_) return;
  const u8* bytes = static_cast<const u8*>(data);
  size_t index = (count_[0] >> 3) & 0x3F;
  u64 bits = (static_cast<u64>(count_[1]) << 32 | count_[0]) + static_cast<u64>(length) * 8;
  count_[0] = static_cast<u32>(bits);
  count_[1] = static_cast<u32>(bits >> 32);
  size_t room = 64 - index;
  size_t i = 0;
  if (length >= room) {
    std::memcpy(buffer_ + index, bytes, room);
    Transform(buffer_);
    for (i = room; i + 63 < length; i += 64) Transform(bytes + i);
    index = 0;
  }
  if (length > i) std::memcpy(buffer_ + index, bytes + i, length - i);
}

void ORSKMD5::finalize() {
  if (finalized_) return;
  u8 lengthBytes[8];
  for (int i = 0; i < 4; ++i) {
    lengthBytes[i] = static_cast<u8>(count_[0] >> (8 * i));
    lengthBytes[i + 4] = static_cast<u8>(count_[1] >> (8 * i));
  }
  size_t index = (count_[0] >> 3) & 0x3F;
  size_t padding = index < 56 ? 56 - index : 120 - index;
  static const u8 kPadding[64] = {0x80};
  update(kPadding, padding);
  update(lengthBytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest_[i * 4 + j] = static_cast<u8>(state_[i] >> (8 * j));
  }
  finalized_ = true;
}

std::string ORSKMD5::hexdigest() const {
  if (!finalized_) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[i * 2] = kHex[digest_[i] >> 4];
    out[i * 2 + 1] = kHex[digest_[i] & 0x0F];
  }
  return out;
}

std::string ORSKMD5::Hex(const std::string& text) {
  ORSKMD5 md5;
  md5.update(text);
  md5.finalize();
  return md5.hexdigest();
}

}  // namespace Nimbra::ORSK
