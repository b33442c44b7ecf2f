/*
 * Checks that what a ByteBuilder writes comes back through a SpanReader in either byte order, and
 * that the reader refuses whatever does not fit. A refused Read leaves its output alone and makes
 * the reader fail for good, while a refused Peek does not.
 */
#include <gtest/gtest.h>

#include "common/base/byte_io.h"

namespace {

TEST(ByteIo, WritesAndReadsBothByteOrders) {
  for (base::ByteOrder order : {base::ByteOrder::Little, base::ByteOrder::Big}) {
    base::ByteBuilder w(order);
    w.Write<u16>(0x1234);
    w.Write<u32>(0xA1B2C3D4u);
    w.Write<f32>(1.5f);
    w.Write<i64>(-2);
    // 2 + 4 + 4 + 8 bytes: writes are packed without padding, so the u32 starts at byte 2.
    ASSERT_EQ(w.size(), 18u);
    if (order == base::ByteOrder::Big) {
      EXPECT_EQ(w.bytes()[0], 0x12);
      EXPECT_EQ(w.bytes()[2], 0xA1);
    } else {
      EXPECT_EQ(w.bytes()[0], 0x34);
      EXPECT_EQ(w.bytes()[2], 0xD4);
    }
    base::SpanReader r(w.bytes().data(), w.size(), order);
    EXPECT_EQ(r.ReadOr<u16>(0), 0x1234);
    EXPECT_EQ(r.ReadOr<u32>(0), 0xA1B2C3D4u);
    EXPECT_EQ(r.ReadOr<f32>(0), 1.5f);
    EXPECT_EQ(r.ReadOr<i64>(0), -2);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(ByteIo, ReaderNeverPassesItsEnd) {
  const u8 bytes[3] = {1, 2, 3};
  base::SpanReader r(bytes, sizeof bytes);
  u32 v = 77;
  EXPECT_FALSE(r.Read(v));
  EXPECT_EQ(v, 77u);  // output untouched
  EXPECT_TRUE(r.failed());
  u8 b = 0;
  EXPECT_FALSE(r.Read(b));  // a failed reader stays failed
  base::SpanReader r2(bytes, sizeof bytes);
  EXPECT_TRUE(r2.Skip(3));
  EXPECT_FALSE(r2.Skip(1));
  base::SpanReader r3(bytes, sizeof bytes);
  EXPECT_FALSE(r3.Skip(SIZE_MAX));  // no overflow in the bound check
  // A null pointer makes the span empty whatever length comes with it.
  base::SpanReader empty(nullptr, 100);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(ByteIo, PatchAndAlign) {
  base::ByteBuilder w;
  w.Write<u8>(1);
  w.AlignTo(4);
  w.Write<u32>(0);
  // The u8 fills byte 0 and AlignTo(4) skips to 4, where the u32 placeholder sits.
  w.PatchAt<u32>(4, 0xDEADBEEFu);
  base::SpanReader r(w.bytes().data(), w.size());
  r.Skip(4);
  EXPECT_EQ(r.ReadOr<u32>(0), 0xDEADBEEFu);
}

}  // namespace

namespace {

TEST(ByteIo, PeekDoesNotMoveAndMarkFailedSticks) {
  const u8 bytes[6] = {1, 0, 0, 0, 9, 9};
  base::SpanReader r(bytes, sizeof bytes);
  u32 v = 0;
  EXPECT_TRUE(r.Peek(v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(r.position(), 0u);
  r.Skip(4);
  EXPECT_FALSE(r.Peek(v));  // two bytes left: does not fit, but the reader is not failed
  EXPECT_TRUE(r.ok());
  // MarkFailed returns false, so a caller can fail and return in one statement.
  EXPECT_FALSE(r.MarkFailed());
  u8 b = 0;
  EXPECT_FALSE(r.Read(b));
  EXPECT_EQ(b, 0);
}

}  // namespace
