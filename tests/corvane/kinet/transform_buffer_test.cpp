/*
 * Checks the memory layout of the transform buffer, its channel bitset and the id-string table,
 * and the inputs their validation refuses. The asset kit writes a stored block whose pointers are
 * still offsets; a test puts it in aligned memory, validates it, locates it so that the accessors
 * can read it, and dislocates it back to the same bytes. Validation comes before locating because
 * it reads the stored form. The refusal tests start from a good block and spoil a copy of it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
using KR::BitArray;
using KR::TransformBuffer;
using kinettest::DebugCapture;

// Builds the word from single bytes, so the result does not depend on the byte order of the host:
// 40 00 00 00 gives 0x40000000.
u32 loadBE(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

TEST(TransformBuffer, RequirementsFollowTheLayout) {
  struct Row {
    u32 n;
    // For n = 1 the bitset has one word: 104 + 4 = 108, rounded up to 112, plus 2 x 16 x 4 = 128,
    // gives 240. At n = 33 a second word fills the 112 bytes exactly and the arrays hold 36
    // entries: 112 + 1152 = 1264.
    u64 size;
  };
  // 104 + 4w bytes of header, bitset, descriptors and pointers; two arrays of 16 x round4(n).
  for (const Row& r : {Row{0, 112}, Row{1, 240}, Row{4, 240}, Row{5, 368}, Row{32, 1136}, Row{33, 1264}}) {
    const KR::AttribMemoryRequirements q = TransformBuffer::getMemoryRequirements(r.n);
    EXPECT_EQ(q.size, r.size) << r.n;
    EXPECT_EQ(q.alignment, 16u);
    EXPECT_EQ(q.size, ak::TransformBufferSize(r.n)) << r.n;  // the asset kit agrees
  }
}

TEST(TransformBuffer, InitLaysOutAlignedArraysOfFourChannelGroups) {
  const KR::AttribMemoryRequirements q = TransformBuffer::getMemoryRequirements(1);
  alignas(16) u8 mem[512];
  // Filled with a non-zero byte so that the cleared bitset below can only come from init, not from
  // memory that was zero already.
  std::memset(mem, 0xCD, sizeof(mem));
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(mem), sizeof(mem)};
  TransformBuffer* b = TransformBuffer::init(r, q, 1);
  ASSERT_EQ(static_cast<void*>(b), mem);
  // init moves the resource past the whole block, which lets the next block be placed right behind
  // it.
  EXPECT_EQ(r.ptr - reinterpret_cast<uintptr_t>(mem), q.size);
  EXPECT_EQ(b->getNumChannels(), 1u);
  EXPECT_EQ(b->getUsedFlags()->m_numWords, 1u);
  EXPECT_EQ(b->getUsedFlags()->m_data[0], 0u);
  EXPECT_FALSE(b->isFull());
  u8* pos = static_cast<u8*>(b->getElementData(KR::TB_ELEMENT_POSITION));
  u8* att = static_cast<u8*>(b->getElementData(KR::TB_ELEMENT_ATTITUDE));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pos) % 16, 0u);
  EXPECT_EQ(att - pos, 64);  // four entries of 16 bytes
  EXPECT_LE(att + 64, mem + q.size);
  EXPECT_EQ(b->getElementData(KR::TB_ELEMENT_VELOCITY_LINEAR), nullptr);
}

TEST(BitArray, ChannelIAtBit31MinusIModulo32) {
  alignas(16) u8 mem[64] = {};
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(mem), sizeof(mem)};
  BitArray* bits = BitArray::init(r, 40);
  bits->setBit(0);
  EXPECT_EQ(bits->m_data[0], 0x80000000u);
  bits->setBit(33);
  EXPECT_EQ(bits->m_data[1], 0x40000000u);
  bits->setBit(31);
  EXPECT_EQ(bits->m_data[0], 0x80000001u);
  EXPECT_TRUE(bits->isBitSet(33));
  bits->clearBit(0);
  EXPECT_FALSE(bits->isBitSet(0));
}

TEST(BitArray, FullFlagIgnoresBitsBeyondTheCount) {
  alignas(16) u8 mem[64] = {};
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(mem), sizeof(mem)};
  // 32 bits fill the word exactly, the edge case for a mask built from the count modulo 32, which
  // is 0 here.
  BitArray* b32 = BitArray::init(r, 32);
  for (u32 i = 0; i < 32; ++i) b32->setBit(i);
  EXPECT_TRUE(b32->calculateAreAllSet());
  b32->clearBit(17);
  EXPECT_FALSE(b32->calculateAreAllSet());
  // Cut from the same resource behind b32. Only 5 of the 32 bits in its word count, so the word
  // does not become all ones and the check has to look at the top five alone.
  BitArray* b5 = BitArray::init(r, 5);
  for (u32 i = 0; i < 5; ++i) b5->setBit(i);
  EXPECT_TRUE(b5->calculateAreAllSet());
  b5->clearBit(4);
  EXPECT_FALSE(b5->calculateAreAllSet());
}

TEST(TransformBuffer, StoredBlockLocatesDislocatesAndRelocates) {
  ak::PoseDesc pose;
  pose.numChannels = 6;
  pose.positions = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  pose.attitudes = {{0, 0, 0, 1}, {0, 1, 0, 0}};
  pose.usedChannels = {0, 1, 5};
  const std::vector<u8> stored = ak::TransformBufferBlock(pose);
  ak::AlignedBlob blob(stored);
  KR::BlobCheck check(blob.data(), blob.size(), "buffer");
  ASSERT_TRUE(TransformBuffer::validate(check, 0, blob.size()));
  auto* b = reinterpret_cast<TransformBuffer*>(blob.data());
  ASSERT_TRUE(TransformBuffer::locate(b));
  EXPECT_EQ(b->getPosQuatChannelPos(1)->y, 5.0f);
  EXPECT_EQ(b->getPosQuatChannelQuat(1)->y, 1.0f);
  EXPECT_TRUE(b->getUsedFlags()->isBitSet(5));
  EXPECT_FALSE(b->getUsedFlags()->isBitSet(2));

  // A copy of the block relocated to its new address reads the same.
  ak::AlignedBlob copy(blob.bytes());
  // The copied bytes hold pointers into the first blob, since b is still located; relocate has to
  // move them to the new block. The bitset pointer shows it: it must land 56 bytes into the copy.
  auto* c = reinterpret_cast<TransformBuffer*>(copy.data());
  ASSERT_TRUE(TransformBuffer::relocate(c, c));
  EXPECT_EQ(c->getPosQuatChannelPos(0)->z, 3.0f);
  EXPECT_EQ(reinterpret_cast<u8*>(c->getUsedFlags()), copy.data() + 56);

  ASSERT_TRUE(TransformBuffer::dislocate(b));
  EXPECT_EQ(blob.bytes(), stored);
}

TEST(TransformBuffer, SerialisedPoseIsBigEndian) {
  ak::PoseDesc pose;
  pose.numChannels = 2;
  pose.positions = {{1, 0, 0, 0}, {0, 2, 0, 0}};
  pose.usedChannels = {1};
  ak::AlignedBlob blob(ak::TransformBufferBlock(pose));
  auto* b = reinterpret_cast<TransformBuffer*>(blob.data());
  TransformBuffer::locate(b);
  // With a null target only the size comes back, so a caller can allocate first: 20 + 4 + 64 = 88
  // bytes for two channels.
  const u32 size = b->serialise(nullptr);
  EXPECT_EQ(size, 20u + 4 + 32 * 2);
  std::vector<u8> out(size, 0xEE);
  EXPECT_EQ(b->serialise(out.data()), size);
  EXPECT_EQ(loadBE(&out[0]), 2u);
  // Offsets from the start of the output: the bitset at 12, and the channels at 12 + 8 for its two
  // counts + 4 for its one word = 24.
  EXPECT_EQ(loadBE(&out[4]), 12u);
  EXPECT_EQ(loadBE(&out[8]), 24u);
  EXPECT_EQ(loadBE(&out[12]), 2u);           // bit count
  EXPECT_EQ(loadBE(&out[16]), 1u);           // word count
  EXPECT_EQ(loadBE(&out[20]), 0x40000000u);  // channel 1
  f32 one = 1.0f, two = 2.0f;
  u32 oneBits, twoBits;
  std::memcpy(&oneBits, &one, 4);
  std::memcpy(&twoBits, &two, 4);
  EXPECT_EQ(loadBE(&out[24]), oneBits);           // channel 0 position x
  // The output interleaves the channels, 16 bytes of position then 16 of attitude each, unlike the
  // separate arrays in memory.
  EXPECT_EQ(loadBE(&out[24 + 32 + 4]), twoBits);  // channel 1 position y
  EXPECT_EQ(loadBE(&out[24 + 16 + 12]), oneBits); // channel 0 attitude w
}

TEST(TransformBuffer, HostileBlocksAreRefused) {
  ak::PoseDesc pose;
  pose.numChannels = 3;
  const std::vector<u8> good = ak::TransformBufferBlock(pose);
  struct Case {
    const char* what;
    size_t offset;
    u64 value;
    int width;
  };
  const Case cases[] = {
      {"size beyond the bytes", 0, 100000, 8},   {"channel count too big", 16, 1000, 4},
      {"no elements", 24, 0, 4},                 {"too many elements", 24, 9, 4},
      {"descriptors outside", 32, 1u << 30, 8},  {"moved pointer array", 40, 60, 8},
      {"bitset elsewhere", 48, 64, 8},           {"bitset count", 56, 4, 4},
      {"element array moved", 92, 16, 8},        {"element alignment", 76, 3, 4},
  };
  for (const Case& c : cases) {
    std::vector<u8> bad = good;
    // Copies the low bytes of value on a little-endian host, so a 4-byte field takes the number as
    // written in the table.
    std::memcpy(bad.data() + c.offset, &c.value, size_t(c.width));
    ak::AlignedBlob blob(bad);
    DebugCapture capture;
    KR::BlobCheck check(blob.data(), blob.size(), "buffer");
    EXPECT_FALSE(TransformBuffer::validate(check, 0, blob.size())) << c.what;
    EXPECT_EQ(capture.lines().size(), 1u) << c.what;
    EXPECT_EQ(blob.bytes(), bad) << c.what;  // nothing written
  }
  // Positions and attitudes are 16-byte vectors at 16-byte alignment; narrower elements pack
  // the arrays tighter than the accessors read them. Here both are 4 bytes at alignment 4 and
  // the arrays placed where that layout puts them (n = 3: header, bitset and tables end at 108).
  {
    // Three channels round up to four entries of 4 bytes, so the arrays start at 108 and 108 + 16
    // = 124. The offsets agree with the narrow sizes, which leaves the element size itself as the
    // thing to refuse.
    std::vector<u8> narrow = good;
    const u32 four = 4;
    for (size_t at : {size_t(72), size_t(76), size_t(84), size_t(88)}) std::memcpy(narrow.data() + at, &four, 4);
    const u64 pos = 108, att = 124;
    std::memcpy(narrow.data() + 92, &pos, 8);
    std::memcpy(narrow.data() + 100, &att, 8);
    ak::AlignedBlob blob(narrow);
    DebugCapture capture;
    KR::BlobCheck check(blob.data(), blob.size(), "buffer");
    EXPECT_FALSE(TransformBuffer::validate(check, 0, blob.size()));
    ASSERT_EQ(capture.lines().size(), 1u);
    // The text is checked too, since a refusal for some other reason would pass the line above.
    EXPECT_NE(capture.lines()[0].find("of type 2 has size 4"), std::string::npos) << capture.lines()[0];
  }
  // Truncated and misaligned.
  ak::AlignedBlob whole(good);
  for (size_t cut : {size_t(0), size_t(40), good.size() - 16}) {
    KR::BlobCheck check(whole.data(), cut, "buffer");
    EXPECT_FALSE(TransformBuffer::validate(check, 0, cut)) << cut;
  }
  ak::AlignedBlob shifted(good, 16, 8);
  KR::BlobCheck check(shifted.data(), shifted.size(), "buffer");
  EXPECT_FALSE(TransformBuffer::validate(check, 0, shifted.size()));
}

TEST(IdStringTable, LookupsByIndexNameAndID) {
  ak::AlignedBlob blob(ak::IdStringTable({{7, "hips"}, {9, "spine"}, {11, ""}}));
  KR::BlobCheck check(blob.data(), blob.size(), "table");
  ASSERT_TRUE(KR::IdStringTable::validate(check, 0));
  auto* t = reinterpret_cast<KR::IdStringTable*>(blob.data());
  const std::vector<u8> stored = blob.bytes();
  KR::IdStringTable::locate(t);
  EXPECT_EQ(t->getNumEntries(), 3u);
  EXPECT_EQ(t->getIDAt(1), 9u);
  EXPECT_STREQ(t->getStringAt(1), "spine");
  EXPECT_EQ(t->getIDFromString("spine"), 9u);
  EXPECT_EQ(t->getIDFromString("spin"), 0xFFFFFFFFu);  // a prefix is not a name
  EXPECT_EQ(t->getIDFromString("spines"), 0xFFFFFFFFu);
  EXPECT_EQ(t->getIDFromString(""), 11u);
  EXPECT_STREQ(t->getStringFromID(7), "hips");
  EXPECT_EQ(t->getStringFromID(8), nullptr);
  KR::IdStringTable::dislocate(t);
  EXPECT_EQ(blob.bytes(), stored);

  ak::AlignedBlob empty(ak::IdStringTable({}));
  auto* e = reinterpret_cast<KR::IdStringTable*>(empty.data());
  KR::IdStringTable::locate(e);
  EXPECT_EQ(e->getIDFromString("hips"), 0xFFFFFFFFu);
}

TEST(IdStringTable, UnterminatedOrOutOfRangeStringsAreRefused) {
  std::vector<u8> bytes = ak::IdStringTable({{1, "abc"}});
  {
    std::vector<u8> bad = bytes;
    // 32 bytes before the entries, 8 for the one entry (id and string offset), then the three
    // letters without their zero.
    bad.resize(32 + 8 + 3);  // cut off the terminator
    ak::AlignedBlob blob(bad);
    KR::BlobCheck check(blob.data(), blob.size(), "table");
    EXPECT_FALSE(KR::IdStringTable::validate(check, 0));
  }
  {
    std::vector<u8> bad = bytes;
    const u32 far = 1000;
    std::memcpy(bad.data() + 36, &far, 4);  // string offset
    ak::AlignedBlob blob(bad);
    KR::BlobCheck check(blob.data(), blob.size(), "table");
    EXPECT_FALSE(KR::IdStringTable::validate(check, 0));
  }
  {
    std::vector<u8> bad = bytes;
    // At 8 bytes an entry this count needs 2^33 bytes, which wraps to 0 in 32 bits; the bounds
    // check has to hold for it all the same.
    const u32 huge = 0x40000000;
    std::memcpy(bad.data(), &huge, 4);  // count
    ak::AlignedBlob blob(bad);
    KR::BlobCheck check(blob.data(), blob.size(), "table");
    EXPECT_FALSE(KR::IdStringTable::validate(check, 0));
  }
}

}  // namespace
