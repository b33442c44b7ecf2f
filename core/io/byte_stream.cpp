/*
 * Decodes and encodes configuration data: the reader passes fixed-size reads to a span reader, but
 * checks counts and length-prefixed runs itself, peeking at the prefix before it consumes
 * anything. The writer appends values in native byte order to one growing vector, hence the
 * little-endian requirement.
 */
#include "core/io/byte_stream.h"

#include <bit>
#include <cstring>
#include <limits>

namespace corvane {

static_assert(std::endian::native == std::endian::little, "the wire form is little-endian");

namespace {
// Positions are 32-bit, so a reader never covers more than 4 GB.
constexpr size_t kMaxReaderSize = std::numeric_limits<u32>::max();
}  // namespace

ByteReader::ByteReader(const void* bytes, size_t size)
    : reader_(bytes, bytes ? (size < kMaxReaderSize ? size : kMaxReaderSize) : 0) {}

ByteReader ByteReader::Unsized(const void* bytes) {
  return ByteReader(static_cast<const u8*>(bytes), bytes ? kMaxReaderSize : 0, true);
}

bool ByteReader::ReadRaw(void* out, size_t n) { return reader_.ReadRaw(out, n); }
bool ByteReader::ReadU32(u32& out) { return reader_.Read(out); }
bool ByteReader::ReadI32(i32& out) { return reader_.Read(out); }
bool ByteReader::ReadU16(u16& out) { return reader_.Read(out); }
bool ByteReader::ReadF32(f32& out) { return reader_.Read(out); }

bool ByteReader::ReadCount(u32& out, u32 max) {
  u32 v;
  // The position moves only after both caps pass, so a rejected count stays unread and out keeps
  // its value.
  if (!reader_.Peek(v) || v > max || v > kMaxCount) return reader_.MarkFailed();
  reader_.Skip(sizeof v);
  out = v;
  return true;
}

template <typename Out>
bool ByteReader::ReadRun(Out& out) {
  i32 length;
  // Peek must come first: with fewer than four bytes left the unsigned subtraction would wrap.
  // With 10 bytes left, a length of 6 passes and 7 fails.
  if (!reader_.Peek(length) || length < 0 || static_cast<size_t>(length) > reader_.remaining() - sizeof length)
    return reader_.MarkFailed();
  // Without a known end a run is a count like any other, capped before it is sized.
  if (unsized_ && static_cast<u32>(length) > kMaxCount) return reader_.MarkFailed();
  const u8* run = reader_.cursor() + sizeof length;
  out.assign(run, run + length);
  reader_.Skip(sizeof length + static_cast<size_t>(length));
  return true;
}

bool ByteReader::ReadBytes(LibString& out) { return ReadRun(out); }
bool ByteReader::ReadBytes(TrackedVector<u8>& out) { return ReadRun(out); }

void ByteWriter::WriteRaw(const void* data, size_t n) {
  if (!n) return;
  const u8* b = static_cast<const u8*>(data);
  bytes_.insert(bytes_.end(), b, b + n);
}

bool ByteWriter::WriteBytes(const void* data, size_t n) {
  // Tested before the prefix is written, so a refused run appends nothing.
  if (n > static_cast<size_t>(std::numeric_limits<i32>::max())) return false;
  WriteI32(static_cast<i32>(n));
  WriteRaw(data, n);
  return true;
}

void ByteWriter::Free() {
  // Swapping hands the old storage to this local, which releases it on return; clear() would keep
  // the capacity.
  TrackedVector<u8> empty(bytes_.get_allocator());
  bytes_.swap(empty);
}

}  // namespace corvane
