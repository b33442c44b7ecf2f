// Event-track assets, event collection, curve sampling, sampled events buffers, the
// source-event-tracks attribute and the event-track table of a network definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kinet/krBlobCheck.h"
#include "kinet/krEventTrack.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
using KR::EventDef;
using KR::EventTrack;
using KR::EventTrackDefBase;
using kinettest::DebugCapture;
using kinettest::startRuntime;

// For blend weights; curve values below use a wider margin.
constexpr f32 kTolerance = 1e-6f;

// Overwrites bytes at any offset, aligned or not, which is why it copies instead of casting. The
// caller has to keep at + sizeof(T) inside the vector.
template <typename T>
void write(std::vector<u8>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}

// Six events in ascending order, as the locator demands. Two share the start 0.5 so that the order
// among equals can be seen, and user data 100 to 105 names each event by its index.
ak::EventTrackDesc discreteDesc() {
  ak::EventTrackDesc d;
  d.name = "footsteps";
  d.userData = 7;
  d.runtimeID = 3;
  d.events = {{0.1f, 0, 100}, {0.25f, 0, 101}, {0.5f, 0, 102}, {0.5f, 0, 103}, {0.8f, 0, 104}, {0.95f, 0, 105}};
  return d;
}

struct LocatedTrack {
  ak::AlignedBlob blob;
  // A constructor cannot use ASSERT, which returns from the function, so a failed locate is
  // recorded here and the test runs on.
  explicit LocatedTrack(const ak::EventTrackDesc& d) : blob(ak::EventTrackAsset(d)) {
    EXPECT_TRUE(EventTrackDefBase::locateAsset(blob.data(), blob.size()));
  }
  // Valid while this object lives, as the track lies in its blob.
  EventTrackDefBase* track() { return reinterpret_cast<EventTrackDefBase*>(blob.data()); }
};

TEST(EventTrackAsset, LocatesNameAndEventsInPlace) {
  startRuntime();
  LocatedTrack l(discreteDesc());
  EventTrackDefBase* t = l.track();
  EXPECT_STREQ(t->m_name, "footsteps");
  EXPECT_EQ(t->m_numEvents, 6u);
  EXPECT_EQ(t->m_userData, 7u);
  EXPECT_EQ(t->m_runtimeID, 3u);
  EXPECT_EQ(t->m_events[2].m_userData, 102u);
  // Dislocating is the exact inverse of locating: the bytes must equal a freshly built asset, with
  // no pointer left behind.
  EventTrackDefBase::dislocate(t);
  EXPECT_EQ(l.blob.bytes(), ak::EventTrackAsset(discreteDesc()));
  // The registered locators of the three asset types are this one.
  KR::Manager& m = KR::Manager::getInstance();
  for (u32 type : {3u, 4u, 5u}) EXPECT_EQ(m.getAssetLocator(type), &EventTrackDefBase::locateAsset) << type;
  EXPECT_FALSE(KR::isPending(KR::PendingKind::AssetLocator, 3));
  EXPECT_FALSE(KR::isPending(KR::PendingKind::NetworkDefPart, 224));
}

