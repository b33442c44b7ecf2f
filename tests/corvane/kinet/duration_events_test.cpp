// Duration event track sets: insertion, copy, centre weights, initialisation from an animation's
// duration tracks, blending by every matching mode, sampling and the attribute slots of type 19.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kinet/krDurationEvents.h"
#include "kinet/krEventTrack.h"
#include "kinet/krRegistry.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
using KR::DurationEvent;
using KR::DurationEventTrack;
using KR::DurationEventTrackSet;
using KR::kInvalidEventIndex;
using kinettest::startRuntime;

// For interpolated results. Values that are merely carried over are compared exactly.
constexpr f32 kTolerance = 1e-5f;

// A set read from the asset kit's relocatable block.
struct StoredSet {
  // The set is read in place inside this block, so references from set() last only as long as the
  // StoredSet.
  ak::AlignedBlob blob;
  explicit StoredSet(const std::vector<ak::DurationTrackDesc>& tracks, u32 trackCap = 0, u32 eventCap = 0)
      : blob(ak::DurationEventTrackSetBlock(tracks, trackCap, eventCap)) {
    // The stored block has to be relocated to its own address before anything follows its
    // pointers.
    KR::AttribDataDurationEventTrackSet::relocate(attr(), blob.data());
  }
  KR::AttribDataDurationEventTrackSet* attr() { return reinterpret_cast<KR::AttribDataDurationEventTrackSet*>(blob.data()); }
  DurationEventTrackSet& set() { return attr()->m_set; }
};

// An empty set in memory of its own.
struct OutSet {
  std::unique_ptr<u8[]> storage;
  DurationEventTrackSet* set;
  OutSet(u32 tracks, u32 events) {
    // The 16 spare bytes leave init room to move the set up to an aligned address inside the
    // storage.
    const KR::AttribMemoryRequirements req = DurationEventTrackSet::getMemoryRequirements(tracks, events);
    storage.reset(new u8[req.size + 16]());
    KR::MemoryResource r{reinterpret_cast<uintptr_t>(storage.get()), req.size + 16};
    set = DurationEventTrackSet::init(r, tracks, events);
  }
};

std::vector<const DurationEvent*> eventsOf(const DurationEventTrack& t) {
  std::vector<const DurationEvent*> out;
  // The size check ends a walk over a list that loops back on itself: with a count of 2 at most
  // three events are gathered, so the caller sees a wrong length instead of hanging.
  for (u32 at = t.m_head; at != kInvalidEventIndex && out.size() <= t.m_numEvents; at = t.event(at).m_next)
    out.push_back(&t.event(at));
  return out;
}

// Every output event lies in the pool's used part, the list is sorted by start and its count
// matches the links.
void expectWellFormed(const DurationEventTrackSet& s, const char* what) {
  // A failed ASSERT in here returns from this helper alone; the calling test carries on.
  for (u32 t = 0; t < s.m_numTracks; ++t) {
    const DurationEventTrack& track = s.m_tracks[t];
    u32 n = 0;
    // Below any valid start, so a first event at 0 passes the order check.
    f32 previous = -1.0f;
    u32 last = kInvalidEventIndex;
    for (u32 at = track.m_head; at != kInvalidEventIndex; at = track.event(at).m_next) {
      ASSERT_LT(at, s.m_pool->m_used) << what;
      // Counting against the stored number also ends the walk if the links form a cycle.
      ASSERT_LE(++n, track.m_numEvents) << what;
      EXPECT_GE(track.event(at).m_startTime, previous) << what;
      previous = track.event(at).m_startTime;
      last = at;
    }
    EXPECT_EQ(n, track.m_numEvents) << what;
    // For an empty track the last index is still the invalid one, so the tail must be invalid as
    // well as the head.
    EXPECT_EQ(track.m_tail, last) << what;
  }
}

// Splits the unit length into n equal events. With n = 4 they start at 0, 0.25, 0.5 and 0.75, so a
// fraction times 4 is a position in sync events, which the expected values below rely on.
KR::SyncEventTrack evenTrack(u32 n) {
  KR::SyncEventTrack t;
  t.initUnitLength();
  for (u32 i = 0; i < n; ++i) t.getEvent(i) = {f32(i) / f32(n), 1.0f / f32(n), 0};
  t.setNumEvents(n);
  return t;
}

