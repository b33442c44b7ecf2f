// Byte reader and writer (wire form, truncated and hostile runs) and formatted text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/io/byte_stream.h"
#include "core/text/format.h"

using namespace corvane;

namespace {

std::vector<u8> Bytes(const ByteWriter& w) { return std::vector<u8>(w.Data(), w.Data() + w.Size()); }

TEST(ByteStream, RunRoundTrip) {
  ByteWriter w;
  const u8 three[] = {1, 2, 3};
  ASSERT_TRUE(w.WriteBytes(three, 3));
  // A run is a four-byte little-endian length followed by its bytes, so three bytes take seven.
  EXPECT_EQ(Bytes(w), (std::vector<u8>{3, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(w.Size(), 7u);

  // The reader is given a raw pointer, so the bytes are kept in a named local that lives as long
  // as the reader.
  const auto data = Bytes(w);
  ByteReader r(data.data(), data.size());
  LibString out;
  ASSERT_TRUE(r.ReadBytes(out));
  EXPECT_EQ(out, LibString("\x01\x02\x03"));
  EXPECT_EQ(r.position(), 7u);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteStream, EmptyRun) {
  ByteWriter w;
  // A null pointer is accepted with a zero length, and the length prefix is still written.
  w.WriteBytes(nullptr, 0);
  EXPECT_EQ(Bytes(w), (std::vector<u8>{0, 0, 0, 0}));
  const auto data = Bytes(w);
  ByteReader r(data.data(), data.size());
  // Starts with two elements to show that an empty run clears the output instead of leaving it
  // alone.
  TrackedVector<u8> out{1, 2};
  ASSERT_TRUE(r.ReadBytes(out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.position(), 4u);
}

TEST(ByteStream, ValuesAreLittleEndian) {
  ByteWriter w;
  w.WriteU32(0x04030201u);
  w.WriteU16(0x0605);
  w.WriteI32(-2);
  w.WriteF32(1.0f);
  // Values are packed without padding: the i32 after the u16 starts at offset 6. 1.0f has the bits
  // 0x3F800000, so its last two bytes are 0x80 and 0x3F.
  EXPECT_EQ(Bytes(w), (std::vector<u8>{1, 2, 3, 4, 5, 6, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F}));
  const auto data = Bytes(w);
  ByteReader r(data.data(), data.size());
  u32 a;
  u16 b;
  i32 c;
  f32 d;
  // The && operators fix the order of the reads, which must match the order of the writes.
  ASSERT_TRUE(r.ReadU32(a) && r.ReadU16(b) && r.ReadI32(c) && r.ReadF32(d));
  EXPECT_EQ(a, 0x04030201u);
  EXPECT_EQ(b, 0x0605);
  EXPECT_EQ(c, -2);
  EXPECT_EQ(d, 1.0f);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.ReadU16(b));  // nothing left
  EXPECT_TRUE(r.failed());
}

TEST(ByteStream, RunsThatDoNotFitFailWithoutReadingPastTheEnd) {
  struct Row {
    std::vector<u8> bytes;
    const char* what;
  } rows[] = {
      {{}, "empty"},
      {{3, 0, 0}, "truncated length"},
      {{3, 0, 0, 0, 1, 2}, "run one byte short"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 1}, "negative length"},
      {{0xFF, 0xFF, 0xFF, 0x7F, 1}, "huge length"},
  };
  for (const Row& row : rows) {
    // A heap copy of exactly the row's size, so ASan sees any read past it.
    std::unique_ptr<u8[]> exact(new u8[row.bytes.size() + (row.bytes.empty() ? 1 : 0)]);
    // An empty vector may return a null data pointer, which memcpy does not allow even for zero
    // bytes.
    if (!row.bytes.empty()) std::memcpy(exact.get(), row.bytes.data(), row.bytes.size());
    ByteReader r(exact.get(), row.bytes.size());
    LibString out("unchanged");
    EXPECT_FALSE(r.ReadBytes(out)) << row.what;
    EXPECT_TRUE(r.failed()) << row.what;
    EXPECT_EQ(out, LibString("unchanged")) << row.what;
    // A failed run consumes nothing, not even a length prefix that was itself readable.
    EXPECT_EQ(r.position(), 0u) << row.what;
  }
}

TEST(ByteStream, AFailedReaderStaysFailed) {
  const u8 data[] = {9, 0, 0, 0, 1, 0, 0, 0, 42};
  ByteReader r(data, sizeof data);
  LibString out;
  // After the prefix only five bytes remain.
  EXPECT_FALSE(r.ReadBytes(out));  // 9 bytes do not follow
  u32 v = 0;
  EXPECT_FALSE(r.ReadU32(v));  // even though 4 bytes are there
  EXPECT_EQ(v, 0u);
}

TEST(ByteStream, CountsAreCapped) {
  const u8 data[] = {0, 0, 0, 1, 5, 0, 0, 0};  // 1 << 24, then 5
  ByteReader r(data, sizeof data);
  u32 n = 0;
  EXPECT_TRUE(r.ReadCount(n));
  // The cap is inclusive: exactly 1 << 24 passes, and 0x01000001 below is refused.
  EXPECT_EQ(n, ByteReader::kMaxCount);
  // The 5 is far below the general cap but above the limit of 4 passed in.
  EXPECT_FALSE(r.ReadCount(n, 4));
  const u8 over[] = {1, 0, 0, 1};
  auto unsized = ByteReader::Unsized(over);
  EXPECT_FALSE(unsized.ReadCount(n));
  // A null pointer counts as empty whatever size is given with it.
  EXPECT_EQ(ByteReader(nullptr, 10).remaining(), 0u);
}

TEST(ByteStream, RunsOfAnUnsizedReaderAreCappedLikeCounts) {
  // Hostile lengths over an 8-byte heap block: a run above the cap fails before anything is
  // read or sized, so ASan sees no read past the block.
  struct Row {
    u32 length;
    bool ok;
  } rows[] = {{4, true}, {ByteReader::kMaxCount + 1, false}, {0x7FFFFFFFu, false}, {0x80000000u, false}};
  for (const Row& row : rows) {
    // Room for the prefix and four bytes of data, so the accepted row ends exactly at position 8.
    std::unique_ptr<u8[]> blob(new u8[8]{});
    std::memcpy(blob.get(), &row.length, 4);
    auto r = ByteReader::Unsized(blob.get());
    LibString out("unchanged");
    EXPECT_EQ(r.ReadBytes(out), row.ok) << row.length;
    EXPECT_EQ(r.position(), row.ok ? 8u : 0u) << row.length;
    if (!row.ok) {
      EXPECT_EQ(out, LibString("unchanged"));
    }
  }
}

TEST(ByteStream, WriterCountsAsMiscAndFrees) {
  // Other live allocations may already count in this category, so the test compares against a
  // starting value instead of zero.
  const u64 before = CategoryBytes(kCategoryMisc);
  ByteWriter w;
  std::vector<u8> big(4096, 7);
  w.WriteBytes(big.data(), big.size());
  // 4096 bytes plus the four-byte prefix. The buffer may reserve more than it uses, hence the
  // lower bound.
  EXPECT_GE(CategoryBytes(kCategoryMisc), before + 4100);
  w.Free();
  EXPECT_EQ(w.Size(), 0u);
  // The writer is still in scope here, so Free itself has to return the memory, not the
  // destructor.
  EXPECT_EQ(CategoryBytes(kCategoryMisc), before);
}

TEST(FormatString, FormatsLikePrintf) {
  LibString out;
  FormatString(out, "Type: %s,Size: %f KB\n", "Misc", 1.5);
  EXPECT_EQ(out, LibString("Type: Misc,Size: 1.500000 KB\n"));
  EXPECT_EQ(FormatString("%d-%u", -3, 4u), LibString("-3-4"));
}

TEST(FormatString, CutsAtTheWorkBuffer) {
  const std::string longText(20000, 'x');
  const LibString out = FormatString("%s", longText.c_str());
  // One character of the buffer goes to the terminator; longer text is cut without an error.
  EXPECT_EQ(out.size(), kFormatBufferSize - 1);
}

TEST(Decimal, PlainDigits) {
  EXPECT_EQ(DecimalU32(0xFFFFFFFFu), LibString("4294967295"));
  EXPECT_EQ(DecimalU16(0xFFFF), LibString("65535"));
  EXPECT_EQ(DecimalU16(0), LibString("0"));
  // Written as a subtraction because 2147483648 does not fit in an int, so the minimum has no
  // direct int literal.
  EXPECT_EQ(DecimalI32(-2147483647 - 1), LibString("-2147483648"));
  EXPECT_EQ(DecimalI32(7), LibString("7"));
  EXPECT_EQ(DecimalU64(18446744073709551615ull), LibString("18446744073709551615"));
}

}  // namespace
