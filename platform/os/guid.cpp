/*
 * Gathers sixteen random bytes, stamps the version and variant bits over them and packs them into
 * a Guid, which reaches the caller only once complete.
 */
#include "platform/os/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace os {

bool NewGuid(Guid& guid) {
  u8 bytes[16];
  size_t got = 0;
  // A short read continues at offset got; interrupted calls also use up one of the eight attempts.
  for (int attempt = 0; attempt < 8 && got < sizeof bytes; ++attempt) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) return false;
  // Only the high four bits change: 0xAB becomes 0x4B.
  bytes[6] = static_cast<u8>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<u8>((bytes[8] & 0x3F) | 0x80);  // variant 10b
  Guid g;
  g.data1 = static_cast<u32>(bytes[0]) << 24 | static_cast<u32>(bytes[1]) << 16 |
            static_cast<u32>(bytes[2]) << 8 | bytes[3];
  g.data2 = static_cast<u16>(bytes[4] << 8 | bytes[5]);
  g.data3 = static_cast<u16>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.data4, bytes + 8, 8);
  guid = g;
  return true;
}

}  // namespace os