TEST(DurationEvents, CentreWeightTable) {
  // The event covers 1.5 to 2.5. The weight is the share of it still ahead: at 1.75 that is (2.5 -
  // 1.75) / 1 = 0.75, at the centre 0.5, and at the end 0 while still counting as inside.
  DurationEvent e{};
  e.m_mid = 2.0f;
  e.m_duration = 1.0f;
  struct Row {
    f32 position;
    bool loop;
    bool inside;
    f32 weight;
  } rows[] = {
      {2.0f, false, true, 0.5f},  {2.25f, false, true, 0.25f}, {1.75f, false, true, 0.75f},
      {2.5f, false, true, 0.0f},  {2.6f, false, false, 0.0f},  {1.4f, false, false, 0.0f},
  };
  for (const Row& r : rows) {
    // Starting from -1 shows that the weight is written as 0 even when the position lies outside.
    f32 w = -1.0f;
    EXPECT_EQ(DurationEvent::getCentreWeight(e, r.position, 4.0f, w, r.loop), r.inside) << r.position;
    EXPECT_NEAR(w, r.weight, kTolerance) << r.position;
  }
  // Around the loop: a mid near the end reaches positions just after 0.
  e.m_mid = 3.9f;
  f32 w;
  // The event covers 3.4 to 4.4 on a loop of length 4, so 0.2 is taken as 4.2 and (4.4 - 4.2) / 1
  // gives 0.2.
  EXPECT_TRUE(DurationEvent::getCentreWeight(e, 0.2f, 4.0f, w, true));
  EXPECT_NEAR(w, 0.2f, kTolerance);
  // The same position without looping is far before 3.4 and falls outside.
  EXPECT_FALSE(DurationEvent::getCentreWeight(e, 0.2f, 4.0f, w, false));
}

TEST(DurationEvents, InsertByStartAndCopy) {
  OutSet out(2, 8);
  DurationEventTrack* t = out.set->addTrack();
  ASSERT_NE(t, nullptr);
  for (f32 start : {1.0f, 0.5f, 1.0f, 0.0f}) {
    DurationEvent e{};
    e.m_startTime = start;
    // The hundreds record the order of insertion and the rest the start: the four events become
    // 10, 105, 210 and 300, which tells the two events starting at 1.0 apart.
    e.m_userData = u32(start * 10) + t->m_numEvents * 100;
    ASSERT_TRUE(t->addEvent(e));
  }
  std::vector<u32> order;
  for (const DurationEvent* e : eventsOf(*t)) order.push_back(e->m_userData);
  EXPECT_EQ(order, (std::vector<u32>{300, 105, 10, 210}));  // equal starts keep their order
  // Set by hand so that the copy below has something to carry over besides the events.
  t->m_runtimeID = 5;
  t->m_numSyncEvents = 4;
  expectWellFormed(*out.set, "inserted");

  std::vector<u8> memory(1024);
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(memory.data()), memory.size()};
  DurationEventTrackSet* copy = DurationEventTrackSet::copy(r, *out.set);
  EXPECT_EQ(copy->m_numTracks, 1u);
  // The copy is sized to what is in use: four events, although the source pool has room for eight.
  EXPECT_EQ(copy->m_pool->m_capacity, 4u);
  EXPECT_EQ(copy->m_tracks[0].m_runtimeID, 5u);
  EXPECT_EQ(copy->m_tracks[0].m_numSyncEvents, 4u);
  std::vector<u32> copied;
  for (const DurationEvent* e : eventsOf(copy->m_tracks[0])) copied.push_back(e->m_userData);
  EXPECT_EQ(copied, order);
}

