/*
 * Exercises attribute data through the functions registered per type: blocks from the asset writer
 * are validated, located in place, read, dislocated and compared with their stored bytes, and
 * damaged blocks have to be refused. Further cases create attributes on the heap or in given
 * memory, copy them, move them to a new address and write them in big-endian form. Tests that look
 * functions up in the Manager call startRuntime first. Objects an attribute refers to by ID must
 * be registered before it is validated, because validation resolves the ID.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/solvers/krUnevenTerrainState.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
using KR::AttribData;
using KR::Manager;
using kinettest::DebugCapture;
using kinettest::startRuntime;

// The first byte is the most significant: 01 02 03 04 gives 0x01020304. Widening to u32 before the
// shift keeps a top byte of 0x80 or more out of the sign bit of an int.
u32 loadBE(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
// Gives the bit pattern of a float, so serialised floats can be compared exactly as integers.
u32 bitsOf(f32 f) {
  u32 v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Validates, locates and dislocates one stored attribute through the registry.
struct Located {
  ak::AlignedBlob blob;
  std::vector<u8> stored;
  explicit Located(const ak::AttribDesc& d) : blob(d.bytes), stored(d.bytes) {}
  AttribData* attr() { return reinterpret_cast<AttribData*>(blob.data()); }
  bool validate() {
    // A type without a registered validator counts as invalid, so an unknown type number is
    // refused before anything else is read.
    KR::AttribValidateFn v = KR::getAttribValidateFn(attr()->m_type);
    if (!v) return false;
    KR::BlobCheck check(blob.data(), blob.size(), "attribute");
    return v(check, 0, blob.size());
  }
  void locate() { Manager::getInstance().getAttribLocateFn(attr()->m_type)(attr()); }
  void dislocate() { Manager::getInstance().getAttribDislocateFn(attr()->m_type)(attr()); }
};

TEST(AttribData, EveryLocatableTypeRoundTripsToItsStoredBytes) {
  startRuntime();
  // Plain ints serve as the rig and the map, because the attributes only store the address of the
  // registered object and the test never reads through it. Without the two registrations, the rig
  // and source animation attributes in the list would not validate.
  int rig = 0, map = 0;
  ASSERT_TRUE(Manager::getInstance().registerObject(&rig, 1, 77));
  ASSERT_TRUE(Manager::getInstance().registerObject(&map, 7, ak::kDefaultRigToAnimMapID));
  ak::PoseDesc pose;
  pose.numChannels = 5;
  pose.usedChannels = {0, 4};
  pose.positions = {{1, 2, 3, 0}};
  const std::vector<ak::AttribDesc> all = {
      ak::Bool(true),
      ak::UInt(7),
      ak::Int(-3),
      ak::Float(2.5f),
      ak::Vector3({1, 2, 3, 0}),
      ak::Vector4({1, 2, 3, 4}),
      ak::BoolArray({true, false, true}),
      ak::IntArray({-1, 2}),
      ak::UIntArray({5, 6, 7}),
      ak::FloatArray({0.5f}),
      ak::FloatArray({}),
      ak::UpdatePlaybackPos(true, false, 0.25f),
      ak::PlaybackPos(1, 2, 3, 4, 5, true, false),
      ak::UpdateSyncEventPlaybackPos(true, {1, 0.5f}, {2, 0.25f}, {0, 0.1f}),
      ak::TransformBuffer(pose),
      ak::TrajectoryDeltaTransform(ak::kIdentityQuat, {1, 0, 0, 0}, 1),
      ak::Transform({1, 2, 3, 0}, ak::kIdentityQuat),
      ak::Velocity({1, 0, 0, 0}, {0, 1, 0, 0}),
      ak::StoredSyncEventTrack({1, {{0.0f, 0, 5}, {0.5f, 0, 6}}, 1.5f}),
      ak::Rig(77),
      ak::SourceAnim(4242, 2),
      ak::ClosestAnimState(),
      ak::SmoothFloatOperation(),
      ak::RateOfChangeOperation(),
      ak::RandomFloatOperation(9),
      ak::TransitSyncEvents(3, 1, 2),
      ak::PlaybackPosInit(true, 0.5f, 9),
      ak::BlendWeights({0.25f, 0.75f}, {1, 0}),
      ak::BlendWeights({}, {}),
      ak::FeatherBlendChannelAlphas({0.1f, 0.2f, 0.3f}),
      ak::Plain(KR::ATTRIB_TYPE_PHYSICS_SETUP, 64),
      ak::Plain(KR::ATTRIB_TYPE_SWITCH_DEF, 32, {1, 2, 3}),
      ak::Plain(KR::ATTRIB_TYPE_BLEND_FLAGS, 32),
  };
  for (const ak::AttribDesc& d : all) {
    // The list includes empty arrays and empty weights, so the round trip also covers blocks with
    // no elements.
    Located l(d);
    ASSERT_TRUE(l.validate()) << d.type;
    l.locate();
    // The memory belongs to the blob, so there must be no allocator to give it back to. Attributes
    // made by create() do record theirs.
    EXPECT_EQ(l.attr()->m_allocator, nullptr);
    l.dislocate();
    EXPECT_EQ(l.blob.bytes(), l.stored) << "type " << d.type;
  }
}

TEST(AttribData, LocatedValuesReadBack) {
  startRuntime();
  Located arr(ak::UIntArray({5, 6, 7}));
  arr.locate();
  auto* a = static_cast<KR::AttribDataUIntArray*>(arr.attr());
  ASSERT_EQ(a->m_numValues, 3u);
  EXPECT_EQ(a->m_values[2], 7u);
  EXPECT_EQ(reinterpret_cast<u8*>(a->m_values), arr.blob.data() + 32);

  ak::PoseDesc pose;
  pose.numChannels = 2;
  pose.positions = {{0, 0, 0, 0}, {4, 5, 6, 0}};
  pose.usedChannels = {1};
  Located tb(ak::TransformBuffer(pose));
  tb.locate();
  const KR::TransformBuffer* b = static_cast<KR::AttribDataTransformBuffer*>(tb.attr())->m_transformBuffer;
  EXPECT_EQ(reinterpret_cast<const u8*>(b), tb.blob.data() + 32);
  EXPECT_EQ(b->getPosQuatChannelPos(1)->z, 6.0f);
  EXPECT_TRUE(b->getUsedFlags()->isBitSet(1));

  int map = 0;
  ASSERT_TRUE(Manager::getInstance().registerObject(&map, 7, ak::kDefaultRigToAnimMapID));
  Located src(ak::SourceAnim(4242, 0));  // "mba" is the second entry of the format table
  src.locate();
  auto* s = static_cast<KR::AttribDataSourceAnim*>(src.attr());
  // Locating replaces the stored format number 0 by the entry's index in the table, 1, and the
  // map's ID by its address. Dislocating has to bring back the 0, as checked below.
  EXPECT_EQ(s->m_animFormat, 1);
  EXPECT_EQ(static_cast<const void*>(s->m_rigToAnimMap), &map);
  EXPECT_EQ(s->m_animID, 4242u);
  src.dislocate();
  EXPECT_EQ(s->m_animFormat, 0);
}

TEST(AttribData, RigAttributeHoldsItsIDAgainAfterDislocating) {
  Manager& m = startRuntime();
  int rig = 0;
  ASSERT_TRUE(m.registerObject(&rig, 1, 12));
  Located l(ak::Rig(12));
  l.locate();
  EXPECT_EQ(static_cast<void*>(static_cast<KR::AttribDataRig*>(l.attr())->m_rig), &rig);
  l.dislocate();
  EXPECT_EQ(l.blob.bytes(), l.stored);
  // An unregistered rig (or an object of another type) is refused before anything is written.
  DebugCapture capture;
  Located missing(ak::Rig(13));
  EXPECT_FALSE(missing.validate());
  EXPECT_EQ(capture.count("not a registered rig"), 1u);
  int other = 0;
  // ID 14 exists but under object type 10, while rigs are registered under type 1, so finding the
  // ID alone must not be enough.
  ASSERT_TRUE(m.registerObject(&other, 10, 14));
  Located wrongType(ak::Rig(14));
  EXPECT_FALSE(wrongType.validate());
}

// One damaged field or missing registration per block, each refused with a single message, which
// the count of seven at the end confirms.
TEST(AttribData, HostileAttributesAreRefused) {
  startRuntime();
  DebugCapture capture;
  {
    ak::AttribDesc d = ak::UIntArray({1, 2});
    const u32 huge = 1000;
    std::memcpy(d.bytes.data() + 16, &huge, 4);  // count beyond the block
    EXPECT_FALSE(Located(d).validate());
  }
  {
    ak::AttribDesc d = ak::FloatArray({1, 2});
    // Offset 8 lies within the block, so a check against the block's end would let it through; the
    // lower bound has to catch it.
    const u64 off = 8;  // values inside the header
    std::memcpy(d.bytes.data() + 24, &off, 8);
    EXPECT_FALSE(Located(d).validate());
  }
  {
    ak::AttribDesc d = ak::SourceAnim(1, 9);  // unknown format
    EXPECT_FALSE(Located(d).validate());
  }
  {
    // The test relies on startRuntime leaving no map behind from earlier tests, which register one
    // under the default ID.
    ak::AttribDesc d = ak::SourceAnim(1, 1);  // its map is not registered
    EXPECT_FALSE(Located(d).validate());
  }
  {
    ak::AttribDesc d = ak::BlendWeights({1, 2}, {3, 4});
    const u64 off = 1 << 20;
    std::memcpy(d.bytes.data() + 32, &off, 8);
    EXPECT_FALSE(Located(d).validate());
  }
  {
    ak::PoseDesc pose;
    pose.numChannels = 4;
    ak::AttribDesc d = ak::TransformBuffer(pose);
    const u64 off = 4096;
    std::memcpy(d.bytes.data() + 16, &off, 8);
    EXPECT_FALSE(Located(d).validate());
  }
  {
    ak::AttribDesc d = ak::PlaybackPos(0, 0, 0, 0, 0, false, false);
    d.bytes.resize(32);  // shorter than the type
    EXPECT_FALSE(Located(d).validate());
  }
  EXPECT_EQ(capture.lines().size(), 7u);
}

TEST(AttribData, CreateAndInitWriteHeaderAndDefaults) {
  startRuntime();
  alignas(16) u8 mem[256];
  // Fills the memory with a pattern, so a header field or default that is not written shows up and
  // does not pass as a lucky zero.
  std::memset(mem, 0xEE, sizeof(mem));
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(mem), sizeof(mem)};
  KR::AttribDataHandle h = KR::AttribDataBool::initInResource(r);
  auto* b = static_cast<KR::AttribDataBool*>(h.m_attribData);
  EXPECT_EQ(b->m_value, 1);
  EXPECT_EQ(b->m_type, KR::ATTRIB_TYPE_BOOL);
  EXPECT_EQ(b->m_refCount, 0);
  EXPECT_EQ(h.m_size, 32u);
  // Taken from the same resource, so it follows the first attribute; the pointer has to be a
  // multiple of 16 again afterwards.
  KR::AttribDataHandle sp = KR::AttribDataUpdateSyncEventPlaybackPos::initInResource(r);
  EXPECT_EQ(static_cast<KR::AttribDataUpdateSyncEventPlaybackPos*>(sp.m_attribData)->m_isAbs, 1);
  EXPECT_EQ(r.ptr % 16, 0u);

  KNP::HeapAllocator& heap = KNP::HeapAllocator::instance();
  KR::AttribDataHandle c = KR::AttribDataBool::create(&heap, false, 3);
  auto* cb = static_cast<KR::AttribDataBool*>(c.m_attribData);
  EXPECT_EQ(cb->m_value, 0);
  EXPECT_EQ(cb->m_allocator, &heap);
  EXPECT_EQ(cb->m_refCount, 3);
  // Source first, destination second: the true value of b overwrites the false one in cb.
  KR::AttribDataBool::copy(b, cb);
  EXPECT_EQ(cb->m_value, 1);
  EXPECT_EQ(cb->m_refCount, 3);  // copies never touch the header
  heap.memFree(cb);

  KR::AttribDataHandle f1 = KR::AttribDataFloat::create(&heap, 1.5f);
  KR::AttribDataHandle f2 = KR::AttribDataFloat::create(&heap, 0.0f, 7);
  KR::AttribDataScalar::copy(f1.m_attribData, f2.m_attribData);
  EXPECT_EQ(static_cast<KR::AttribDataFloat*>(f2.m_attribData)->m_value, 1.5f);
  EXPECT_EQ(f2.m_attribData->m_refCount, 7);
  KR::AttribDataHandle p1 = KR::AttribDataTransformBuffer::create(&heap, 1);
  KR::AttribDataHandle p2 = KR::AttribDataTransformBuffer::create(&heap, 1);
  // Copies the pointer and not the pose, so p2 now refers to the buffer that lies in p1's block
  // and must not be used after p1 is freed.
  KR::AttribDataPointerValue::copy(p1.m_attribData, p2.m_attribData);
  EXPECT_EQ(static_cast<KR::AttribDataTransformBuffer*>(p2.m_attribData)->m_transformBuffer,
            static_cast<KR::AttribDataTransformBuffer*>(p1.m_attribData)->m_transformBuffer);
  // The buffers lie inside the blocks of their attributes, so freeing the four blocks releases
  // everything once, although p1 and p2 share a pointer by now.
  for (KR::AttribDataHandle* h : {&f1, &f2, &p1, &p2}) heap.memFree(h->m_attribData);

  KR::AttribDataHandle rnd = KR::AttribDataRandomFloatOperation::create(&heap, 0);
  auto* ro = static_cast<KR::AttribDataRandomFloatOperation*>(rnd.m_attribData);
  // A seed of 0 is replaced by 1, and the generator state is derived from the replaced seed.
  EXPECT_EQ(ro->m_seed, 1u);
  EXPECT_EQ(ro->m_generatorState, KR::AttribDataRandomFloatOperation::hashSeed(1));
  heap.memFree(ro);

  KR::AttribDataHandle t80 = KR::AttribDataType80::create(&heap);
  EXPECT_EQ(t80.m_size, 64u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t80.m_attribData) % 16, 0u);
  heap.memFree(t80.m_attribData);

  KR::AttribDataHandle tb = KR::AttribDataTransformBuffer::create(&heap, 3);
  auto* tba = static_cast<KR::AttribDataTransformBuffer*>(tb.m_attribData);
  EXPECT_EQ(reinterpret_cast<u8*>(tba->m_transformBuffer), reinterpret_cast<u8*>(tba) + 32);
  EXPECT_EQ(tb.m_size, KR::AttribDataTransformBuffer::getMemoryRequirements(3).size);
  heap.memFree(tba);
}

TEST(AttribData, MemoryRequirementsOfSizedTypes) {
  EXPECT_EQ(KR::AttribDataBlendWeights::getMemoryRequirements(0).size, 48u);
  EXPECT_EQ(KR::AttribDataBlendWeights::getMemoryRequirements(3).size, 64u);
  // Values start at 32 and the total is rounded up to 16: 32 + 17 = 49 bytes become 64 here, and
  // three floats below make 32 + 12 = 44, so 48.
  EXPECT_EQ(KR::AttribDataBoolArray::getMemoryRequirements(17).size, 64u);
  EXPECT_EQ(KR::AttribDataFloatArray::getMemoryRequirements(3).size, 48u);
  // round16(round16(24) + buffer) with a 16-aligned buffer
  EXPECT_EQ(KR::AttribDataTransformBuffer::getMemoryRequirements(1).size, 32u + 240u);
  // Terrain records of two legs: fixed part, two pointers, two 16-aligned legs.
  EXPECT_EQ(KR::unevenTerrainMemoryRequirements(KR::ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE, 2).size,
            KR::AttribDataPredictiveUnevenTerrainIKPredictionState::legsOffset(2) + 2u * 448u);
  // 32 bytes of fixed part, two pointers of 8 bytes and two legs of 64 give 176.
  EXPECT_EQ(KR::unevenTerrainMemoryRequirements(KR::ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET, 2).size,
            32u + 16u + 2u * 64u);
}

TEST(AttribData, ArraysAndTransformBuffersRelocateIntoCopies) {
  startRuntime();
  KNP::HeapAllocator& heap = KNP::HeapAllocator::instance();
  KR::AttribDataHandle h = KR::AttribDataFloatArray::create(&heap, 3);
  auto* a = static_cast<KR::AttribDataFloatArray*>(h.m_attribData);
  a->m_values[2] = 9.0f;
  // A plain copy of the bytes: its value pointer still leads into the original block until the
  // relocate function rewrites it.
  ak::AlignedBlob copy(std::vector<u8>(reinterpret_cast<u8*>(a), reinterpret_cast<u8*>(a) + h.m_size));
  auto* c = reinterpret_cast<KR::AttribDataFloatArray*>(copy.data());
  Manager::getInstance().getAttribRelocateFn(KR::ATTRIB_TYPE_FLOAT_ARRAY)(c, c);
  EXPECT_EQ(c->m_values[2], 9.0f);
  // The check that counts. The original is still allocated, so reading 9 alone would also succeed
  // through a pointer that was never rewritten.
  EXPECT_EQ(reinterpret_cast<u8*>(c->m_values), copy.data() + 32);
  heap.memFree(a);

  KR::AttribDataHandle t = KR::AttribDataTransformBuffer::create(&heap, 5);
  auto* ta = static_cast<KR::AttribDataTransformBuffer*>(t.m_attribData);
  ta->m_transformBuffer->getPosQuatChannelPos(4)->x = 3.0f;
  ta->m_transformBuffer->getUsedFlags()->setBit(4);
  ak::AlignedBlob tcopy(std::vector<u8>(reinterpret_cast<u8*>(ta), reinterpret_cast<u8*>(ta) + t.m_size));
  auto* tc = reinterpret_cast<KR::AttribDataTransformBuffer*>(tcopy.data());
  Manager::getInstance().getAttribRelocateFn(KR::ATTRIB_TYPE_TRANSFORM_BUFFER)(tc, tc);
  EXPECT_EQ(tc->m_transformBuffer->getPosQuatChannelPos(4)->x, 3.0f);
  EXPECT_TRUE(tc->m_transformBuffer->getUsedFlags()->isBitSet(4));
  // The pointers inside the transform buffer have to move as well, so the last channel's
  // orientation must lie within the copy.
  EXPECT_GE(reinterpret_cast<u8*>(tc->m_transformBuffer->getPosQuatChannelQuat(4)), tcopy.data());
  EXPECT_LT(reinterpret_cast<u8*>(tc->m_transformBuffer->getPosQuatChannelQuat(4)), tcopy.data() + t.m_size);
  heap.memFree(ta);
}

TEST(AttribData, SerialisedFormsAreBigEndianAndSizedWithoutABuffer) {
  Manager& m = startRuntime();
  struct Case {
    ak::AttribDesc d;
    u32 size;
  };
  ak::PoseDesc pose;
  pose.numChannels = 3;
  const Case cases[] = {
      {ak::Bool(true), 1},
      {ak::UInt(1), 4},
      {ak::Float(1.5f), 4},
      {ak::Vector3({1, 2, 3, 0}), 16},
      {ak::BoolArray({true, true, false}), 4 + 3},
      {ak::IntArray({1, 2}), 4 + 8},
      {ak::UpdatePlaybackPos(true, true, 1.0f), 8},
      {ak::PlaybackPos(1, 2, 3, 4, 5, true, true), 24},
      {ak::UpdateSyncEventPlaybackPos(true, {1, 0}, {2, 0}, {3, 0}), 28},
      {ak::TrajectoryDeltaTransform(ak::kIdentityQuat, {1, 2, 3, 0}, 0), 32},
      {ak::Velocity({1, 0, 0, 0}, {0, 1, 0, 0}), 32},
      {ak::TransitSyncEvents(5, 1, 2), 8},
      {ak::TransformBuffer(pose), 20 + 4 + 32 * 3},
  };
  for (const Case& c : cases) {
    Located l(c.d);
    l.locate();
    KR::AttribSerialiseFn s = m.getAttribSerialiseFn(c.d.type);
    ASSERT_NE(s, nullptr) << c.d.type;
    // With no output buffer the function only returns the size, and the second call, which does
    // write, must return the same.
    EXPECT_EQ(s(nullptr, nullptr, l.attr(), nullptr), c.size) << c.d.type;
    // Eight spare bytes filled with 0xEE show whether the function writes past the size it
    // reported.
    std::vector<u8> out(c.size + 8, 0xEE);
    EXPECT_EQ(s(nullptr, nullptr, l.attr(), out.data()), c.size) << c.d.type;
    for (size_t i = c.size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.d.type;
  }
  Located f(ak::Float(1.5f));
  std::vector<u8> out(4);
  m.getAttribSerialiseFn(KR::ATTRIB_TYPE_FLOAT)(nullptr, nullptr, f.attr(), out.data());
  EXPECT_EQ(loadBE(out.data()), bitsOf(1.5f));
  Located td(ak::TrajectoryDeltaTransform({0, 0, 0, 1}, {7, 0, 0, 0}, 0));
  std::vector<u8> tdo(32);
  m.getAttribSerialiseFn(KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM)(nullptr, nullptr, td.attr(), tdo.data());
  EXPECT_EQ(loadBE(tdo.data()), bitsOf(7.0f));        // the vector at 32 first
  EXPECT_EQ(loadBE(tdo.data() + 28), bitsOf(1.0f));   // then the one at 16
  Located ua(ak::UIntArray({0x01020304}));
  // An array is reached through its value pointer, so it has to be located before it is
  // serialised. The output is the count followed by the values.
  ua.locate();
  std::vector<u8> uao(8);
  m.getAttribSerialiseFn(KR::ATTRIB_TYPE_UINT_ARRAY)(nullptr, nullptr, ua.attr(), uao.data());
  EXPECT_EQ(loadBE(uao.data()), 1u);
  EXPECT_EQ(loadBE(uao.data() + 4), 0x01020304u);
}

}  // namespace