TEST(EventTrackAsset, HostileAssetsAreRefusedUntouched) {
  startRuntime();
  const std::vector<u8> good = ak::EventTrackAsset(discreteDesc());
  const size_t size = good.size();
  struct Row {
    const char* name;
    std::function<void(std::vector<u8>&)> spoil;
    size_t keep = 0;  // bytes handed to the locator; 0: all
  };
  // The header takes 32 bytes, with the event count at 0, the name offset at 8 and the event
  // offset at 24; events of 12 bytes follow. A count of 2^30 makes 12 x 2^30 bytes, which is 0 in
  // 32 bits, and an offset near the top of 64 bits wraps once a length is added, so both rows
  // catch bounds checks done in too narrow a sum.
  const Row rows[] = {
      {"truncated header", [](auto&) {}, 31},
      {"truncated events", [](auto&) {}, 32 + 12 * 5},
      {"event count", [](auto& b) { write<u32>(b, 0, 1u << 30); }},
      {"event offset outside", [&](auto& b) { write<u64>(b, 24, size); }},
      {"event offset huge", [](auto& b) { write<u64>(b, 24, ~u64(0) - 4); }},
      {"events missing", [](auto& b) { write<u64>(b, 24, 0); }},
      {"events over the header", [](auto& b) { write<u64>(b, 24, 8); }},
      {"events misaligned", [](auto& b) { write<u64>(b, 24, 33); }},
      {"name outside", [&](auto& b) { write<u64>(b, 8, size + 3); }},
      {"name not terminated", [&](auto& b) {
         // The name follows the six events at byte 104; filling everything from there to the end
         // leaves no terminator inside the asset.
         for (size_t i = 32 + 12 * 6; i < size; ++i) b[i] = 'x';
       }},
      {"events out of order", [](auto& b) { write<f32>(b, 32 + 12, 0.05f); }},
      {"event not finite", [](auto& b) { write<f32>(b, 32 + 4, std::numeric_limits<f32>::quiet_NaN()); }},
      {"start infinite", [](auto& b) { write<f32>(b, 32 + 12 * 5, std::numeric_limits<f32>::infinity()); }},
  };
  for (const Row& r : rows) {
    // Every row spoils its own copy, so faults do not pile up from row to row.
    std::vector<u8> bytes = good;
    r.spoil(bytes);
    if (r.keep) bytes.resize(r.keep);
    ak::AlignedBlob blob(bytes);
    DebugCapture capture;
    EXPECT_FALSE(EventTrackDefBase::locateAsset(blob.data(), blob.size())) << r.name;
    // The locator works in place, so this shows that it checks everything before it writes its
    // first pointer.
    EXPECT_EQ(blob.bytes(), bytes) << r.name;
    EXPECT_EQ(capture.count("event track refused"), 1u) << r.name;
  }
  // The bytes are the good ones; only their address is wrong.
  ak::AlignedBlob misaligned(good, 16, 4);
  EXPECT_FALSE(EventTrackDefBase::locateAsset(misaligned.data(), misaligned.size()));
  EXPECT_FALSE(EventTrackDefBase::locateAsset(nullptr, 64));
  // A track without events or name is fine.
  ak::EventTrackDesc empty;
  ak::AlignedBlob e(ak::EventTrackAsset(empty));
  ASSERT_TRUE(EventTrackDefBase::locateAsset(e.data(), e.size()));
  // An offset of 0 becomes a null pointer. That is accepted here because the count is 0 too, while
  // the row with six events and no offset was refused.
  EXPECT_EQ(reinterpret_cast<EventTrackDefBase*>(e.data())->m_events, nullptr);
  EXPECT_EQ(reinterpret_cast<EventTrackDefBase*>(e.data())->m_name, nullptr);
}