TEST(DurationEvents, InitialisesFromAnimationTracks) {
  startRuntime();
  ak::EventTrackDesc d;
  d.runtimeID = 8;
  d.userData = 2;
  // Entries here are start, duration, user data. The clip runs from 0.2 to 0.6 and has four sync
  // events, so a time t lands at (t - 0.2) / 0.4 x 4: 0.3 becomes 1.0 and 0.5 becomes 3.0.
  d.events = {
      {0.1f, 0.8f, 1},   // starts before the clip [0.2, 0.6] and ends after it: the whole track
      {0.3f, 0.1f, 2},   // inside
      {0.5f, 0.2f, 3},   // runs past the clip end, no wrap back into it: to the clip end
      {0.65f, 0.1f, 4},  // outside
      {0.9f, 0.4f, 5},   // wraps into the clip: from its start to 0.3
  };
  ak::AlignedBlob blob(ak::EventTrackAsset(d));
  // Locating has to succeed before the bytes may be used as a track.
  ASSERT_TRUE(KR::EventTrackDefBase::locateAsset(blob.data(), blob.size()));
  const KR::EventTrackDefBase* track = reinterpret_cast<KR::EventTrackDefBase*>(blob.data());
  const KR::SyncEventTrack sync = evenTrack(4);
  OutSet out(1, 8);
  // The result counts entries that did not fit; the event outside the clip is left out without
  // being counted.
  EXPECT_EQ(out.set->initFromSource(&track, 1, 0.2f, 0.4f, sync, true, false), 0u);
  ASSERT_EQ(out.set->m_numTracks, 1u);
  const DurationEventTrack& t = out.set->m_tracks[0];
  EXPECT_EQ(t.m_runtimeID, 8u);
  EXPECT_EQ(t.m_userData, 2u);
  EXPECT_EQ(t.m_numSyncEvents, 4u);
  ASSERT_EQ(t.m_numEvents, 4u);
  expectWellFormed(*out.set, "initialised");
  struct Expected {
    u32 userData;
    f32 start, duration;
  } expected[] = {{1, 0.0f, 4.0f}, {5, 0.0f, 1.0f}, {2, 1.0f, 1.0f}, {3, 3.0f, 1.0f}};
  // Events 1 and 5 both start at 0 and keep the order of the source, hence 1, 5, 2, 3.
  const std::vector<const DurationEvent*> events = eventsOf(t);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i]->m_userData, expected[i].userData) << i;
    EXPECT_NEAR(events[i]->m_startTime, expected[i].start, 1e-4f) << i;
    EXPECT_NEAR(events[i]->m_duration, expected[i].duration, 1e-4f) << i;
    // The centre is kept within the loop: the event over the whole clip, 0 to 4, has it at 2.
    EXPECT_NEAR(events[i]->m_mid, std::fmod(expected[i].start + expected[i].duration / 2, 4.0f), 1e-4f) << i;
    EXPECT_EQ(events[i]->m_weight, 1.0f);
  }
  // No duration tracks: no output tracks.
  OutSet none(1, 1);
  // A null list is fine with a count of 0.
  EXPECT_EQ(none.set->initFromSource(nullptr, 0, 0.0f, 1.0f, sync, true, false), 0u);
  EXPECT_EQ(none.set->m_numTracks, 0u);
}

// Events here are user data, start, duration, unlike the animation tracks above, which put the
// start first. The default of 4 sync events matches evenTrack(4), so times pass through blending
// unscaled.
ak::DurationTrackDesc trackDesc(u32 id, std::vector<ak::DurationEventDesc> events, u32 sync = 4) {
  ak::DurationTrackDesc t;
  t.runtimeID = id;
  t.userData = 0;
  t.numSyncEvents = sync;
  t.events = std::move(events);
  return t;
}

struct BlendCase {
  u32 mode;
  u32 blendOp;
  bool discard;
};

TEST(DurationEvents, ModeZeroKeepsEveryEventInOrder) {
  StoredSet a({trackDesc(1, {{10, 1.0f, 0.5f}})});
  StoredSet b({trackDesc(1, {{20, 0.5f, 0.5f}})});
  OutSet out(2, 16);
  // The blend weight of 0.3 does not reach the events: B's event, first in the output because it
  // starts at 0.5, keeps its weight of 1.
  EXPECT_EQ(out.set->blend(a.set(), b.set(), evenTrack(4), 0.3f, 0.5f, 0, false, 1, true, 1.0f, 0), 0u);
  ASSERT_EQ(out.set->m_numTracks, 1u);
  const std::vector<const DurationEvent*> e = eventsOf(out.set->m_tracks[0]);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]->m_startTime, 0.5f);
  EXPECT_EQ(e[1]->m_startTime, 1.0f);
  EXPECT_EQ(e[0]->m_weight, 1.0f);
  expectWellFormed(*out.set, "mode 0");
}

