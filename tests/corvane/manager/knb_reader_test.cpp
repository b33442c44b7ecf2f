// The bundle reader on kit-written bundles and hand-made corners, and the FNV-1 hash.
#include <gtest/gtest.h>

#include <cstring>

#include "export/src/fnv_hash.h"
#include "export/src/knb_bundle_reader.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

using corvane::KnbBundleReader;
using corvane::KnbEntry;
namespace kb = assetkit::bundle;
namespace ak = assetkit::network;

// Writes bundles with the asset kit, walks them with the bundle reader and compares what comes out
// with the description that went in. Entry builds one description with predictable bytes, and
// ReadAll collects the entries and reports whether the walk reached the end of the buffer, which
// separates a finished bundle from one given up half-way. The entries point into the blob and do
// not copy it, so the blob has to outlive them. The last test checks the hash against fixed values
// and against the kit's own version.
kb::EntryDesc Entry(u32 type, u32 id, u32 bytes, u32 alignment) {
  kb::EntryDesc e;
  e.type = type;
  e.id = id;
  e.alignment = alignment;
  // Byte i is id * 7 + i, cut to 8 bits, so entries with different ids begin differently: id 1
  // starts at 7, id 2 at 14.
  for (u32 i = 0; i < bytes; ++i) e.data.push_back(static_cast<u8>(id * 7 + i));
  for (u32 i = 0; i < 16; ++i) e.guid[i] = static_cast<u8>(0xA0 + i);
  return e;
}

// Reads every entry; `complete` tells whether the walk ended at the end of the buffer.
std::vector<KnbEntry> ReadAll(const ak::AlignedBlob& blob, bool* complete) {
  KnbBundleReader r;
  r.init(blob.data(), blob.size());
  std::vector<KnbEntry> out;
  KnbEntry e;
  while (r.next(e)) out.push_back(e);
  *complete = r.atEnd();
  return out;
}

TEST(KnbReader, AnEntryNeedsMoreThanItsHeader) {
  kb::BundleDesc b;
  b.entries = {Entry(20, 1, 0, 1)};
  ak::AlignedBlob exact(kb::Bundle(b));
  // With no data and alignment 1 the entry is its 48-byte header alone. The reader yields nothing
  // for it, yet counts the walk as complete.
  ASSERT_EQ(exact.size(), 48u);
  bool complete = false;
  EXPECT_TRUE(ReadAll(exact, &complete).empty());
  EXPECT_TRUE(complete);

  b.entries = {Entry(20, 1, 1, 1)};
  ak::AlignedBlob one(kb::Bundle(b));
  ASSERT_EQ(one.size(), 49u);
  const std::vector<KnbEntry> entries = ReadAll(one, &complete);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(complete);
  // The data pointer lies inside the blob, straight after the 48-byte header.
  EXPECT_EQ(entries[0].data, one.data() + 48);
  EXPECT_EQ(entries[0].size, 1u);
  EXPECT_EQ(entries[0].data[0], 7);
}

// Alignment is judged by the address in memory, not by the offset in the bundle, so each alignment
// is tried from 16 starting positions.
TEST(KnbReader, DataStartsAtItsAlignmentFromWhereverTheBufferLies) {
  for (u32 alignment : {1u, 2u, 4u, 8u, 16u}) {
    for (u32 base = 0; base < 16; ++base) {
      kb::BundleDesc b;
      // The writer pads for this base and the blob is placed at the same one. If the two differed,
      // the padding would not match the addresses the reader sees.
      b.base = base;
      // Sizes 5, 7 and 3 are odd, so for alignments above 1 the next header starts off the
      // boundary and padding is needed.
      b.entries = {Entry(20, 1, 5, alignment), Entry(21, 2, 7, alignment), Entry(22, 3, 3, 16)};
      const std::vector<u8> bytes = kb::Bundle(b);
      ak::AlignedBlob blob(bytes, 16, base);
      bool complete = false;
      const std::vector<KnbEntry> entries = ReadAll(blob, &complete);
      SCOPED_TRACE(testing::Message() << "alignment " << alignment << " base " << base);
      ASSERT_EQ(entries.size(), 3u);
      EXPECT_TRUE(complete);
      // The expected places come from the kit, worked out apart from the reader's own arithmetic.
      const std::vector<u64> offsets = kb::DataOffsets(b);
      for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].type, b.entries[i].type);
        EXPECT_EQ(entries[i].id, b.entries[i].id);
        EXPECT_EQ(entries[i].size, b.entries[i].data.size());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(entries[i].data) % b.entries[i].alignment, 0u);
        EXPECT_EQ(entries[i].data, blob.data() + offsets[i]);
        EXPECT_EQ(std::memcmp(entries[i].data, b.entries[i].data.data(), entries[i].size), 0);
        EXPECT_EQ(std::memcmp(entries[i].guid, b.entries[i].guid.data(), 16), 0);
      }
    }
  }
}