TEST(EventTrack, CollectEventsAtTable) {
  startRuntime();
  LocatedTrack l(discreteDesc());
  struct Row {
    const char* name;
    f32 position;
    // Acts as the switch for wrapping: when false, the search ends at the clip's edge even if the
    // range reaches beyond it.
    bool hasRange;
    f32 range;
    bool backwards;
    // Decides about events exactly at the position. The far end of the range counts either way, as
    // in 0.1 + 0.15, which takes the event at 0.25.
    bool inclusive;
    f32 clipStart, clipEnd;
    std::vector<u32> expected;  // user data in the order written
    // Must not exceed the 16 entries of the output array below.
    u32 max = 16;
  };
  // What runs past the clip end goes on from the clip start: in the clip from 0.2 to 0.85, 0.7 +
  // 0.21 = 0.91 is 0.06 too far, so the search covers 0.7 to 0.85 and then 0.2 to 0.26, finding
  // 104 and 101. Backward searches give events in descending order, so the two at 0.5 come out as
  // 103, 102.
  const Row rows[] = {
      {"range 0 takes exact starts only", 0.5f, true, 0.0f, false, false, 0, 1, {102, 103}},
      {"range 0 off any start", 0.49f, true, 0.0f, false, true, 0, 1, {}},
      {"forward, start excluded", 0.25f, true, 0.3f, false, false, 0, 1, {102, 103}},
      {"forward, inclusive start", 0.25f, true, 0.3f, false, true, 0, 1, {101, 102, 103}},
      {"forward, end included", 0.1f, true, 0.15f, false, false, 0, 1, {101}},
      {"forward wraps past the clip end", 0.9f, true, 0.3f, false, false, 0, 1, {105, 100}},
      {"forward without the flag stops at the end", 0.9f, false, 0.3f, false, false, 0, 1, {105}},
      {"forward wrap inside a clip", 0.7f, true, 0.21f, false, false, 0.2f, 0.85f, {104, 101}},
      {"forward ignores events after the clip", 0.7f, true, 0.3f, false, false, 0.0f, 0.85f, {104, 100}},
      {"backward, start excluded", 0.5f, true, 0.3f, true, false, 0, 1, {101}},
      {"backward, inclusive start", 0.5f, true, 0.3f, true, true, 0, 1, {103, 102, 101}},
      {"backward wraps below the clip start", 0.15f, true, 0.3f, true, false, 0, 1, {100, 105}},
      {"backward without the flag stops at the start", 0.15f, false, 0.3f, true, false, 0, 1, {100}},
      {"max limits the count", 0.0f, true, 0.99f, false, false, 0, 1, {100, 101, 102}, 3},
  };
  for (const Row& r : rows) {
    const EventDef* out[16] = {};
    const u32 n = EventTrack::collectEventsAt(l.track(), r.position, r.hasRange, r.range, r.backwards, out, r.max,
                                              r.clipStart, r.clipEnd, r.inclusive);
    std::vector<u32> got;
    for (u32 i = 0; i < n; ++i) got.push_back(out[i]->m_userData);
    EXPECT_EQ(got, r.expected) << r.name;
  }
}

TEST(EventTrack, CurveSamplingInterpolatesBetweenKeys) {
  startRuntime();
  ak::EventTrackDesc d;
  d.userData = 9;
  d.runtimeID = 4;
  d.events = {{0.2f, 1.0f, 50}, {0.6f, 3.0f, 51}};
  LocatedTrack l(d);
  struct Row {
    f32 p;
    f32 value;
    u32 userData;
  } rows[] = {
      {0.1f, 0.5f, 50},   // from (0, 0) to the first key
      {0.2f, 1.0f, 50},   // on a key
      {0.4f, 2.0f, 51},
      {0.8f, 1.5f, 51},   // past the last key: towards (1, 0), the last event's user data
  };
  u8 memory[256];
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(memory), sizeof(memory)};
  // Room for exactly the four rows, so that the extra sample after the loop has to be refused.
  KR::SampledCurveEventsBuffer* buffer = KR::SampledCurveEventsBuffer::init(r, 4);
  for (const Row& row : rows) {
    u32 ud = 0;
    EXPECT_NEAR(EventTrack::sampleCurve(l.track(), row.p, ud), row.value, 1e-5f) << row.p;
    EXPECT_EQ(ud, row.userData) << row.p;
    EXPECT_TRUE(KR::sampleCurveTrack(*buffer, l.track(), row.p, 77));
  }
  EXPECT_FALSE(KR::sampleCurveTrack(*buffer, l.track(), 0.5f, 77));  // full
  EXPECT_EQ(buffer->m_numSampledEvents, 4u);
  // The runtime ID stored is the 77 passed in, not the track's own 4, whereas the user data is the
  // track's own.
  EXPECT_EQ(buffer->m_sampledEvents[2].m_sourceTrackRuntimeID, 77u);
  EXPECT_EQ(buffer->m_sampledEvents[2].m_sourceTrackUserData, 9u);
  EXPECT_EQ(buffer->m_sampledEvents[2].m_blendWeight, 1.0f);
}