TEST(DurationEvents, ModeOnePairsByOrder) {
  StoredSet a({trackDesc(1, {{10, 0.0f, 1.0f}, {11, 2.0f, 1.0f}, {12, 3.0f, 0.5f}})});
  StoredSet b({trackDesc(1, {{20, 1.0f, 1.0f}, {21, 3.0f, 0.5f}})});
  // Mode 1 pairs 10 with 20 and 11 with 21, leaving 12 over. Operation 0 takes one side of each
  // pair whole. Operation 1 mixes the centres: (0.5 + 1.5) / 2 = 1.0 and (2.5 + 3.25) / 2 = 2.875,
  // and at weight 0.5 the user data is B's. The leftover 12 stays unless discarding is on.
  struct Row {
    const char* name;
    u32 blendOp;
    bool discard;
    f32 weight;
    std::vector<u32> userData;
    std::vector<f32> mids;
  } rows[] = {
      {"pick the first under the threshold", 0, false, 0.25f, {10, 11, 12}, {0.5f, 2.5f, 3.25f}},
      {"pick the second above it", 0, true, 0.75f, {20, 21}, {1.5f, 3.25f}},
      {"blend halfway", 1, true, 0.5f, {20, 21}, {1.0f, 2.875f}},
      {"blend keeps the leftover", 1, false, 0.5f, {20, 21, 12}, {1.0f, 2.875f, 3.25f}},
  };
  for (const Row& r : rows) {
    OutSet out(1, 16);
    out.set->blend(a.set(), b.set(), evenTrack(4), r.weight, 0.5f, 1, r.discard, r.blendOp, true, 1.0f, 0);
    ASSERT_EQ(out.set->m_numTracks, 1u) << r.name;
    std::vector<u32> ud;
    std::vector<f32> mids;
    for (const DurationEvent* e : eventsOf(out.set->m_tracks[0])) {
      ud.push_back(e->m_userData);
      mids.push_back(e->m_mid);
    }
    EXPECT_EQ(ud, r.userData) << r.name;
    // Guards the indexing below against a shorter result.
    ASSERT_EQ(mids.size(), r.mids.size()) << r.name;
    for (size_t i = 0; i < mids.size(); ++i) EXPECT_NEAR(mids[i], r.mids[i], kTolerance) << r.name << " " << i;
    expectWellFormed(*out.set, r.name);
  }
}

TEST(DurationEvents, EveryModeKeepsItsOutputWellFormed) {
  StoredSet a({trackDesc(1, {{1, 0.0f, 1.0f}, {2, 1.5f, 0.5f}, {3, 3.5f, 1.0f}}),
               trackDesc(2, {{4, 0.5f, 2.0f}})});
  StoredSet b({trackDesc(1, {{2, 0.2f, 0.8f}, {1, 1.4f, 0.4f}, {3, 2.0f, 1.0f}, {9, 3.0f, 0.5f}}, 2)});
  // Mode 0 keeps every event of both sides (B scaled to 4 sync events repeats its events).
  u32 all = 0;
  {
    // This run supplies the total that the bounds for the other modes are measured against, so it
    // must use the same weight, sets and event offset as the loop.
    OutSet out(4, 64);
    out.set->blend(a.set(), b.set(), evenTrack(4), 0.4f, 0.5f, 0, false, 1, true, 0.6f, 1);
    all = out.set->m_tracks[0].m_numEvents;
  }
  EXPECT_GE(all, 7u);
  // Mode 12 is included on purpose: it lies past the pairing modes, and its matched track comes
  // out with no events.
  for (u32 mode = 0; mode < 13; ++mode)
    for (u32 op = 0; op < 2; ++op)
      for (bool discard : {false, true}) {
        OutSet out(4, 64);
        // The output has ample room, so nothing may be dropped in any combination.
        const u32 dropped = out.set->blend(a.set(), b.set(), evenTrack(4), 0.4f, 0.5f, mode, discard, op, true, 0.6f, 1);
        EXPECT_EQ(dropped, 0u) << mode;
        ASSERT_EQ(out.set->m_numTracks, 2u) << mode;  // the matched pair, then A's unmatched track
        expectWellFormed(*out.set, "mode");
        const DurationEventTrack& pair = out.set->m_tracks[0];
        EXPECT_EQ(pair.m_runtimeID, 1u);
        // B's track has two sync events but the result carries the count of the track blended
        // onto.
        EXPECT_EQ(pair.m_numSyncEvents, 4u);
        if (mode >= 12) {
          EXPECT_EQ(pair.m_numEvents, 0u);
          continue;
        }
        // A pair gives one event and takes two, so pairs are at most half of all events;
        // unpaired events come back unless discarded.
        EXPECT_LE(pair.m_numEvents, all) << mode;
        if (mode == 0) {
          EXPECT_EQ(pair.m_numEvents, all);
        }
        if (!discard) {
          // With P pairs and leftovers kept, the output is all - P events. P is at most half of
          // all, so at least half remain: 10 events with 4 pairs give 6.
          EXPECT_GE(2 * pair.m_numEvents, all) << mode;
        }
        if (discard && mode != 0) {
          // With leftovers discarded only the P paired events remain, 4 in the same example.
          EXPECT_LE(2 * pair.m_numEvents, all) << mode;
        }
        for (const DurationEvent* e : eventsOf(pair)) {
          // Starts are held inside the loop from 0 up to but not including 4, also after scaling
          // and shifting.
          EXPECT_GE(e->m_startTime, 0.0f) << mode;
          EXPECT_LT(e->m_startTime, 4.0f) << mode;
        }
        EXPECT_EQ(out.set->m_tracks[1].m_runtimeID, 2u);
      }
}