// A way to damage the second entry before the bundle is written, and a number of bytes to cut from
// the finished bundle.
struct RefusedRow {
  const char* name;
  void (*spoil)(kb::EntryDesc& second);
  u32 cutBytes;
};

TEST(KnbReader, BadEntriesEndTheWalkAndKeepWhatCameBefore) {
  const RefusedRow rows[] = {
      {"alignment 32", [](kb::EntryDesc& e) { e.alignment = 32; }, 0},
      {"alignment 0", [](kb::EntryDesc& e) { e.alignment = 0; }, 0},
      {"alignment 3", [](kb::EntryDesc& e) { e.alignment = 3; }, 0},
      {"version 9", [](kb::EntryDesc& e) { e.version = 9; }, 0},
      {"version 11", [](kb::EntryDesc& e) { e.version = 11; }, 0},
      {"header size 48", [](kb::EntryDesc& e) { e.headerSize = 48; }, 0},
      {"stated size one past the end", [](kb::EntryDesc& e) { e.statedSize = e.data.size() + 1; }, 0},
      {"stated size huge", [](kb::EntryDesc& e) { e.statedSize = ~0ull; }, 0},
      {"data cut short", [](kb::EntryDesc&) {}, 1},
  };
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    kb::BundleDesc b;
    b.base = 5;
    b.entries = {Entry(20, 1, 9, 4), Entry(21, 2, 24, 8)};
    // Only the second entry is damaged. The size ~0 is the overflow case: added to an offset it
    // would wrap round to a small number and seem to fit.
    row.spoil(b.entries[1]);
    b.cutBytes = row.cutBytes;
    ak::AlignedBlob blob(kb::Bundle(b), 16, b.base);
    // Starts as true, so the false expected below must have been set by the reader.
    bool complete = true;
    const std::vector<KnbEntry> entries = ReadAll(blob, &complete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, 1u);
    EXPECT_FALSE(complete);
  }
}

TEST(KnbReader, NullOrEmptyBufferYieldsNothing) {
  KnbBundleReader r;
  KnbEntry e;
  // A null buffer yields nothing even with a size of 1000 given, and counts as being at its end.
  r.init(nullptr, 1000);
  EXPECT_FALSE(r.next(e));
  EXPECT_TRUE(r.atEnd());
  const u8 none[4] = {};
  r.init(none, 0);
  EXPECT_FALSE(r.next(e));
}

TEST(Fnv1, KnownVectorsAndAgreementWithTheKit) {
  EXPECT_EQ(corvane::Fnv1Hash32(""), 0x811C9DC5u);
  EXPECT_EQ(corvane::Fnv1Hash32("a"), 0x050C5D7Eu);
  // FNV-1 multiplies before it mixes the byte; FNV-1a of "a" would be 0xE40C292C.
  EXPECT_NE(corvane::Fnv1Hash32("a"), 0xE40C292Cu);
  // The last text has bytes above 0x7F: a hash that mixed them in as negative char values would
  // differ from one that takes them as 0 to 255.
  for (const char* text : {"ControlParameters|Speed", "Hero,0", "Hero,1", "x,1,2,3", "\xff\x80 high bytes"})
    EXPECT_EQ(corvane::Fnv1Hash32(text), assetkit::animset::Fnv1(text)) << text;
  // Compiles only if the hash can be worked out at compile time.
  static_assert(corvane::Fnv1Hash32("") == 0x811C9DC5u);
}

}  // namespace