// A sampled events buffer laid out in its own heap block.
struct Buffer {
  std::unique_ptr<u8[]> storage;
  KR::AttribDataSampledEventsBuffer* a;
  Buffer(u32 discrete, u32 curve) {
    const KR::AttribMemoryRequirements req = KR::AttribDataSampledEventsBuffer::getMemoryRequirements(discrete, curve);
    storage.reset(new u8[req.size + 16]());
    // Rounds up to the next multiple of 16, for which the 16 spare bytes were allocated: an
    // address ending in 0x8 moves up by 8.
    void* at = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15));
    // Points into the storage above, so it is valid as long as this Buffer exists.
    a = static_cast<KR::AttribDataSampledEventsBuffer*>(KR::AttribDataSampledEventsBuffer::initInPlace(at, discrete, curve)
                                                           .m_attribData);
  }
  // A full buffer refuses the entry, so a test that overfills its input fails here.
  void addDiscrete(u32 ud, f32 w) { EXPECT_TRUE(a->m_discreteBuffer->add({1, 2, ud, w})); }
  void addCurve(u32 trackUd, u32 ud, f32 w) { EXPECT_TRUE(a->m_curveBuffer->add({1, trackUd, ud, 0.5f, w})); }
};

TEST(SampledEvents, CombineClampsDiscreteWeightsOnly) {
  Buffer in0(4, 4), in1(4, 4), out(8, 8);
  in0.addDiscrete(10, 0.8f);
  in0.addCurve(1, 10, 0.8f);
  in1.addDiscrete(20, 1.0f);
  in1.addCurve(1, 20, 1.0f);
  // The first input is scaled by 1.5 and the second by 1 - 1.5 = -0.5. Curve weights take these as
  // they are, 0.8 x 1.5 = 1.2 and 1.0 x -0.5 = -0.5, while for discrete events the factors are
  // first held to 0 and 1. An event whose weight ends up 0 still keeps its entry.
  EXPECT_EQ(out.a->combine(*in0.a, *in1.a, 1.5f), 0u);
  const KR::TriggeredDiscreteEventsBuffer& d = *out.a->m_discreteBuffer;
  ASSERT_EQ(d.m_numTriggeredEvents, 2u);
  EXPECT_NEAR(d.m_triggeredEvents[0].m_blendWeight, 0.8f, kTolerance);  // x clamp(1.5) = 1
  EXPECT_EQ(d.m_triggeredEvents[1].m_blendWeight, 0.0f);               // x clamp(-0.5) = 0
  const KR::SampledCurveEventsBuffer& c = *out.a->m_curveBuffer;
  ASSERT_EQ(c.m_numSampledEvents, 2u);
  EXPECT_NEAR(c.m_sampledEvents[0].m_blendWeight, 1.2f, kTolerance);
  EXPECT_NEAR(c.m_sampledEvents[1].m_blendWeight, -0.5f, kTolerance);
  // Appending by a weight keeps going from where the buffer is.
  EXPECT_EQ(out.a->append(*in0.a, 0.5f), 0u);
  // The reference d looks into the output buffer, so it shows the entry just appended, with weight
  // 0.8 x 0.5 = 0.4.
  EXPECT_EQ(d.m_numTriggeredEvents, 3u);
  EXPECT_NEAR(d.m_triggeredEvents[2].m_blendWeight, 0.4f, kTolerance);
}

TEST(SampledEvents, OutputsKeepToTheirBlockAndReportOnce) {
  Buffer in(4, 4), out(3, 1);
  for (u32 i = 0; i < 4; ++i) {
    in.addDiscrete(i, 1.0f);
    in.addCurve(1, i, 1.0f);
  }
  const u32 dropped = out.a->combine(*in.a, *in.a, 0.5f);
  // Eight discrete events meet room for three and eight curve events room for one, so 5 and 7 are
  // lost.
  EXPECT_EQ(dropped, 5u + 7u);
  EXPECT_EQ(out.a->m_discreteBuffer->m_numTriggeredEvents, 3u);
  EXPECT_EQ(out.a->m_curveBuffer->m_numSampledEvents, 1u);
  DebugCapture capture;
  KR::reportDroppedEventEntries("combine", dropped);
  // Dropping can happen on every update; the repeated call must not add a second message.
  KR::reportDroppedEventEntries("combine", dropped);
  EXPECT_EQ(capture.count("did not fit"), 1u);
}