TEST(DurationEvents, UserDataModesPairMatchingEvents) {
  StoredSet a({trackDesc(1, {{7, 0.0f, 1.0f}, {8, 2.0f, 1.0f}})});
  StoredSet b({trackDesc(1, {{8, 0.5f, 1.0f}, {9, 3.0f, 1.0f}})});
  OutSet out(1, 16);
  // Mode 2 pairs by user data instead of order: A's 8 has its centre at 2.5 and B's at 1.0, and
  // halfway between them is 1.75. Events 7 and 9 find no partner and are discarded, which leaves
  // one.
  out.set->blend(a.set(), b.set(), evenTrack(4), 0.5f, 0.5f, 2, true, 1, false, 1.0f, 0);
  const std::vector<const DurationEvent*> e = eventsOf(out.set->m_tracks[0]);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NEAR(e[0]->m_mid, 1.75f, kTolerance);  // between 2.5 and 1.0
}

TEST(DurationEvents, UnmatchedTracksOfBComeAfterA) {
  StoredSet a({trackDesc(1, {{1, 0.0f, 1.0f}})});
  std::vector<ak::DurationTrackDesc> twenty;
  for (u32 i = 0; i < 20; ++i) twenty.push_back(trackDesc(100 + i, {{i, 0.5f, 1.0f}}));
  // Replaces ID 113, so the remaining unmatched IDs run from 100 to 119 with a gap there.
  twenty[13].runtimeID = 1;  // A's partner sits beyond the first 16 tracks
  twenty.push_back(trackDesc(1, {{99, 0.0f, 1.0f}}));  // a second track with that identity
  StoredSet b(twenty);
  OutSet out(32, 256);
  EXPECT_EQ(out.set->blend(a.set(), b.set(), evenTrack(4), 0.5f, 0.5f, 0, false, 1, true, 1.0f, 0), 0u);
  // One matched pair, the 19 other tracks of the first twenty, and the second track with ID 1.
  ASSERT_EQ(out.set->m_numTracks, 1u + 19u + 1u);
  EXPECT_EQ(out.set->m_tracks[0].m_runtimeID, 1u);
  EXPECT_EQ(out.set->m_tracks[0].m_numEvents, 2u);  // A's event and its partner's
  u32 expectedID = 100;
  for (u32 t = 1; t < 20; ++t, ++expectedID) {
    // Steps over the gap: output track 13 has ID 112 and track 14 has ID 114.
    if (expectedID == 113) ++expectedID;
    EXPECT_EQ(out.set->m_tracks[t].m_runtimeID, expectedID) << t;
  }
  EXPECT_EQ(out.set->m_tracks[20].m_runtimeID, 1u);  // the later duplicate was not the match
  expectWellFormed(*out.set, "twenty");
}

