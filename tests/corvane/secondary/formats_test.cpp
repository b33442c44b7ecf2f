// The three configuration formats on blobs the asset kit writes: round trips, the sizes of
// empty records, every truncation and hostile counts refused with the object unchanged, and
// the dynamic flag's effect on what a bone-set blob carries.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/byte_stream.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/cloth_asset_data.h"
#include "secondary-motion/rigid_body_data.h"
#include "tools/assetkit/cloth/config_blobs.h"

using namespace corvane;
namespace akc = assetkit::cloth;

namespace {

// Covers the cloth, rigid-body and bone-set formats by one path: a kit description becomes a blob,
// a ByteReader fills the runtime object, a ByteWriter writes it back, and the bytes must match the
// blob. This helper copies a writer's output into a vector for that comparison. SmallGarment and
// Bodies supply descriptions with distinctive values, so a dropped or swapped field shows. The
// refusal tests start from a sentinel object with a non-default value and require it to compare
// equal after the failed read, so a reader may not commit anything until the whole blob has
// parsed.
std::vector<u8> Bytes(const ByteWriter& w) { return std::vector<u8>(w.Data(), w.Data() + w.Size()); }

// Three columns by three rows give nine particles, small enough to try every prefix of the blob.
// The fields set after the garment is built hold values that the round trip can tell from
// defaults.
akc::ClothAssetDesc SmallGarment() {
  akc::GarmentDesc g;
  g.columns = 3, g.rows = 3, g.graphicSubdivision = 1;
  akc::ClothAssetDesc d = akc::ClothAssetFromGarment(akc::MakeGarment(g));
  d.reservedA = 0xA5A5A5A5u;
  // The garment already brings one bone, so this one lands at index 1 with bone 0 as its parent.
  // Its name contains a space to show that the format stores names verbatim.
  d.bones.push_back({"spine 1", 0, {}});
  d.bones.back().bindPose[12] = 4.0f;
  akc::RigidBodyDesc body;
  body.slot = 1, body.radius = 3.0f, body.length = 8.0f, body.flag = -1;
  d.rigidBodies = {body};
  d.graphicToPhysics = {akc::DirectCopy(1, 0), 0x80000000u};
  d.collisionMargin = 0.5f;
  d.fabricScale = 2.0f;
  d.fabric.extraConstraintValues = {7, 8};
  d.fabric.sets[0].setValues[4] = 99;
  return d;
}

// Every proper prefix of blob is refused and leaves the object as it was.
template <typename Read, typename Object>
void ExpectEveryTruncationRefused(const std::vector<u8>& blob, Read read, const Object& sentinel) {
  // The loop starts at the zero-byte prefix and stops before the full length, which is the one
  // length that must succeed.
  for (size_t n = 0; n < blob.size(); ++n) {
    Object o = sentinel;
    // The bytes after n are still present in memory, so a reader that ignored its limit would
    // parse them successfully and fail the assertion.
    ByteReader r(blob.data(), n);
    ASSERT_FALSE(read(r, o)) << "prefix of " << n << " bytes";
    ASSERT_TRUE(o == sentinel) << "prefix of " << n << " bytes changed the object";
  }
}

TEST(ClothAssetDataFormat, EmptyRecordIs288BytesAndReadsBackUnchanged) {
  const std::vector<u8> blob = akc::ClothAssetBlob(akc::ClothAssetDesc{});
  ASSERT_EQ(blob.size(), 288u);
  ClothAssetData d;
  ByteReader r(blob.data(), blob.size());
  ASSERT_TRUE(ReadClothAssetData(r, d));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(d.graphicPositions.empty() && d.fabric.phases.empty() && d.bones.empty());
  // A scale of 1 is what the kit writes for an empty description, so the empty record is not
  // simply all zeros.
  EXPECT_EQ(d.fabricScale, 1.0f);
  ByteWriter w;
  WriteClothAssetData(d, w);
  EXPECT_EQ(Bytes(w), blob);
}

TEST(ClothAssetDataFormat, ListAndStringEncodingsHaveNoPadding) {
  akc::ClothAssetDesc d;
  d.graphicBoneIndices = {1, 2, 3};
  // The list's u32 count is already part of the 288 bytes, so only the elements add to the size.
  // Padding to four bytes would have made this 296 instead of 294.
  EXPECT_EQ(akc::ClothAssetBlob(d).size(), 288u + 6u) << "three u16s take 6 bytes after their count";
  d.graphicBoneIndices.clear();
  // One bone costs 4 bytes of name length, 4 of parent id and 64 for the sixteen floats of its
  // bind pose, which makes 72.
  d.bones = {{"", -1, {}}};
  EXPECT_EQ(akc::ClothAssetBlob(d).size(), 288u + 72u) << "an empty name is a single zero length";
}

TEST(ClothAssetDataFormat, GarmentRoundTripKeepsEveryField) {
  const akc::ClothAssetDesc desc = SmallGarment();
  const std::vector<u8> blob = akc::ClothAssetBlob(desc);
  ClothAssetData d;
  ByteReader r(blob.data(), blob.size());
  ASSERT_TRUE(ReadClothAssetData(r, d));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(d.particleCount, 9u);
  EXPECT_EQ(d.reservedA, 0xA5A5A5A5u);
  EXPECT_EQ(d.particleConstraints.size(), 9u);
  EXPECT_EQ(d.particleConstraints[0].maxDistance, 0.0f) << "pinned";
  EXPECT_EQ(d.particleConstraints[4].maxDistance, 1000.0f);
  // Skinning records are held as raw bytes, so the size is a byte count and not a record count.
  // The same holds for rigidBodies below, where one body gives exactly one record's length.
  EXPECT_EQ(d.skinningRecords.size(), desc.skinning.size() * kClothSkinningRecordBytes);
  ASSERT_EQ(d.bones.size(), 2u);
  EXPECT_EQ(d.bones[1].name, "spine 1");
  EXPECT_EQ(d.bones[1].bindPose[12], 4.0f);
  EXPECT_EQ(d.rigidBodies.size(), kClothRigidBodyRecordBytes);
  EXPECT_EQ(d.fabric.phases.size(), 4u);
  EXPECT_EQ(d.fabric.phases[2].phaseLabel, 3u);
  EXPECT_EQ(d.fabric.sets[0].setValues[4], 99u);
  EXPECT_EQ(d.fabric.extraConstraintValues.size(), 2u);
  EXPECT_EQ(d.fabric.tetherAnchors.size(), 9u);
  // Particle 0 is pinned in two places that must agree: its motion constraint allows no distance
  // and its inverse mass is zero, which a solver treats as immovable.
  EXPECT_EQ(d.fabric.particleInvMasses[0], 0.0f);
  EXPECT_EQ(d.fabricScale, 2.0f);
  ByteWriter w;
  WriteClothAssetData(d, w);
  // Comparing whole blobs also covers the fields that have no expectation of their own above.
  EXPECT_EQ(Bytes(w), blob);
  // A second read over a filled record replaces every list.
  ByteReader again(blob.data(), blob.size());
  // Here d still holds the first read's lists. Appending instead of replacing would leave eight
  // phases, not four.
  ASSERT_TRUE(ReadClothAssetData(again, d));
  EXPECT_EQ(d.fabric.phases.size(), 4u);
  // The same blob through the unsized reader.
  ClothAssetData u;
  ByteReader unsized = ByteReader::Unsized(blob.data());
  ASSERT_TRUE(ReadClothAssetData(unsized, u));
  EXPECT_TRUE(u == d);
}

TEST(ClothAssetDataFormat, TruncationsAndHostileCountsAreRefusedWithTheRecordUnchanged) {
  const std::vector<u8> blob = akc::ClothAssetBlob(SmallGarment());
  ClothAssetData sentinel;
  // Non-default values matter here: a reader that reset the record to defaults on failure would
  // otherwise pass unnoticed.
  sentinel.rootBoneId = 77;
  sentinel.graphicIndices.assign({1, 2, 3});
  ExpectEveryTruncationRefused(blob, [](ByteReader& r, ClothAssetData& d) { return ReadClothAssetData(r, d); }, sentinel);
  // Counts at the start of each kind of list, set past what the blob holds.
  struct Row {
    const char* name;
    size_t offset;
    u32 count;
  };
  const u32 positions = static_cast<u32>(SmallGarment().graphicPositions.size());
  // Offset 0 holds the count of the first list, whose elements are 4-byte floats. The last row
  // checks that the limit is computed in bytes: a 1000-byte blob gives a count of 500, which is
  // below the bytes remaining but needs 2000 bytes as floats.
  const std::vector<Row> rows = {
      {"float list one past the end", 0, positions + static_cast<u32>(blob.size())},
      {"all ones", 0, 0xFFFFFFFFu},
      {"above the list limit", 0, ByteReader::kMaxCount + 1},
      {"a count that fits bytes only as u16s", 0, static_cast<u32>(blob.size() / 2)},
  };
  for (const Row& row : rows) {
    std::vector<u8> bad = blob;
    std::memcpy(bad.data() + row.offset, &row.count, 4);
    for (bool sized : {true, false}) {
      ClothAssetData d = sentinel;
      ByteReader r = sized ? ByteReader(bad.data(), bad.size()) : ByteReader::Unsized(bad.data());
      // Without a length there is nothing to compare such a count with, so running these rows
      // would read past the end of the vector. Only counts above kMaxCount can be refused here.
      if (!sized && row.count <= ByteReader::kMaxCount) continue;  // an unsized blob trusts smaller counts
      EXPECT_FALSE(ReadClothAssetData(r, d)) << row.name;
      EXPECT_TRUE(d == sentinel) << row.name;
    }
  }
  // A hostile bone-name length deep inside.
  akc::ClothAssetDesc one;
  one.bones = {{"abc", 0, {}}};
  std::vector<u8> named = akc::ClothAssetBlob(one);
  const u8 abc[3] = {'a', 'b', 'c'};
  // A name is a u32 length followed directly by its characters, so four bytes before "abc" is the
  // length to overwrite.
  auto at = std::search(named.begin(), named.end(), abc, abc + 3) - named.begin() - 4;
  // This value is still positive as a signed 32-bit number, so a test for negative lengths alone
  // would let it through.
  const u32 huge = 0x7FFFFFF0u;
  std::memcpy(named.data() + at, &huge, 4);
  ClothAssetData d = sentinel;
  ByteReader r(named.data(), named.size());
  EXPECT_FALSE(ReadClothAssetData(r, d));
  EXPECT_TRUE(d == sentinel);
}

// The two bodies differ in flag because Used() depends on it: 0 counts as used and 1 does not. The
// second body's matrix offset shows that each record keeps its own pose.
akc::RigidBodyDataDesc Bodies() {
  akc::RigidBodyDataDesc d;
  d.bones = {{"pelvis", -1, {}}, {"left thigh", 0, {}}};
  akc::RigidBodyDesc a, b;
  a.slot = 0, a.radius = 10, a.length = 20, a.flag = 0;
  b.slot = 1, b.radius = 5, b.length = 30, b.flag = 1;
  b.matrix[13] = -15.0f;
  d.rigidBodies = {a, b};
  d.radiusOffset = 1.0f, d.radiusScale = 1.5f;
  return d;
}

TEST(RigidBodyDataFormat, RoundTripEmptyBlobTruncationsAndHostileCounts) {
  const std::vector<u8> empty = akc::RigidBodyDataBlob(akc::RigidBodyDataDesc{});
  // The 16 bytes are two u32 counts, for bones and rigid bodies, followed by the radius offset and
  // scale.
  ASSERT_EQ(empty.size(), 16u);
  RigidBodyData e;
  ByteReader er(empty.data(), empty.size());
  ASSERT_TRUE(e.Read(er));
  EXPECT_TRUE(e.bones.empty() && e.rigidBodies.empty());

  const std::vector<u8> blob = akc::RigidBodyDataBlob(Bodies());
  RigidBodyData d;
  ByteReader r(blob.data(), blob.size());
  ASSERT_TRUE(d.Read(r));
  EXPECT_EQ(r.remaining(), 0u);
  ASSERT_EQ(d.rigidBodies.size(), 2u);
  EXPECT_EQ(d.bones[1].name, "left thigh") << "the stored name keeps its spaces";
  EXPECT_TRUE(d.rigidBodies[0].Used());
  EXPECT_FALSE(d.rigidBodies[1].Used());
  EXPECT_EQ(d.rigidBodies[1].localPose[13], -15.0f);
  EXPECT_EQ(d.radiusScale, 1.5f);
  ByteWriter w;
  d.Write(w);
  EXPECT_EQ(Bytes(w), blob);

  RigidBodyData sentinel;
  sentinel.radiusOffset = 3.0f;
  ExpectEveryTruncationRefused(blob, [](ByteReader& r, RigidBodyData& o) { return o.Read(r); }, sentinel);
  // The empty blob has only 8 bytes left after its two counts, so even 3 bodies cannot fit, since
  // the matrix alone takes 64 bytes per record.
  for (u32 hostile : {0xFFFFFFFFu, 3u, 1u << 20}) {
    std::vector<u8> bad = empty;
    std::memcpy(bad.data() + 4, &hostile, 4);  // the rigid-body count
    RigidBodyData o = sentinel;
    ByteReader br(bad.data(), bad.size());
    EXPECT_FALSE(o.Read(br)) << hostile;
    EXPECT_TRUE(o == sentinel);
  }
}

TEST(BoneSetDataFormat, TheDynamicFlagDecidesWhatTheBlobCarries) {
  struct Row {
    u32 flag;
    size_t emptySize;
    bool carriesConfig;
  };
  // The common 16 bytes are the counts of names, parents and poses plus the flag. Only flag 1 adds
  // 44 bytes of global configuration and a 4-byte record count, 64 in all. Flag 2 shows that the
  // test is for exactly 1, not for any non-zero value.
  const Row rows[] = {{0, 16, false}, {1, 16 + 44 + 4, true}, {2, 16, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flag);
    akc::BoneSetDataDesc empty;
    empty.isDynamic = row.flag;
    const std::vector<u8> emptyBlob = akc::BoneSetDataBlob(empty);
    ASSERT_EQ(emptyBlob.size(), row.emptySize);
    if (!row.carriesConfig) {
      const u32 expected[4] = {0, 0, 0, row.flag};
      EXPECT_EQ(std::memcmp(emptyBlob.data(), expected, 16), 0);
    }
    akc::BoneSetDataDesc chain = akc::BoneChain("tail", 5);
    chain.isDynamic = row.flag;
    chain.global.damping = 0.25f;
    const std::vector<u8> blob = akc::BoneSetDataBlob(chain);
    // An object holding a configuration already: flags other than 1 leave it.
    BoneSetData d;
    // These leftovers separate the two behaviours: the bone lists must be replaced whatever the
    // flag, while the configuration is replaced only when the blob carries one.
    d.globalConfig.solverFrequency = 33;
    d.boneConfigs.push_back({9, 1, 2, 3});
    d.boneNames.emplace_back("old", TrackedAllocator<char>("Misc"));
    ByteReader r(blob.data(), blob.size());
    ASSERT_TRUE(d.Read(r));
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(d.isDynamic, row.flag);
    ASSERT_EQ(d.boneNames.size(), 5u);
    EXPECT_EQ(d.boneNames[4], "tail_4");
    EXPECT_EQ(d.boneParents[0], 0xFFFFFFFFu);
    // Each of the five bones takes eight floats in this flat array.
    EXPECT_EQ(d.bonePoses.size(), 40u);
    if (row.carriesConfig) {
      EXPECT_EQ(d.globalConfig.solverFrequency, 60);
      EXPECT_EQ(d.globalConfig.damping, 0.25f);
      ASSERT_EQ(d.boneConfigs.size(), 5u);
      EXPECT_EQ(d.boneConfigs[0].motionRadius, 0.0f);
      EXPECT_EQ(d.boneConfigs[1].motionRadius, 9999.0f);
    } else {
      EXPECT_EQ(d.globalConfig.solverFrequency, 33);
      ASSERT_EQ(d.boneConfigs.size(), 1u);
    }
    ByteWriter w;
    d.Write(w);
    // With flags 0 and 2 the object still holds the old configuration, yet the output must equal a
    // blob without one. Writing therefore goes by the flag, not by what the object contains.
    EXPECT_EQ(Bytes(w), blob);
  }
}

TEST(BoneSetDataFormat, GrownRecordsAreWrittenAndBadBlobsRefused) {
  const std::vector<u8> blob = akc::BoneSetDataBlob(akc::BoneChain("chain", 4));
  BoneSetData d;
  ByteReader r(blob.data(), blob.size());
  ASSERT_TRUE(d.Read(r));
  // The chain has bones 0 to 3, so this fifth record has no bone behind it. The writer must take
  // the count from the list itself and not from the number of bones.
  d.boneConfigs.push_back({4, 9999.0f, 0.0f, 1.0f});  // a record the build appended
  d.globalConfig.gravityZ = -500.0f;                  // a value a caller buffer wrote
  ByteWriter w;
  d.Write(w);
  BoneSetData back;
  const std::vector<u8> saved = Bytes(w);
  ByteReader br(saved.data(), saved.size());
  ASSERT_TRUE(back.Read(br));
  EXPECT_TRUE(back == d);
  EXPECT_EQ(back.boneConfigs.size(), 5u);

  BoneSetData sentinel;
  sentinel.isDynamic = 7;
  ExpectEveryTruncationRefused(saved, [](ByteReader& r, BoneSetData& o) { return o.Read(r); }, sentinel);
  for (size_t offset : {size_t(0), size_t(4)}) {
    std::vector<u8> bad = saved;
    // Multiplied by a 4-byte element size this count is 2^32, which wraps to 0 in 32-bit
    // arithmetic, so a size check done in u32 would accept it.
    const u32 hostile = 0x40000000u;
    std::memcpy(bad.data() + offset, &hostile, 4);  // the name count, then the first name's length
    BoneSetData o = sentinel;
    ByteReader hr(bad.data(), bad.size());
    EXPECT_FALSE(o.Read(hr)) << offset;
    EXPECT_TRUE(o == sentinel);
  }
}

}  // namespace
