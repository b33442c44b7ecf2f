/*
 * Walks a memory buffer entry by entry without copying asset data: init sets the cursor, and each
 * next checks the header, alignment and data size before it fills the entry and moves on. The
 * pointers handed out lie inside the caller's buffer, which must outlive their use.
 */
#include "export/src/knb_bundle_reader.h"

#include <cstring>

#include "common/KNPlatform/KNPDebug.h"

namespace corvane {

namespace {

// Copies the bytes out because entries start at multiples of 4 at best, so the u64 at offset 32
// need not be 8-aligned.
template <typename T>
T ReadAt(const u8* p, u32 offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(T));
  return v;
}

// The mask works only for a power of two, and next checks that first. An address ending in 6 with
// alignment 4 gives 6 & 3 = 2, so 2 bytes of padding.
u64 PaddingTo(const u8* p, u64 alignment) {
  const u64 misalign = reinterpret_cast<uintptr_t>(p) & (alignment - 1);
  return misalign ? alignment - misalign : 0;
}

}  // namespace

void KnbBundleReader::init(const void* buffer, u64 size) {
  m_cursor = static_cast<const u8*>(buffer);
  m_remaining = buffer ? size : 0;
  m_atEnd = false;
}

bool KnbBundleReader::next(KnbEntry& out) {
  // An entry needs more than its header.
  if (m_remaining <= kHeaderBytes) {
    m_atEnd = true;
    return false;
  }
  m_atEnd = false;
  const u8* h = m_cursor;
  const u32 headerSize = ReadAt<u32>(h, 0);
  const u32 version = ReadAt<u32>(h, 4);
  if (headerSize != kHeaderSizeField || version != kFormatVersion) {
    KNP_DEBUG_MSG("KNB entry refused: header size %u, version %u (expected %u, %u)", headerSize, version,
                  kHeaderSizeField, kFormatVersion);
    return false;
  }
  const u32 alignment = ReadAt<u32>(h, 40);
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kMaxAlignment) {
    KNP_DEBUG_MSG("KNB entry refused: alignment %u", alignment);
    return false;
  }
  const u64 dataSize = ReadAt<u64>(h, 32);
  const u8* afterHeader = h + kHeaderBytes;
  const u64 left = m_remaining - kHeaderBytes;
  const u64 padding = PaddingTo(afterHeader, alignment);
  // Padding is compared first so that left - padding cannot wrap; adding dataSize instead could
  // overflow on a huge value and pass.
  if (padding > left || dataSize > left - padding) {
    KNP_DEBUG_MSG("KNB entry refused: %llu bytes of data past the end of the bundle",
                  static_cast<unsigned long long>(dataSize));
    return false;
  }
  out.type = ReadAt<u32>(h, 8);
  out.id = ReadAt<u32>(h, 12);
  out.guid = h + 16;
  out.data = afterHeader + padding;
  out.size = dataSize;
  out.alignment = alignment;
  // Past the data, then to the next multiple of 4 (the last entry may end unpadded).
  u64 rest = left - padding - dataSize;
  const u8* end = out.data + dataSize;
  const u64 tail = PaddingTo(end, 4);
  m_cursor = end + (tail < rest ? tail : rest);
  m_remaining = rest - (tail < rest ? tail : rest);
  return true;
}

}  // namespace corvane