TEST(DurationEvents, ScalingToALongerTrackAndOffsets) {
  // A 2-event track blended onto 4 sync events repeats its events for every cycle.
  StoredSet a({trackDesc(1, {{1, 0.0f, 0.5f}})});
  // B's cycle is two sync events long, so its event at 1.0 comes again at 1.0 + 2 = 3.0.
  StoredSet b({trackDesc(1, {{2, 1.0f, 0.5f}}, 2)});
  OutSet out(1, 32);
  out.set->blend(a.set(), b.set(), evenTrack(4), 0.5f, 0.5f, 0, false, 1, true, 1.0f, 0);
  std::vector<f32> starts;
  for (const DurationEvent* e : eventsOf(out.set->m_tracks[0])) starts.push_back(e->m_startTime);
  EXPECT_EQ(starts, (std::vector<f32>{0.0f, 1.0f, 3.0f}));
  // An event offset shifts B.
  OutSet shifted(1, 32);
  // The last argument moves B's events one sync event earlier, from 1 and 3 to 0 and 2, while A's
  // stays at 0.
  shifted.set->blend(a.set(), b.set(), evenTrack(4), 0.5f, 0.5f, 0, false, 1, true, 1.0f, 1);
  starts.clear();
  for (const DurationEvent* e : eventsOf(shifted.set->m_tracks[0])) starts.push_back(e->m_startTime);
  EXPECT_EQ(starts, (std::vector<f32>{0.0f, 0.0f, 2.0f}));
  // A track without events is not blended.
  StoredSet empty({trackDesc(1, {})});
  OutSet none(1, 8);
  // Both tracks have ID 1, but A's has no events. The result is no track at all, so B's event is
  // not passed on as if unmatched.
  none.set->blend(empty.set(), b.set(), evenTrack(4), 0.5f, 0.5f, 0, false, 1, true, 1.0f, 0);
  EXPECT_EQ(none.set->m_numTracks, 0u);
}

TEST(DurationEvents, BlendKeepsToItsBlockAndCountsTheRest) {
  StoredSet a({trackDesc(1, {{1, 0.0f, 1.0f}, {2, 1.0f, 1.0f}, {3, 2.0f, 1.0f}}), trackDesc(2, {{4, 0.0f, 1.0f}})});
  StoredSet b({trackDesc(1, {{5, 0.5f, 1.0f}, {6, 2.5f, 1.0f}}), trackDesc(3, {{7, 0.0f, 1.0f}})});
  // Keeping everything would take three tracks and seven events, more than the two tracks and six
  // events given here.
  OutSet out(2, 6);
  const u32 dropped = out.set->blend(a.set(), b.set(), evenTrack(4), 0.5f, 0.5f, 0, false, 1, true, 1.0f, 0);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(out.set->m_numTracks, 2u);
  EXPECT_LE(out.set->m_pool->m_used, 6u);
  // The capacity has to read the same after the blend as before it, or later users of the set
  // would see a smaller pool.
  EXPECT_EQ(out.set->m_pool->m_capacity, 6u);  // working copies gave their room back
  expectWellFormed(*out.set, "small block");
  u32 tracks = 0, events = 0;
  // The counts to reserve are generous: tracks of both sides added up, 4, and 2 x 7 x 2 = 28
  // events where the output of this blend needs seven.
  DurationEventTrackSet::getBlendMemoryCount(a.set(), b.set(), 4, tracks, events);
  EXPECT_EQ(tracks, 4u);
  EXPECT_EQ(events, 2u * (3 + 1 + 2 + 1) * (4 / 4 + 1));
}

TEST(DurationEvents, SamplingGivesProgressThroughEachEvent) {
  const KR::SyncEventTrack sync = evenTrack(4);
  StoredSet s({trackDesc(6, {{40, 1.0f, 2.0f}, {41, 3.5f, 0.2f}})});
  // trackDesc() always stores 0 here, so a distinct value is written to see it arrive in the
  // sample.
  s.set().m_tracks[0].m_userData = 3;
  alignas(16) u8 memory[512];
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(memory), sizeof(memory)};
  KR::SampledCurveEventsBuffer* out = KR::SampledCurveEventsBuffer::init(r, 8);
  // From event position 1.8 to 2.2 (fractions 0.45 to 0.55): inside the first event only.
  EXPECT_EQ(s.set().sample(*out, sync, 0.45f, 0.55f, true), 0u);
  ASSERT_EQ(out->m_numSampledEvents, 1u);
  const KR::SampledCurveEvent& e = out->m_sampledEvents[0];
  EXPECT_EQ(e.m_sourceTrackRuntimeID, 6u);
  EXPECT_EQ(e.m_sourceTrackUserData, 3u);
  EXPECT_EQ(e.m_sourceEventUserData, 40u);
  EXPECT_GE(e.m_value, 0.0f);
  EXPECT_LE(e.m_value, 1.0f);
  EXPECT_EQ(e.m_blendWeight, 1.0f);
  // A step that jumps over the short event still reports it.
  out->m_numSampledEvents = 0;
  // Positions 3.4 to 3.8 enclose the event from 3.5 to 3.7, so neither end of the step lies within
  // it.
  s.set().sample(*out, sync, 0.85f, 0.95f, true);
  // Looks through all samples, so the test does not depend on where in the buffer the event was
  // written.
  bool crossed = false;
  for (u32 i = 0; i < out->m_numSampledEvents; ++i) crossed |= out->m_sampledEvents[i].m_sourceEventUserData == 41;
  EXPECT_TRUE(crossed);
}

