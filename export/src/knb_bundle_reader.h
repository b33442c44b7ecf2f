#pragma once
// Reader of network bundles (KNB). A bundle has no header of its own: it is a sequence of
// entries from the start of the buffer, each a 48-byte header followed by the asset's bytes.
//
//   0  u32 header size      must be 24
//   4  u32 format version   must be 10
//   8  u32 asset type
//   12 u32 asset id
//   16 16 bytes GUID
//   32 u64 data size
//   40 u32 alignment        a power of two, at most 16
//   44 u32 reserved
//
// The asset's bytes start at the first address at or after the header's end that is a multiple
// of the alignment (addresses of the buffer in memory, so the padding depends on where the
// caller's buffer lies); the next header starts at the next multiple of 4 after the data.
// Every entry is checked against the bytes left before anything in it is handed out; a bad
// entry ends the walk (next answers false) and leaves the cursor on it.
#include "common/base/types.h"

namespace corvane {

struct KnbEntry {
  u32 type = 0;
  u32 id = 0;
  const u8* guid = nullptr;  // 16 bytes inside the header
  const u8* data = nullptr;
  u64 size = 0;
  u32 alignment = 0;
};

class KnbBundleReader {
 public:
  static constexpr u32 kHeaderBytes = 48;
  static constexpr u32 kHeaderSizeField = 24;
  static constexpr u32 kFormatVersion = 10;
  static constexpr u32 kMaxAlignment = 16;

  void init(const void* buffer, u64 size);
  // The next entry; false at the end of the buffer or on a bad entry.
  bool next(KnbEntry& out);

  // Why the last next() answered false: nothing left, or a bad entry.
  bool atEnd() const { return m_atEnd; }
  u64 remaining() const { return m_remaining; }

 private:
  const u8* m_cursor = nullptr;
  u64 m_remaining = 0;
  bool m_atEnd = true;
};

}  // namespace corvane