TEST(SampledEvents, SearchesStopAtTheCountInUse) {
  Buffer b(4, 4);
  b.addCurve(5, 50, 1.0f);
  b.addCurve(6, 60, 1.0f);
  b.addCurve(5, 70, 1.0f);
  // A stale entry past the count, as frame memory would hold.
  b.a->m_curveBuffer->m_sampledEvents[3] = {1, 9, 90, 0, 1};
  // The arguments are the index to start from, the track's user data and the event's user data;
  // all bits set matches anything. Both values must match in the same entry, so 6 with 70 finds
  // nothing although each occurs. A start index past the count gives -1 even when anything would
  // match.
  const KR::SampledCurveEventsBuffer& c = *b.a->m_curveBuffer;
  EXPECT_EQ(c.findTriggeredEvent(0, 5, 0xFFFFFFFF), 0);
  EXPECT_EQ(c.findTriggeredEvent(1, 5, 0xFFFFFFFF), 2);
  EXPECT_EQ(c.findTriggeredEvent(0, 0xFFFFFFFF, 60), 1);
  EXPECT_EQ(c.findTriggeredEvent(0, 6, 70), -1);
  EXPECT_EQ(c.findTriggeredEvent(0, 9, 90), -1);  // stale
  EXPECT_EQ(c.findTriggeredEvent(5, 0xFFFFFFFF, 0xFFFFFFFF), -1);
  b.addDiscrete(30, 1.0f);
  b.addDiscrete(31, 1.0f);
  // Written straight into the array without raising the count, so the search for 32 must not reach
  // it.
  b.a->m_discreteBuffer->m_triggeredEvents[2] = {1, 2, 32, 1};
  EXPECT_EQ(b.a->m_discreteBuffer->findCurveEvent(0, 31), 1);
  EXPECT_EQ(b.a->m_discreteBuffer->findCurveEvent(0, 32), -1);
}

TEST(SampledEvents, RegisteredSlotsSizeRelocateAndSerialise) {
  KR::Manager& m = startRuntime();
  KR::AttribMemoryRequirements req{};
  m.getAttribMemoryRequirementsFn(KR::ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER)(req, nullptr);
  // The sum is 32 + 1040 + 504 = 1576, and the next multiple of 16 is 1584.
  EXPECT_EQ(req.size, 1584u);  // 32 + (16 + 64 x 16) + (24 + 24 x 20), rounded to 16
  EXPECT_EQ(req.alignment, 16u);
  Buffer src(2, 3), copy(2, 3);
  src.addDiscrete(1, 1.0f);
  src.addCurve(2, 3, 0.5f);
  // Body copy then relocation, as a pass-through copy does it.
  const u64 bytes = KR::AttribDataSampledEventsBuffer::getMemoryRequirements(2, 3).size;
  // Leaves the first 16 bytes of the target as they were. Until the relocation that follows, the
  // copied pointers still refer to the source block.
  std::memcpy(reinterpret_cast<u8*>(copy.a) + 16, reinterpret_cast<u8*>(src.a) + 16, bytes - 16);
  m.getAttribRelocateFn(KR::ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER)(copy.a, copy.a);
  EXPECT_EQ(reinterpret_cast<u8*>(copy.a->m_discreteBuffer), reinterpret_cast<u8*>(copy.a) + 32);
  EXPECT_EQ(copy.a->m_curveBuffer->m_sampledEvents[0].m_sourceEventUserData, 3u);
  // The entry pointer inside the curve buffer is a second level that relocation has to rewrite as
  // well.
  EXPECT_GT(reinterpret_cast<u8*>(copy.a->m_curveBuffer->m_sampledEvents), reinterpret_cast<u8*>(copy.a));
  const KR::AttribSerialiseFn s = m.getAttribSerialiseFn(KR::ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  const u32 size = s(nullptr, nullptr, copy.a, nullptr);
  // Two counts of 4 bytes, one discrete entry of 16 and one curve entry of 20; unused capacity is
  // not written.
  EXPECT_EQ(size, 8u + 16u + 20u);
  std::vector<u8> out(size, 0xAB);
  EXPECT_EQ(s(nullptr, nullptr, copy.a, out.data()), size);
  EXPECT_EQ(out[3], 1u);       // discrete count, big-endian
  // The entry starts at byte 4 after the discrete count, and its third number fills bytes 12 to
  // 15.
  EXPECT_EQ(out[15], 1u);  // event user data of the entry
  // Zero capacities leave null entry pointers.
  Buffer none(0, 0);
  EXPECT_EQ(none.a->m_discreteBuffer->m_triggeredEvents, nullptr);
  EXPECT_EQ(none.a->m_curveBuffer->m_sampledEvents, nullptr);
}

// --- type 23, stored sync tracks and the event-track table, through network definitions ---

class StoredEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    KR::Manager& m = startRuntime();
    discrete = std::make_unique<LocatedTrack>(discreteDesc());
    ak::EventTrackDesc curve;
    curve.events = {{0.5f, 1.0f, 1}};
    curveTrack = std::make_unique<LocatedTrack>(curve);
    // 900 and 901 are the IDs stored definitions refer to. They are separate from a track's
    // runtime ID, which is 3 for the discrete one.
    ASSERT_TRUE(m.registerObject(discrete->track(), 3, 900));
    ASSERT_TRUE(m.registerObject(curveTrack->track(), 4, 901));
  }
  void TearDown() override {
    // The manager was given plain pointers, so the tracks are unregistered before the fixture's
    // members free them.
    KR::Manager::getInstance().unregisterObject(900);
    KR::Manager::getInstance().unregisterObject(901);
  }
  // Builds a one-node network holding the given attribute. It is always stored under the
  // source-event-tracks semantic, also when a test passes a sync track, so lookups use that
  // semantic for both.
  static std::vector<u8> definition(const ak::AttribDesc& attrib, std::vector<ak::NetworkDesc::EventTrackRef> table = {}) {
    ak::NetworkDesc d;
    ak::NodeDesc node;
    node.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0, attrib}};
    d.nodes = {node};
    d.queueTables.assign(1, std::vector<u32>(74, 0));
    d.outputCPTables.assign(1, std::vector<u32>(74, 0));
    d.eventTracks = std::move(table);
    return ak::NetworkDef(d);
  }
  std::unique_ptr<LocatedTrack> discrete, curveTrack;
};