TEST(DurationEvents, AttributeSlotsSizeRelocateAndSerialise) {
  KR::Manager& m = startRuntime();
  KR::AttribMemoryRequirements req{};
  // Given no source, the size is that of the default capacities, 12 tracks and 64 events: 48 + 384
  // + 16 + 1792 = 2240 bytes.
  m.getAttribMemoryRequirementsFn(KR::ATTRIB_TYPE_DURATION_EVENT_TRACK_SET)(req, nullptr);
  EXPECT_EQ(req.size, 48u + 12 * 32u + 16u + 64 * 28u);
  StoredSet s({trackDesc(1, {{1, 0.0f, 1.0f}, {2, 1.0f, 1.0f}}), trackDesc(2, {{3, 2.0f, 1.0f}})});
  // A copy of the block elsewhere, relocated there.
  ak::AlignedBlob copy(s.blob.bytes());
  auto* c = reinterpret_cast<KR::AttribData*>(copy.data());
  // The copied bytes still hold pointers into the first block; relocating rewrites them for the
  // copy's address.
  m.getAttribRelocateFn(KR::ATTRIB_TYPE_DURATION_EVENT_TRACK_SET)(c, copy.data());
  auto* set = &reinterpret_cast<KR::AttribDataDurationEventTrackSet*>(copy.data())->m_set;
  EXPECT_EQ(reinterpret_cast<u8*>(set->m_tracks), copy.data() + 48);
  // Every track has a pool pointer of its own, so these need rewriting too, not just the pointers
  // in the set.
  EXPECT_EQ(set->m_tracks[1].m_pool, set->m_pool);
  EXPECT_EQ(eventsOf(set->m_tracks[0])[1]->m_userData, 2u);
  const KR::AttribSerialiseFn serialise = m.getAttribSerialiseFn(KR::ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  // With a null output the function writes nothing and returns the size, here 4 + 32 + 60 = 96
  // bytes, which is used to allocate before the second call.
  const u32 size = serialise(nullptr, nullptr, c, nullptr);
  EXPECT_EQ(size, 4u + 2 * 16u + 3 * 20u);
  std::vector<u8> out(size);
  EXPECT_EQ(serialise(nullptr, nullptr, c, out.data()), size);
  // Numbers are written with the high byte first, so a small value shows up in the last of its
  // four bytes.
  EXPECT_EQ(out[3], 2u);
  // Skips the track count, the first track's 16 bytes and its first event's 20 to reach the last
  // byte of the next event's first field.
  EXPECT_EQ(out[4 + 16 + 20 + 3], 2u);  // second event of the first track: its user data
}

}  // namespace

namespace {

TEST(DurationEvents, AssetKitBlockMatchesTheRuntimeLayout) {
  // An empty set laid out by the runtime equals the asset kit's block for the same capacities
  // once that block's pointers are written for the runtime set's address.
  const u32 tracks = 3, events = 5;
  const KR::AttribMemoryRequirements req = KR::AttribDataDurationEventTrackSet::getMemoryRequirements(tracks, events);
  // Zero-filled memory keeps bytes that the runtime does not write from spoiling the comparison.
  ak::AlignedBlob runtime(std::vector<u8>(req.size, 0));
  KR::AttribDataDurationEventTrackSet::initInPlace(runtime.data(), tracks, events);
  ak::AlignedBlob kit(ak::DurationEventTrackSetBlock({}, tracks, events));
  ASSERT_EQ(kit.size(), runtime.size());
  // The kit block is given pointers for the runtime block's address, not its own. That makes the
  // bytes comparable, but the kit block must not be walked as a set afterwards.
  KR::AttribDataDurationEventTrackSet::relocate(reinterpret_cast<KR::AttribData*>(kit.data()), runtime.data());
  EXPECT_EQ(kit.bytes(), runtime.bytes());
}

}  // namespace
