#pragma once
// Reading and writing the library's binary configuration data: little-endian 32-bit values
// and length-prefixed byte runs (a signed 32-bit length, then that many bytes, no padding).
// The reader carries an end: a read that does not fit fails, changes neither its output nor
// the position, and marks the reader failed, so a caller can check once after a run of reads.
#include "common/base/byte_io.h"
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class ByteReader {
 public:
  // Counts read through ReadCount never exceed this; for blobs whose end is unknown it is
  // what keeps a bad count from sizing a huge list, and it bounds their run lengths too.
  static constexpr u32 kMaxCount = 1u << 24;

  ByteReader(const void* bytes, size_t size);
  // Over data of unknown size: only the counts and run lengths are bounded.
  static ByteReader Unsized(const void* bytes);

  u32 position() const { return static_cast<u32>(reader_.position()); }
  bool ok() const { return reader_.ok(); }
  bool failed() const { return reader_.failed(); }
  size_t remaining() const { return reader_.remaining(); }

  bool ReadU32(u32& out);
  bool ReadI32(i32& out);
  bool ReadU16(u16& out);
  bool ReadF32(f32& out);
  bool ReadRaw(void* out, size_t n);
  // A list count (u32) not above max and not above kMaxCount.
  bool ReadCount(u32& out, u32 max = kMaxCount);
  // A length-prefixed run; a negative length or a run past the end fails.
  bool ReadBytes(LibString& out);
  bool ReadBytes(TrackedVector<u8>& out);

 private:
  ByteReader(const u8* bytes, size_t end, bool unsized) : reader_(bytes, end), unsized_(unsized) {}
  template <typename Out>
  bool ReadRun(Out& out);

  base::SpanReader reader_;
  bool unsized_ = false;
};

class ByteWriter {
 public:
  ByteWriter() : bytes_(TrackedAllocator<u8>("EASTL vector")) {}

  void WriteU32(u32 v) { WriteRaw(&v, sizeof v); }
  void WriteI32(i32 v) { WriteRaw(&v, sizeof v); }
  void WriteU16(u16 v) { WriteRaw(&v, sizeof v); }
  void WriteF32(f32 v) { WriteRaw(&v, sizeof v); }
  void WriteRaw(const void* data, size_t n);
  // The i32 length, then the bytes. Runs longer than the i32 range are refused (false).
  bool WriteBytes(const void* data, size_t n);
  bool WriteBytes(const LibString& text) { return WriteBytes(text.data(), text.size()); }

  size_t Size() const { return bytes_.size(); }
  const u8* Data() const { return bytes_.data(); }
  void Free();

 private:
  TrackedVector<u8> bytes_;
};

}  // namespace corvane