TEST_F(StoredEvents, SourceEventTracksLocateToRegisteredTracks) {
  // Track 900 is listed twice: duplicates are allowed, and both entries resolve to the same
  // registered track.
  const std::vector<u8> stored = definition(ak::SourceEventTracks({900, 900}, {901}, {}), {{900, 3}, {901, 4}});
  ak::AlignedBlob blob(stored);
  auto* def = reinterpret_cast<KR::NetworkDef*>(blob.data());
  ASSERT_TRUE(KR::NetworkDef::locate(def, blob.size()));
  auto* a = static_cast<KR::AttribDataSourceEventTracks*>(
      def->getAttribData(0, KR::ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_numDiscreteTracks, 2u);
  EXPECT_EQ(a->m_discreteTracks[1], discrete->track());
  EXPECT_EQ(a->m_curveTracks[0], curveTrack->track());
  // A list without entries is null, so readers go by its count.
  EXPECT_EQ(a->m_durationTracks, nullptr);
  const KR::EventTrackTable* table = def->getEventTrackTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->m_numTracks, 2u);
  EXPECT_EQ(table->m_entries[1].m_track, curveTrack->track());
  // Serialised: three counts, then runtime ID and user data per track.
  KR::Manager& m = KR::Manager::getInstance();
  const KR::AttribSerialiseFn s = m.getAttribSerialiseFn(KR::ATTRIB_TYPE_SOURCE_EVENT_TRACKS);
  std::vector<u8> out(s(nullptr, nullptr, a, nullptr));
  // Three counts of 4 bytes and 8 bytes for each of the three tracks, 36 in all.
  EXPECT_EQ(out.size(), 12u + 3 * 8u);
  s(nullptr, nullptr, a, out.data());
  EXPECT_EQ(out[3], 2u);
  EXPECT_EQ(out[15], 3u);  // the first track's runtime ID
  // Relocating a body copy points the lists into the copy.
  alignas(16) u8 copy[128] = {};
  // The lists start at byte 64 and hold three pointers, 24 bytes, so 96 covers the whole body.
  std::memcpy(copy, a, 96);
  m.getAttribRelocateFn(KR::ATTRIB_TYPE_SOURCE_EVENT_TRACKS)(reinterpret_cast<KR::AttribData*>(copy), copy);
  auto* c = reinterpret_cast<KR::AttribDataSourceEventTracks*>(copy);
  EXPECT_EQ(reinterpret_cast<u8*>(c->m_discreteTracks), copy + 64);
  // Relocation moves the lists but not what they name: the entries still point to the registered
  // tracks outside the block.
  EXPECT_EQ(c->m_curveTracks[0], curveTrack->track());
  KR::NetworkDef::dislocate(def);
  // Dislocating puts the stored references back in place of the track pointers, byte for byte.
  EXPECT_EQ(blob.bytes(), stored);
}

