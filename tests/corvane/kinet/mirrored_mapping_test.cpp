// The mirrored mapping: locate and dislocate, hostile lists, id look-ups and event mirroring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kinet/krBlobCheck.h"
#include "kinet/krSampledEvents.h"
#include "kinet/nodes/krMirroredMapping.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/transit_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

// Fills the entries of list A with different bytes, so that a test can tell from one byte which
// entry it has reached: the second starts 48 bytes into the list.
ak::MirroredMappingDesc mapping() {
  ak::MirroredMappingDesc d;
  d.leadingWord = 7;
  d.listA = {std::vector<u8>(48, 1), std::vector<u8>(48, 2)};
  d.eventPairs = {{10, 11}, {20, 21}};
  d.trackPairs = {{100, 101}};
  d.listB = {std::vector<u8>(16, 3)};
  d.listC = {5};
  return d;
}

// Checks a blob that is still in its stored form, before locate. The capture keeps the message of
// an expected refusal out of the test output.
bool validates(ak::AlignedBlob& blob) {
  kinettest::DebugCapture quiet;
  BlobCheck c(blob.data(), blob.size(), "test attribute");
  return AttribDataAnimMirroredMapping::validate(c, 0, blob.size());
}

TEST(MirroredMapping, LocatesLooksUpAndComesBack) {
  kinettest::startRuntime();
  const ak::AttribDesc desc = ak::MirroredMapping(mapping());
  ak::AlignedBlob blob(desc.bytes);
  ASSERT_TRUE(validates(blob));
  auto* m = reinterpret_cast<AttribDataAnimMirroredMapping*>(blob.data());
  AttribDataAnimMirroredMapping::locate(m);
  // After locating, the field holds an address; taking the blob's start away gives back the stored
  // offset of 96.
  EXPECT_EQ(reinterpret_cast<u8*>(m->m_listA) - blob.data(), 96);
  EXPECT_EQ(static_cast<u8*>(m->m_listA)[48], 2);
  EXPECT_EQ(m->m_listC[0], 5u);
  // The same ids go through both look-ups to show that the two pair lists are separate: 10 changes
  // as an event but not as a track, 100 the other way round, and 55 in neither.
  const struct {
    u32 in, event, track;
  } rows[] = {{10, 11, 10}, {11, 10, 11}, {21, 20, 21}, {100, 100, 101}, {101, 101, 100}, {55, 55, 55}};
  for (const auto& r : rows) {
    EXPECT_EQ(m->findMirroredEventId(r.in), r.event) << r.in;
    EXPECT_EQ(m->findMirroredTrackId(r.in), r.track) << r.in;
  }
  AttribDataAnimMirroredMapping::dislocate(m);
  // Dislocating must restore the stored form byte for byte, with addresses turned back into
  // offsets.
  EXPECT_EQ(blob.bytes(), desc.bytes);
  // Without pairs every id comes back unchanged.
  ak::AlignedBlob empty(ak::MirroredMapping({}).bytes);
  ASSERT_TRUE(validates(empty));
  AttribDataAnimMirroredMapping::locate(reinterpret_cast<AttribData*>(empty.data()));
  EXPECT_EQ(reinterpret_cast<AttribDataAnimMirroredMapping*>(empty.data())->findMirroredEventId(10), 10u);
}

TEST(MirroredMapping, ListsOutsideTheAttributeAreRefused) {
  kinettest::startRuntime();
  const std::vector<u8> good = ak::MirroredMapping(mapping()).bytes;
  // Each position holds an element count of one list. A count of 1000 makes that list run past the
  // end of the attribute, while the other counts stay good.
  for (u32 countAt : {20u, 32u, 48u, 64u}) {
    std::vector<u8> b = good;
    const u32 many = 1000;
    std::memcpy(b.data() + countAt, &many, 4);
    ak::AlignedBlob blob(b);
    EXPECT_FALSE(validates(blob)) << countAt;
  }
  std::vector<u8> misaligned = good;
  // An odd offset cannot be the aligned start of a list, even though it lies inside the attribute.
  const u64 at = 97;
  std::memcpy(misaligned.data() + 24, &at, 8);
  ak::AlignedBlob blob(misaligned);
  EXPECT_FALSE(validates(blob));
}

TEST(MirroredMapping, SampledEventsTakeTheirMirroredIds) {
  kinettest::startRuntime();
  ak::AlignedBlob blob(ak::MirroredMapping(mapping()).bytes);
  auto* m = reinterpret_cast<AttribDataAnimMirroredMapping*>(blob.data());
  AttribDataAnimMirroredMapping::locate(m);
  // Both buffers are laid out in stack memory, so the pointers src and dst are valid within this
  // test only and nothing has to be freed.
  alignas(16) u8 srcMem[1024], dstMem[1024];
  MemoryResource rs{reinterpret_cast<uintptr_t>(srcMem), sizeof(srcMem)};
  MemoryResource rd{reinterpret_cast<uintptr_t>(dstMem), sizeof(dstMem)};
  auto* src = static_cast<AttribDataSampledEventsBuffer*>(AttribDataSampledEventsBuffer::initInResource(rs, 4, 4).m_attribData);
  // Room for four discrete events but a single curve event, which is one fewer than the source
  // will hold.
  auto* dst = static_cast<AttribDataSampledEventsBuffer*>(AttribDataSampledEventsBuffer::initInResource(rd, 4, 1).m_attribData);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  ASSERT_TRUE(src->m_discreteBuffer->add({1, 100, 10, 0.5f}));
  ASSERT_TRUE(src->m_discreteBuffer->add({2, 7, 21, 0.25f}));
  ASSERT_TRUE(src->m_curveBuffer->add({3, 101, 20, 0.75f, 0.125f}));
  // This second curve event has no room in the destination. It is the one that the mirror call
  // reports as dropped.
  ASSERT_TRUE(src->m_curveBuffer->add({4, 0, 0, 1, 1}));
  EXPECT_EQ(mirrorSampledEventsBuffer(src, dst, m), 1u);  // the destination holds one curve event
  ASSERT_EQ(dst->m_discreteBuffer->m_numTriggeredEvents, 2u);
  const TriggeredDiscreteEvent& d0 = dst->m_discreteBuffer->m_triggeredEvents[0];
  // The track's runtime ID passes through unchanged, as do the weight and the curve value; the two
  // user data fields are what mirroring exchanges.
  EXPECT_EQ(d0.m_sourceTrackRuntimeID, 1u);
  EXPECT_EQ(d0.m_sourceTrackUserData, 101u);  // through the track pairs
  EXPECT_EQ(d0.m_sourceEventUserData, 11u);   // through the event pairs
  EXPECT_EQ(d0.m_blendWeight, 0.5f);
  EXPECT_EQ(dst->m_discreteBuffer->m_triggeredEvents[1].m_sourceEventUserData, 20u);
  ASSERT_EQ(dst->m_curveBuffer->m_numSampledEvents, 1u);
  const SampledCurveEvent& c0 = dst->m_curveBuffer->m_sampledEvents[0];
  EXPECT_EQ(c0.m_sourceTrackUserData, 100u);
  EXPECT_EQ(c0.m_sourceEventUserData, 21u);
  EXPECT_EQ(c0.m_value, 0.75f);
  EXPECT_EQ(c0.m_blendWeight, 0.125f);  // the weight is copied
}

}  // namespace
