/*
 * Drives the storage of a strand body through its life: a begin call sizes one memory block, the
 * adders fill it with nodes, links and attachments, the accessors read and write attributes, and
 * InitializeEnd reorders links and derives rest values. The tests check results both through the
 * accessors and in the raw arrays, because the block's layout is part of what they pin down. An
 * attribute is either uniform, with one value in a 16-byte slot, or varying, with an array element
 * per node or link. Tests about refusals also route the log into a shared list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "strands/mem_allocator.h"
#include "strands/strand_log.h"
#include "tests/hollin/test_bodies.h"

namespace hollin::test {
namespace {

// Shared by the tests that capture the log: each clears it before installing the sink and puts the
// null sink back before checking. It is a global because the sink is a plain function without a
// context argument.
std::vector<std::string> g_log;
void CaptureLog(const char* line) { g_log.emplace_back(line); }

// Node and link capacities go up to a multiple of 4 (5 and 6 both become 8), and 0 stays 0.
TEST(BodyStorage, InitializeBeginSizesAndFlags) {
  Body b = NewInitialized(5, 6, 3, 0);
  EXPECT_EQ(b->NodeCapacity, 8u);
  EXPECT_EQ(b->LinkCapacity, 8u);
  EXPECT_EQ(b->AttachmentCapacity, 3u);  // not rounded
  // Bits 0 and 1 are the arrays a body has without options: the two positions for nodes, Head and
  // Tail for links.
  EXPECT_EQ(b->NodeVaryingAttributeFlags, 0x3u);
  EXPECT_EQ(b->LinkVaryingAttributeFlags, 0x3u);
  EXPECT_EQ(b->NodeUniformAttributeFlags, 0xFFFFFFFFu);
  // All bits but 0 and 1 start as uniform. Head and Tail differ per link by nature and are never
  // uniform.
  EXPECT_EQ(b->LinkUniformAttributeFlags, 0xFFFFFFFCu);
  for (int id = 2; id < kNodeAttributeCount; ++id) EXPECT_EQ(b->nodeArrays[id], nullptr) << id;
  EXPECT_EQ(b->linkArrays[BrindleRestLengthAttribute], nullptr);

  Body zero = NewInitialized(0, 0, 0, 0);
  EXPECT_EQ(zero->NodeCapacity, 0u);
}

TEST(BodyStorage, OptionsAddArrays) {
  // Masks have one bit per attribute id on top of the basic 0x3. Option 0x020, for example, adds
  // bits 7 and 8, Orientation and PreviousOrientation, for 0x183. The last row's options add no
  // array.
  struct Row {
    u32 options, node, link;
  } rows[] = {
      {0x002, 0x3, 0x7},      {0x004, 0xF, 0x3},    {0x008, 0x13, 0x3},    {0x020, 0x183, 0x3},
      {0x060, 0x183, 0x13},   {0x080, 0x283, 0x3},  {0x100, 0x803, 0x3},   {0x200, 0x18003, 0x3},
      {0x011, 0x3, 0x3},      {0x400, 0x3, 0x3},
  };
  for (const Row& r : rows) {
    Body b = NewInitialized(4, 4, 0, r.options);
    EXPECT_EQ(b->NodeVaryingAttributeFlags, r.node) << std::hex << r.options;
    EXPECT_EQ(b->LinkVaryingAttributeFlags, r.link) << std::hex << r.options;
  }
}

TEST(BodyStorage, BlockLayoutIsPackedAligned) {
  // The last argument asks for an array by attribute bit, beyond what the options bring. Five
  // nodes make room for 8, three links for 4.
  Body b = NewInitialized(5, 3, 3, 0x002 | 0x020, 1u << BrindleCollisionFlagAttribute);
  const u8* block = static_cast<const u8*>(b->block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  for (int id = 0; id < kNodeAttributeCount; ++id) EXPECT_EQ(b->nodeUniforms[id], block + 16 * id);
  // The link slots follow the 17 node slots; with 7 link attributes the arrays begin at slot 24,
  // byte 384.
  for (int id = 0; id < kLinkAttributeCount; ++id) EXPECT_EQ(b->linkUniforms[id], block + 16 * (17 + id));
  const u8* at = block + 16 * 24;
  // Node arrays in id order: Position, PreviousPosition, Orientation, PreviousOrientation, CollisionFlag.
  EXPECT_EQ(b->nodeArrays[0], at);
  EXPECT_EQ(b->nodeArrays[1], at + 96);
  // A position takes 8 * 12 = 96 bytes. An orientation takes the same, because only three of its
  // four components are stored.
  EXPECT_EQ(b->nodeArrays[7], at + 192);
  EXPECT_EQ(b->nodeArrays[8], at + 288);
  EXPECT_EQ(b->nodeArrays[16], at + 384);  // 8 bytes rounded to 16
  at += 400;
  EXPECT_EQ(b->linkArrays[0], at);       // 4 links x 2 bytes -> 16
  EXPECT_EQ(b->linkArrays[1], at + 16);
  EXPECT_EQ(b->linkArrays[2], at + 32);  // 4 x 4
  EXPECT_EQ(reinterpret_cast<const u8*>(b->attachments), at + 48);
  // In all 384 + 400 + 48 + 32 = 864 bytes.
  EXPECT_EQ(b->blockSize, u64(at + 48 + 16 + 16 - block));
  // Everything behind the uniform slots starts as zero. The slots are left out because they hold
  // defaults that are not zero.
  for (u64 i = 0; i < b->blockSize - 24 * 16; ++i) ASSERT_EQ(block[24 * 16 + i], 0) << i;
}

// The body has no arrays for these attributes, and the uniform slots answer all the same.
TEST(BodyStorage, DefaultsInUniformSlots) {
  Body b = NewInitialized(4, 4, 0, 0);
  EXPECT_FLOAT_EQ(GetNodeUniformFloat(b.get(), BrindleLongRangeRadiusAttribute), 65536.0f);
  EXPECT_FLOAT_EQ(GetNodeUniformFloat(b.get(), BrindleTargetPositionRestitutionAttribute), 0.01f);
  EXPECT_FLOAT_EQ(GetNodeUniformFloat(b.get(), BrindleShapeStiffnessAttribute), 0.05f);
  EXPECT_FLOAT_EQ(GetLinkUniformFloat(b.get(), BrindleRestLengthAttribute), 1.0f);
  EXPECT_FLOAT_EQ(GetLinkUniformFloat(b.get(), BrindleLengthRestitutionAttribute), 0.9f);
  EXPECT_FLOAT_EQ(GetLinkUniformFloat(b.get(), BrindleTorsionAttribute), 0.9f);
}

TEST(BodyStorage, ReinitializeDiscardsEverything) {
  Body b = NewInitialized(4, 4, 4, 0x002);
  AddNode(b.get());
  AddNode(b.get());
  AddLink(b.get(), 0, 1);
  void* first = b->block;
  // Begins again on a live body without destroying it first, so the call itself has to let go of
  // the old block. The new address is not compared with the old one, since an allocator may hand
  // out the same address again.
  ASSERT_TRUE(InitializeBegin(b.get(), 8, 0, 0, 0, 0, 0));
  EXPECT_NE(b->block, nullptr);
  EXPECT_EQ(b->NodeCount, 0u);
  EXPECT_EQ(b->LinkCount, 0u);
  EXPECT_EQ(b->NodeCapacity, 8u);
  (void)first;  // the first block is released (ASan reports the leak otherwise)
}

TEST(BodyStorage, UniformVaryingAndExpand) {
  // The mask gives the radius an array, yet the attribute still counts as uniform until something
  // touches a single element.
  Body b = NewInitialized(4, 0, 0, 0, 1u << BrindleCollisionRadiusAttribute);
  for (int i = 0; i < 3; ++i) AddNode(b.get());
  SetNodeUniformFloat(b.get(), BrindleCollisionRadiusAttribute, 0.25f);
  EXPECT_TRUE(NodeIsUniform(b.get(), BrindleCollisionRadiusAttribute));
  // First per-element access expands: every node reads the uniform value.
  EXPECT_FLOAT_EQ(GetNodeVaryingFloat(b.get(), 1, BrindleCollisionRadiusAttribute), 0.25f);
  // Even a read changes the state: the getter wrote the array and cleared the uniform bit, so it
  // is not a pure query.
  EXPECT_FALSE(NodeIsUniform(b.get(), BrindleCollisionRadiusAttribute));
  SetNodeVaryingFloat(b.get(), 2, BrindleCollisionRadiusAttribute, 0.5f);
  float all[3];
  GetAllNodesVaryingFloat(b.get(), BrindleCollisionRadiusAttribute, all);
  EXPECT_THAT(all, testing::ElementsAre(0.25f, 0.25f, 0.5f));
  // A node added after the expansion takes the uniform value, not the block's zero.
  const u16 late = AddNode(b.get());
  EXPECT_FLOAT_EQ(GetNodeVaryingFloat(b.get(), late, BrindleCollisionRadiusAttribute), 0.25f);
  // A uniform setter makes it uniform again; the next access expands over every element.
  SetNodeUniformFloat(b.get(), BrindleCollisionRadiusAttribute, 1.5f);
  EXPECT_TRUE(NodeIsUniform(b.get(), BrindleCollisionRadiusAttribute));
  // Node 2 held 0.5 before. The new expansion overwrites it, so per-node values do not survive a
  // uniform setter.
  EXPECT_FLOAT_EQ(GetNodeVaryingFloat(b.get(), 2, BrindleCollisionRadiusAttribute), 1.5f);
}

// q and -q are the same rotation, so a quaternion with negative w is negated before storing. Only
// x, y and z are kept, and the getter rebuilds w as the non-negative root of 1 - x² - y² - z².
TEST(BodyStorage, QuaternionSignFolding) {
  Body b = NewInitialized(4, 0, 0, 0x020);
  AddNode(b.get());
  AddNode(b.get());
  const float negIdentity[4] = {0, 0, 0, -1};
  SetNodeVaryingUnitQuaternion(b.get(), 0, BrindleOrientationAttribute, negIdentity);
  const float* stored = reinterpret_cast<const float*>(b->nodeArrays[BrindleOrientationAttribute]);
  // Negating the zeros gives -0.0, which compares equal to 0, so only the sign bit shows that the
  // fold took place.
  EXPECT_TRUE(std::signbit(stored[0]) && std::signbit(stored[1]) && std::signbit(stored[2]));
  float q[4];
  GetNodeVaryingUnitQuaternion(b.get(), 0, BrindleOrientationAttribute, q);
  EXPECT_EQ(q[3], 1.0f);
  EXPECT_EQ(q[0], 0.0f);

  const float negZeroW[4] = {0.6f, 0, 0, -0.0f};  // -0.0 folds too
  SetNodeVaryingUnitQuaternion(b.get(), 1, BrindleOrientationAttribute, negZeroW);
  // Index 3 is the x of node 1, as each node takes three floats. The fold goes by the sign bit; a
  // test for w < 0 would miss -0.0.
  EXPECT_EQ(stored[3], -0.6f);

  // Nothing is normalised on the way in. Here 1 - 4 is negative, and w must come back as 0 rather
  // than the NaN of a negative root.
  const float unnormalised[4] = {0, 0, 2, 0};
  SetNodeVaryingUnitQuaternion(b.get(), 1, BrindleOrientationAttribute, unnormalised);
  GetNodeVaryingUnitQuaternion(b.get(), 1, BrindleOrientationAttribute, q);
  EXPECT_THAT(q, testing::ElementsAre(0.0f, 0.0f, 2.0f, 0.0f));

  // Node 0 folds to y = -0.6 and w = sqrt(1 - 0.36) = 0.8; node 1 is stored as given.
  const float all[8] = {0.0f, 0.6f, 0.0f, -0.8f, 0.0f, 0.0f, 0.0f, 1.0f};
  SetAllNodesVaryingUnitQuaternion(b.get(), BrindleOrientationAttribute, all);
  float back[8];
  GetAllNodesVaryingUnitQuaternion(b.get(), BrindleOrientationAttribute, back);
  EXPECT_FLOAT_EQ(back[1], -0.6f);
  EXPECT_FLOAT_EQ(back[3], 0.8f);
  EXPECT_FLOAT_EQ(back[7], 1.0f);
}

TEST(BodyStorage, AddersRefusePastCapacity) {
  // Two links are rounded up to room for 4, but as with the nodes the adder stops at the number
  // asked for.
  Body b = NewInitialized(5, 2, 1, 0x002);
  for (u16 i = 0; i < 5; ++i) EXPECT_EQ(AddNode(b.get()), i);
  EXPECT_EQ(AddNode(b.get()), kNoNode);  // 5 asked, room for 8: refused at the asked count
  EXPECT_EQ(b->NodeCount, 5u);
  EXPECT_EQ(AddLink(b.get(), 0, 1), 0u);
  EXPECT_EQ(AddLink(b.get(), 1, 2), 1u);
  EXPECT_EQ(AddLink(b.get(), 2, 3), 0xFFFFu);  // the adders' one refusal value
  EXPECT_EQ(b->LinkCount, 2u);
  EXPECT_TRUE(AddAttachment(b.get(), 0));
  EXPECT_FALSE(AddAttachment(b.get(), 1));
  EXPECT_EQ(b->AttachmentCount, 1u);

  Body c = NewInitialized(8, 8, 8, 0x002);
  EXPECT_EQ(AddLink(c.get(), 0, 8), kNoLink);  // a node that can never exist
  EXPECT_FALSE(AddAttachment(c.get(), 9));
  // A body that never went through a begin call has no block, so its adders have to refuse before
  // they touch memory.
  Body empty(NewBody());
  EXPECT_EQ(AddNode(empty.get()), kNoNode);
  EXPECT_EQ(AddLink(empty.get(), 0, 0), kNoLink);
}

// Node indices are 16 bits wide and 0xFFFF is the refusal value, so the last usable index is
// 65534, however many nodes were asked for.
TEST(BodyStorage, AtMost65535Nodes) {
  Body b = NewInitialized(70000, 0, 0, 0);
  for (u32 i = 0; i < 65535; ++i) ASSERT_EQ(AddNode(b.get()), u16(i));
  EXPECT_EQ(AddNode(b.get()), kNoNode);
  EXPECT_EQ(b->NodeCount, 65535u);
}

TEST(BodyStorage, HugeCapacityIsRefusedCleanly) {
  g_log.clear();
  SetLogSink(CaptureLog);
  // Rounding 2^64 - 1 up to a multiple of 4 would wrap to 0, and multiplying by the element size
  // would wrap too, so the size has to be checked before the arithmetic. The body stays without a
  // block, with one log line.
  Body b = NewInitialized(~u64(0), 4, 4, 0);
  SetLogSink(nullptr);
  EXPECT_EQ(b->block, nullptr);
  EXPECT_EQ(AddNode(b.get()), kNoNode);
  EXPECT_EQ(g_log.size(), 1u);
}

TEST(BodyStorage, AccessorsIgnoreBadIndicesAndAttributes) {
  Body b = NewInitialized(4, 4, 0, 0x002);
  AddNode(b.get());
  AddNode(b.get());
  AddLink(b.get(), 0, 1);
  // Copies the whole block, uniform slots included, so that any stray write by the calls below
  // shows up in one comparison.
  const std::vector<u8> before(static_cast<u8*>(b->block), static_cast<u8*>(b->block) + b->blockSize);
  const float v3[3] = {1, 2, 3};
  const float q4[4] = {0, 0, 0, 1};
  float out[16] = {7, 7, 7, 7};
  SetNodeVaryingFloat3(b.get(), 2, BrindlePositionAttribute, v3);          // node past NodeCount
  SetNodeVaryingFloat3(b.get(), 0xFFFF, BrindlePositionAttribute, v3);
  SetNodeVaryingFloat3(b.get(), 0, 17, v3);                                // attribute id out of range
  SetNodeVaryingFloat3(b.get(), 0, -1, v3);
  SetNodeVaryingFloat(b.get(), 0, BrindleShapeStiffnessAttribute, 1.0f);   // no array
  SetNodeVaryingFloat(b.get(), 0, BrindlePositionAttribute, 1.0f);         // not a float attribute
  SetNodeVaryingUnitQuaternion(b.get(), 0, BrindleOrientationAttribute, q4);
  SetLinkVaryingFloat(b.get(), 1, BrindleRestLengthAttribute, 2.0f);       // link past LinkCount
  SetLinkVaryingFloat(b.get(), 0, BrindleHeadAttribute, 2.0f);             // index attribute
  SetLinkUniformFloat(b.get(), BrindleTailAttribute, 3.0f);                // Head/Tail stay per link
  SetNodeUniformFloat(b.get(), 99, 3.0f);
  SetNodeLongRangeAttachment(b.get(), 0, 1, 2.0f);                         // no long-range arrays
  SetAllNodesVaryingFloat(b.get(), BrindleShapeStiffnessAttribute, v3);
  const std::vector<u8> after(static_cast<u8*>(b->block), static_cast<u8*>(b->block) + b->blockSize);
  EXPECT_EQ(before, after);
  // The flags live in the body and not in the block, so the comparison does not cover them.
  EXPECT_EQ(b->LinkUniformAttributeFlags, 0xFFFFFFFCu);

  EXPECT_EQ(GetNodeVaryingFloat(b.get(), 5, BrindlePositionAttribute), 0.0f);
  EXPECT_EQ(GetNodeUniformFloat(b.get(), 40), 0.0f);
  EXPECT_EQ(GetLinkVaryingFloat(b.get(), 9, BrindleRestLengthAttribute), 0.0f);
  // Scalar getters answer a bad index with 0, while those that fill a buffer leave it untouched:
  // the 7 stays.
  GetNodeVaryingFloat3(b.get(), 3, BrindlePositionAttribute, out);
  EXPECT_EQ(out[0], 7.0f);
}

TEST(BodyStorage, LongRangeAttachmentChecksBothNodes) {
  Body b = NewInitialized(4, 0, 0, 0x004);
  AddNode(b.get());
  AddNode(b.get());
  SetNodeLongRangeAttachment(b.get(), 1, 0, 2.5f);
  // Node 3 is within capacity but was not added. AddLink accepts such a node, this setter does
  // not.
  SetNodeLongRangeAttachment(b.get(), 0, 3, 9.0f);  // anchor not a node
  const u16* anchor = reinterpret_cast<const u16*>(b->nodeArrays[BrindleLongRangeNodeAttribute]);
  EXPECT_EQ(anchor[1], 0);
  EXPECT_EQ(anchor[0], 0);
  EXPECT_FLOAT_EQ(GetNodeVaryingFloat(b.get(), 1, BrindleLongRangeRadiusAttribute), 2.5f);
  // The untouched default is the real evidence: the anchor reads 0 in a fresh block anyway.
  EXPECT_FLOAT_EQ(GetNodeVaryingFloat(b.get(), 0, BrindleLongRangeRadiusAttribute), 65536.0f);
}

// Reads Head and Tail raw and in their current order, so the tests can see how InitializeEnd moved
// the links.
std::vector<std::pair<u16, u16>> Links(BrindleBody* b) {
  std::vector<std::pair<u16, u16>> out;
  const u16* h = reinterpret_cast<const u16*>(b->linkArrays[0]);
  const u16* t = reinterpret_cast<const u16*>(b->linkArrays[1]);
  for (u64 l = 0; l < b->LinkCount; ++l) out.emplace_back(h[l], t[l]);
  return out;
}

TEST(BodyStorage, CompactibleLinkOrdering) {
  using P = std::pair<u16, u16>;
  Body eight = Chain(9, 1.0f, 0);
  InitializeEnd(eight.get());
  // The links end up in groups of four that share no node, so a group can be worked on at once
  // without two links writing the same node. Nodes 0 to 7 appear once in the first four, 1 to 8
  // once in the second.
  EXPECT_THAT(Links(eight.get()), testing::ElementsAre(P{0, 1}, P{2, 3}, P{4, 5}, P{6, 7}, P{1, 2}, P{5, 6}, P{3, 4},
                                                       P{7, 8}));
  EXPECT_EQ(eight->CompactibleLinkCount, 8u);

  Body ten = Chain(11, 1.0f, 0);
  InitializeEnd(ten.get());
  auto links = Links(ten.get());
  // Ten links give two full groups; the two left over go to the end and are not counted.
  EXPECT_THAT(std::vector<P>(links.begin() + 8, links.end()), testing::ElementsAre(P{8, 9}, P{9, 10}));
  EXPECT_EQ(ten->CompactibleLinkCount, 8u);

  // All eight links meet at node 0, so no two fit in one group. The count is 0 and the links keep
  // their order.
  Body star = BodyAt(std::vector<V3>(9, V3{0, 0, 0}), kOptionLinks, 8);
  for (u16 i = 1; i <= 8; ++i) AddLink(star.get(), 0, i);
  InitializeEnd(star.get());
  EXPECT_EQ(star->CompactibleLinkCount, 0u);
  EXPECT_EQ(Links(star.get())[3], (P{0, 4}));

  Body three = Chain(4, 1.0f, 0);
  InitializeEnd(three.get());
  EXPECT_EQ(three->CompactibleLinkCount, 0u);
}

TEST(BodyStorage, RestLengthsMoveWithTheirLinks) {
  // The nodes are spaced so that the link starting at node n has length n + 1. The head then tells
  // which rest length belongs to a link, wherever it was moved.
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {1, 2, 3}, {1, 2, 7}}, kOptionLinks, 4);
  AddLink(b.get(), 0, 1);
  AddLink(b.get(), 1, 2);
  AddLink(b.get(), 2, 3);
  AddLink(b.get(), 3, 4);
  InitializeEnd(b.get());
  const u16* h = reinterpret_cast<const u16*>(b->linkArrays[0]);
  for (u32 l = 0; l < 4; ++l) EXPECT_FLOAT_EQ(GetLinkVaryingFloat(b.get(), l, BrindleRestLengthAttribute), float(h[l] + 1));
  // Previous positions start equal to positions.
  EXPECT_THAT(GetPos(b.get(), 3, BrindlePreviousPositionAttribute), NearV3(V3{1, 2, 3}, 0.0f));
}

TEST(BodyStorage, InitializeEndDropsLinksNamingNoNode) {
  g_log.clear();
  SetLogSink(CaptureLog);
  // The link to node 5 is within capacity, but node 5 is never added.
  Body b = NewInitialized(8, 4, 0, kOptionLinks);
  const V3 at[3] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
  for (const V3& p : at) SetPos(b.get(), AddNode(b.get()), p);
  AddLink(b.get(), 0, 1);
  // The adder accepts node 5 because it is below the capacity of 8; whether it exists is settled
  // only at InitializeEnd.
  AddLink(b.get(), 1, 5);
  AddLink(b.get(), 1, 2);
  InitializeEnd(b.get());
  SetLogSink(nullptr);
  using P = std::pair<u16, u16>;
  EXPECT_THAT(Links(b.get()), testing::ElementsAre(P{0, 1}, P{1, 2}));
  // The link from 1 to 2 moved up from slot 2 to slot 1. Its length 3 - 1 = 2 shows that the rest
  // length goes with the link.
  EXPECT_FLOAT_EQ(GetLinkVaryingFloat(b.get(), 1, BrindleRestLengthAttribute), 2.0f);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("dropped link 1"), std::string::npos);
}

TEST(BodyStorage, RestRotationAndLocalCenterOfMass) {
  Body b = NewInitialized(4, 4, 0, kOptionLinks | kOptionOrientations | kOptionRestRotations | kOptionShapeMatching);
  AddNode(b.get());
  AddNode(b.get());
  const float qa[4] = {0, 0, 0, 1};
  const float s = std::sqrt(0.5f);
  const float qb[4] = {0, 0, s, s};  // 90 degrees about z
  SetNodeVaryingUnitQuaternion(b.get(), 0, BrindleOrientationAttribute, qa);
  SetNodeVaryingUnitQuaternion(b.get(), 1, BrindleOrientationAttribute, qb);
  const float l0[3] = {1, 2, 3}, l1[3] = {3, 4, 5};
  SetNodeVaryingFloat3(b.get(), 0, BrindleLocalPositionAttribute, l0);
  SetNodeVaryingFloat3(b.get(), 1, BrindleLocalPositionAttribute, l1);
  AddLink(b.get(), 0, 1);
  InitializeEnd(b.get());
  const float* r = reinterpret_cast<const float*>(b->linkArrays[BrindleRestRotationAttribute]);
  // The rest rotation is that of one end relative to the other. Node 0 is the identity, so it
  // equals node 1's rotation, with z = sin 45°.
  EXPECT_NEAR(r[2], s, 1e-6f);
  // The mean of (1, 2, 3) and (3, 4, 5).
  EXPECT_THAT(LoadV3(b->LocalCenterOfMass), NearV3(V3{2, 3, 4}, 1e-6f));

  Body none = NewInitialized(4, 0, 0, kOptionShapeMatching);
  InitializeEnd(none.get());
  // Without nodes there is nothing to average and the centre is NaN, so code that uses it has to
  // look at the node count first.
  EXPECT_TRUE(std::isnan(none->LocalCenterOfMass[0]));
}

TEST(Allocator, DefaultAllocatorQueries) {
  EXPECT_STREQ(Allocator().GetName(), "");
  EXPECT_EQ(Allocator().QueryValue(), -1);
  EXPECT_TRUE(Allocator().QueryFlag());
  // Memory from AlignedMalloc goes back through AlignedFree with the same alignment, not through
  // Free.
  void* p = Allocator().AlignedMalloc(100, 16, kAllocLabel, nullptr, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  Allocator().AlignedFree(p, 16, kAllocLabel, nullptr, 0);
  // Freeing null must do nothing, as with the standard free.
  Allocator().Free(nullptr, kAllocLabel, nullptr, 0);
}

}  // namespace
}  // namespace hollin::test
