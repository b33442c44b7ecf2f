// The qsa four-channel bit decode against a component-at-a-time reading of the same rows: every
// uniform width at every starting bit, mixed widths, records consecutive, shared per channel or
// named per axis, short last groups, and rows that end right after their last component.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kinet/SDK/core/src/krQsaGroups.h"

namespace {

using KR::qsa::Axes;
using KR::qsa::GroupInfos;
using KR::qsa::GroupLayout;

// The 24-bit little-endian value at byte bit / 8, shifted and masked.
u32 readComponent(const u8* row, u64 bit, u32 width) {
  const u8* p = row + (bit >> 3);
  const u32 v = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16;
  return (v >> (bit & 7)) & ((1u << width) - 1);
}

f32 lane(__m128 v, int i) {
  alignas(16) f32 f[4];
  _mm_store_ps(f, v);
  return f[i];
}
u32 lane(__m128i v, int i) {
  alignas(16) u32 u[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(u), v);
  return u[i];
}

struct Group {
  u8 info[36] = {};
  std::vector<f32> records;
  u32 width(int c, int a) const { return info[9 * c + a]; }
  u32 record(int c, int a) const { return info[9 * c + 6 + a]; }
};

// How the four channels name their records.
enum class Records {
  Consecutive,  // channel c, all axes: record 1 + c
  PerChannel,   // channel c, all axes: record 3 - c
  PerAxis,      // every axis its own record, out of order
};

// Four channels with the given widths and records.
Group makeGroup(std::mt19937& rng, const u32 (&widths)[12], Records records) {
  Group g;
  std::uniform_real_distribution<f32> u(-3, 3);
  const u32 numRecords = records == Records::PerAxis ? 12 : 5;
  for (u32 r = 0; r < numRecords; ++r) {
    f32 lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = u(rng), hi[a] = lo[a] + std::fabs(u(rng));
    g.records.insert(g.records.end(), {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
  }
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 3; ++a) {
      g.info[9 * c + a] = u8(widths[3 * c + a]);
      g.info[9 * c + 3 + a] = u8(rng());
      // Per-axis records out of order, so that a gather by the wrong field shows.
      g.info[9 * c + 6 + a] = u8(records == Records::PerAxis      ? (11 - (3 * c + a) + 5) % 12
                                 : records == Records::PerChannel ? 3 - c
                                                                  : 1 + c);
    }
  return g;
}

// Checks one row read at `cursor` against the component reads and the dequantisation formula.
void expectRow(const Group& grp, const u8* row, u64 available, u64 cursor) {
  GroupLayout g;
  KR::qsa::groupLayout(grp.info, grp.records.data(), cursor, g);
  __m128i q[3];
  KR::qsa::readRow(row, available, g, q);
  const Axes axes = KR::qsa::decodeRow(row, available, g);
  const __m128 perAxis[3] = {axes.x, axes.y, axes.z};
  u64 bit = cursor;
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 3; ++a) {
      const u32 w = grp.width(c, a);
      const u32 want = readComponent(row, bit, w);
      const int k = 3 * c + a;
      ASSERT_EQ(lane(q[k / 4], k % 4), want) << "component " << k << " width " << w << " at bit " << bit;
      const f32* r = grp.records.data() + 6 * grp.record(c, a);
      const f32 value = f32(want) * ((r[3 + a] - r[a]) * (1.0f / f32((1u << w) - 1))) + r[a];
      ASSERT_EQ(lane(perAxis[a], c), value) << "channel " << c << " axis " << a;
      bit += w;
    }
  EXPECT_EQ(g.bits, bit - cursor);
}

TEST(QsaGroups, UniformWidthsAtEveryStartingBitMatchTheComponentReads) {
  std::mt19937 rng(7);
  std::vector<u8> rows(96);
  for (u8& b : rows) b = u8(rng());
  for (u32 w = 1; w <= 17; ++w)
    for (u64 cursor : {0, 1, 2, 3, 4, 5, 6, 7, 13, 150}) {
      u32 widths[12];
      for (u32& x : widths) x = w;
      for (Records r : {Records::Consecutive, Records::PerChannel, Records::PerAxis}) {
        SCOPED_TRACE(testing::Message() << "width " << w << " cursor " << cursor << " records " << int(r));
        expectRow(makeGroup(rng, widths, r), rows.data(), rows.size(), cursor);
      }
    }
}

TEST(QsaGroups, MixedWidthsMatchTheComponentReads) {
  std::mt19937 rng(11);
  std::vector<u8> rows(96);
  for (u8& b : rows) b = u8(rng());
  for (int i = 0; i < 2000; ++i) {
    u32 widths[12];
    for (u32& x : widths) x = 1 + rng() % 17;
    if (i % 3 == 0) widths[5] = 17, widths[6] = 17, widths[7] = 17;  // wide blocks
    const u64 cursor = rng() % 200;
    SCOPED_TRACE(testing::Message() << "case " << i);
    expectRow(makeGroup(rng, widths, Records(i % 3)), rows.data(), rows.size(), cursor);
    if (HasFatalFailure()) return;
  }
}

// A row that ends exactly where its last component's three bytes end, at the end of its own
// allocation: the windows past it are read from a padded copy (AddressSanitizer watches).
TEST(QsaGroups, ARowEndingAfterItsLastComponentIsReadInsideItsBytes) {
  std::mt19937 rng(3);
  for (u32 w : {1u, 5u, 14u, 17u})
    for (u64 cursor : {0, 3, 7, 41}) {
      u32 widths[12];
      for (u32& x : widths) x = w;
      const Group grp = makeGroup(rng, widths, Records::Consecutive);
      const u64 lastStart = cursor + 11 * w;
      const size_t bytes = size_t(lastStart / 8 + 3);
      std::unique_ptr<u8[]> row(new u8[bytes]);
      for (size_t i = 0; i < bytes; ++i) row[i] = u8(rng());
      SCOPED_TRACE(testing::Message() << "width " << w << " cursor " << cursor);
      expectRow(grp, row.get(), bytes, cursor);
    }
}

TEST(QsaGroups, AShortGroupPadsItsSpareLanesWithWidthOneAndRecordZero) {
  u8 infos[36];
  for (int i = 0; i < 36; ++i) infos[i] = u8(0xC0 + i);
  for (u32 valid = 1; valid <= 4; ++valid) {
    GroupInfos padded;
    const u8* got = padded.take(infos, valid);
    if (valid == 4) {
      EXPECT_EQ(got, infos);
      continue;
    }
    EXPECT_EQ(std::memcmp(got, infos, 9 * valid), 0);
    for (u32 c = valid; c < 4; ++c)
      for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(got[9 * c + a], 1) << "width of spare lane " << c;
        EXPECT_EQ(got[9 * c + 6 + a], 0) << "record of spare lane " << c;
      }
  }
}

TEST(QsaGroups, BasesComeOutOneAxisPerRegister) {
  u8 info[36] = {};
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 3; ++a) info[9 * c + 3 + a] = u8(10 * c + a + 200 * (c == 3));
  __m128 b[3];
  KR::qsa::groupBases(info, b);
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 3; ++a) EXPECT_EQ(lane(b[a], c), f32(info[9 * c + 3 + a])) << c << " " << a;
}

}  // namespace