TEST_F(StoredEvents, BadReferencesAndTracksAreRefused) {
  struct Row {
    const char* name;
    std::vector<u8> bytes;
  };
  // Takes the bytes by value, so the good definition stays intact for the next row.
  auto spoiled = [](std::vector<u8> b, std::function<void(std::vector<u8>&)> f) {
    f(b);
    return b;
  };
  const std::vector<u8> good = definition(ak::SourceEventTracks({900}, {901}, {}));
  // The attribute is the last thing the builder writes before the tables; find it by its type.
  size_t attr = 0;
  // Looks for type 23 in the low byte first, followed by a discrete and a curve count of 1, which
  // fits the definition built above.
  for (size_t at = 320; at + 16 <= good.size(); at += 16)
    if (good[at + 10] == 23 && good[at + 11] == 0 && good[at + 16] == 1 && good[at + 20] == 1) attr = at;
  ASSERT_NE(attr, 0u);
  // The curve list belongs at 72, after the discrete list's one 8-byte entry at 64, so an offset
  // of 64 is refused although it lies inside the attribute. Track 901 is registered as type 4 and
  // may not stand in a discrete list. In the last row two events allow the start indices 0 and 1
  // but not 2.
  const Row rows[] = {
      {"unregistered track", definition(ak::SourceEventTracks({902}, {}, {}))},
      {"track of the wrong asset type", definition(ak::SourceEventTracks({901}, {}, {}))},
      {"list offset not where the lists lie", spoiled(good, [&](auto& b) { write<u64>(b, attr + 40, 64); })},
      {"list count beyond the attribute", spoiled(good, [&](auto& b) { write<u32>(b, attr + 20, 1000); })},
      {"empty list with an offset", spoiled(good, [&](auto& b) { write<u64>(b, attr + 48, 80); })},
      {"table names an unregistered track", definition(ak::SourceEventTracks({}, {}, {}), {{905, 3}})},
      {"table asset type", definition(ak::SourceEventTracks({}, {}, {}), {{900, 4}})},
      {"table asset type out of range", definition(ak::SourceEventTracks({}, {}, {}), {{900, 7}})},
      {"sync track without events", definition(ak::StoredSyncEventTrack({0, {}, 1.0f}))},
      {"sync track of 17 events",
       definition(ak::StoredSyncEventTrack({0, {{0.0f, 0, 0}, {0.5f, 0, 0}}, 1.0f, 17}))},
      {"sync track start index at the count", definition(ak::StoredSyncEventTrack({2, {{0.0f, 0, 0}, {0.5f, 0, 0}}}))},
  };
  for (const Row& r : rows) {
    ak::AlignedBlob blob(r.bytes);
    DebugCapture capture;
    EXPECT_FALSE(KR::NetworkDef::locate(reinterpret_cast<KR::NetworkDef*>(blob.data()), blob.size())) << r.name;
    // A refusal must leave the definition as stored, including any references that were already
    // checked before the bad one.
    EXPECT_EQ(blob.bytes(), r.bytes) << r.name;
    EXPECT_EQ(capture.count("refused"), 1u) << r.name;
  }
  // The sync tracks that fit are accepted: 1 and 16 events, start index below the count.
  std::vector<ak::EventDesc> sixteen;
  for (u32 i = 0; i < 16; ++i) sixteen.push_back({f32(i) / 16.0f, 0, i});
  // These sit on the limits: one event with start index 0, and 16 events with start index 15.
  for (const ak::AttribDesc& ok : {ak::StoredSyncEventTrack({0, {{0.0f, 0, 0}}}),
                                   ak::StoredSyncEventTrack({15, sixteen, 2.0f})}) {
    ak::AlignedBlob blob(definition(ok));
    auto* def = reinterpret_cast<KR::NetworkDef*>(blob.data());
    ASSERT_TRUE(KR::NetworkDef::locate(def, blob.size()));
    const auto* t = static_cast<const KR::AttribDataSyncEventTrack*>(
        def->getAttribData(0, KR::ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0));
    EXPECT_LT(t->m_syncEventTrack.getStartEventIndex(), t->m_syncEventTrack.getNumEvents());
  }
}

