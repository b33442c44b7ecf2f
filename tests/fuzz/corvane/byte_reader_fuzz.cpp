// The byte reader over hostile data: whatever the bytes say, it never reads past the end,
// and a failed read leaves its output and position unchanged.
#include <cstdlib>
#include <cstring>

#include "core/io/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  using corvane::ByteReader;
  if (size == 0) return 0;
  // The first byte picks the reads; the rest is the blob.
  const u8 script = data[0];
  ByteReader r(data + 1, size - 1);
  corvane::LibString text("x");
  corvane::TrackedVector<u8> bytes;
  for (int step = 0; step < 64 && r.ok(); ++step) {
    const u32 before = r.position();
    bool ok = false;
    switch ((script >> (step % 4 * 2)) & 3) {
      case 0: {
        const corvane::LibString old = text;
        ok = r.ReadBytes(text);
        if (!ok && text != old) std::abort();
        break;
      }
      case 1: ok = r.ReadBytes(bytes); break;
      case 2: {
        u32 n = 0;
        ok = r.ReadCount(n, 1000);
        if (ok && n > 1000) std::abort();
        break;
      }
      default: {
        u32 v = 0;
        ok = r.ReadU32(v);
        break;
      }
    }
    if (!ok && r.position() != before) std::abort();
    if (r.position() > size - 1) std::abort();
  }
  return 0;
}