TEST(SyncEventTrackAttribute, SerialisesItsUsedEvents) {
  KR::Manager& m = startRuntime();
  const ak::AttribDesc d = ak::StoredSyncEventTrack({1, {{0.0f, 0, 5}, {0.5f, 0, 6}}, 2.0f});
  ak::AlignedBlob blob(d.bytes);
  const KR::AttribSerialiseFn s = m.getAttribSerialiseFn(KR::ATTRIB_TYPE_SYNC_EVENT_TRACK);
  auto* a = reinterpret_cast<KR::AttribData*>(blob.data());
  const u32 size = s(nullptr, nullptr, a, nullptr);
  // A fixed part of 16 bytes and 12 for each of the two events in use; empty slots of the track
  // are left out.
  EXPECT_EQ(size, 16u + 24u);
  std::vector<u8> out(size, 0);
  EXPECT_EQ(s(nullptr, nullptr, a, out.data()), size);
  // The start index comes first and the event count second, each with its high byte first.
  EXPECT_EQ(out[3], 1u);
  EXPECT_EQ(out[7], 2u);
  // Events begin at byte 8, so the second covers bytes 20 to 31 and its user data ends at 31.
  EXPECT_EQ(out[8 + 12 + 11], 6u);  // second event's user data
  EXPECT_FALSE(KR::isPending(KR::PendingKind::AttribSerialise, 17));
  for (u32 slot : {u32(KR::PendingKind::AttribMemReqs), u32(KR::PendingKind::AttribRelocate),
                   u32(KR::PendingKind::AttribSerialise)})
    for (u32 type : {18u, 19u})
      EXPECT_FALSE(KR::isPending(KR::PendingKind(slot), type)) << slot << " " << type;
  EXPECT_FALSE(KR::isPending(KR::PendingKind::AttribLocate, 23));
}

}  // namespace

namespace {

TEST(RigSmoothingLimit, ReadFromTheRigAndCheckedAgainstItsBones) {
  startRuntime();
  ak::RigDesc rig;
  // A chain of three bones; the root has all bits set for its parent.
  rig.parents = {0xFFFFFFFF, 0, 1};
  // The limit may equal the bone count, 3, but not exceed it, so 4 is the first value refused
  // below.
  for (u32 limit : {0u, 2u, 3u}) {
    rig.smoothingLimit = limit;
    ak::AlignedBlob blob(ak::Rig(rig));
    ASSERT_TRUE(KR::AnimRigDef::locateAsset(blob.data(), blob.size())) << limit;
    EXPECT_EQ(reinterpret_cast<KR::AnimRigDef*>(blob.data())->getSmoothingLimit(), limit);
  }
  rig.smoothingLimit = 4;
  const std::vector<u8> bytes = ak::Rig(rig);
  ak::AlignedBlob blob(bytes);
  DebugCapture capture;
  EXPECT_FALSE(KR::AnimRigDef::locateAsset(blob.data(), blob.size()));
  // As with event tracks, a refused rig keeps its stored bytes.
  EXPECT_EQ(blob.bytes(), bytes);
  EXPECT_EQ(capture.count("smoothing limit"), 1u);
}

}  // namespace
