// Sync event tracks: conversions, wrapping, blending, building, reversal and the playback-position
// helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kinet/krEventTrack.h"
#include "kinet/krSyncEventTrack.h"

namespace {

using KR::SyncEventPos;
using KR::SyncEventTrack;

constexpr f32 kTolerance = 1e-5f;           // single conversions
constexpr f32 kRoundTripTolerance = 2e-5f;  // fraction -> position -> fraction

// A track from start fractions (increasing, in [0, 1)); durations run to the next start and the
// last to the first start one cycle later.
SyncEventTrack track(const std::vector<f32>& starts, u32 startIndex, f32 duration = 1.0f) {
  SyncEventTrack t;
  t.initUnitLength();
  const u32 n = u32(starts.size());
  for (u32 i = 0; i < n; ++i) {
    const f32 end = i + 1 < n ? starts[i + 1] : 1.0f + starts[0];
    // The tag 10 + i lets a test tell which event ended up where. With starts 0.1, 0.35, 0.6, 0.85
    // the last end is 1.1, so the last duration is 0.25.
    t.getEvent(i) = {starts[i], end - starts[i], 10 + i};
  }
  t.setNumEvents(n);
  t.setStartEventIndex(startIndex);
  t.setDuration(duration);
  return t;
}

// Fractions compared around the cycle: 0 and 1 are the same point.
::testing::AssertionResult cyclicNear(f32 a, f32 b, f32 tolerance) {
  // Both inputs are expected in [0, 1]. For 0.99999 and 0 the plain difference is 0.99999, and the
  // way around the cycle is the 0.00001 that gets compared.
  f32 d = std::fabs(a - b);
  if (1.0f - d < d) d = 1.0f - d;
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " and " << b << " differ by " << d;
}

// evenStarts(4) gives 0, 0.25, 0.5, 0.75, and a nonzero first shifts them all. The result stays a
// valid input for track() while first is below 1 / n.
std::vector<f32> evenStarts(u32 n, f32 first = 0.0f) {
  std::vector<f32> s;
  for (u32 i = 0; i < n; ++i) s.push_back(first + f32(i) / f32(n));
  return s;
}

// startIndex is the real index of the event that counts as adjusted event 0, so the rows cover
// both a plain track and rotated ones.
struct ConversionRow {
  const char* name;
  std::vector<f32> starts;
  u32 startIndex;
};

std::vector<ConversionRow> conversionRows() {
  return {
      {"1 event", {0.0f}, 0},
      {"2 events, start 1", {0.0f, 0.3f}, 1},
      {"4 events, start 2", {0.0f, 0.2f, 0.45f, 0.7f}, 2},
      {"4 events shifted, start 3", {0.1f, 0.35f, 0.6f, 0.85f}, 3},
      {"16 events, start 5", evenStarts(16), 5},
      {"16 events, start 15", evenStarts(16), 15},
  };
}

TEST(SyncEventTrack, FractionToPositionAndBackRoundTrips) {
  for (const ConversionRow& row : conversionRows()) {
    const SyncEventTrack t = track(row.starts, row.startIndex);
    for (f32 f : {0.0f, 0.05f, 0.2f, 0.33f, 0.5f, 0.61f, 0.8f, 0.97f, 1.0f}) {
      const f32 pos = t.fractionToEventSpacePos(f);
      EXPECT_GE(pos, 0.0f) << row.name << " f=" << f;
      // The upper bound is inclusive because fraction 1 maps to the last event at 1.0, which sums
      // to the event count.
      EXPECT_LE(pos, f32(t.getNumEvents())) << row.name << " f=" << f;
      // The comparison is cyclic because f = 0 and f = 1 are both in the list and may come back as
      // either end of the cycle.
      EXPECT_TRUE(cyclicNear(t.eventPosToFraction(pos), f, kRoundTripTolerance)) << row.name << " f=" << f;
      // The integer form agrees with the single value.
      u32 index;
      f32 frac;
      t.fractionToSyncEventPos(f, index, frac);
      EXPECT_NEAR(f32(index) + frac, pos, kTolerance) << row.name;
      // Real positions round trip through the real fraction.
      SyncEventPos real;
      t.fractionToRealSyncEventPos(f, real);
      EXPECT_LT(real.m_index, t.getNumEvents());
      EXPECT_TRUE(cyclicNear(t.syncEventPosToRealFraction(real), f, kRoundTripTolerance)) << row.name << " f=" << f;
    }
  }
}

TEST(SyncEventTrack, FractionToPositionKnownValues) {
  // Four quarters starting at event 1: adjusted 0 is real event 1.
  const SyncEventTrack t = track(evenStarts(4), 1);
  // With four equal events the position is the fraction times 4, so 0.8 gives 3.2, which is event
  // 3 at 0.2. A fraction on a boundary belongs to the event that ends there: 0.25 is event 0 at
  // 1.0, not event 1 at 0.
  struct Row {
    f32 fraction;
    u32 index;
    f32 eventFraction;
  } rows[] = {
      {0.0f, 0, 0.0f}, {1.0f, 3, 1.0f}, {0.1f, 0, 0.4f}, {0.8f, 3, 0.2f}, {0.5f, 1, 1.0f}, {0.25f, 0, 1.0f},
  };
  for (const Row& r : rows) {
    u32 index;
    f32 frac;
    t.fractionToSyncEventPos(r.fraction, index, frac);
    EXPECT_EQ(index, r.index) << r.fraction;
    EXPECT_NEAR(frac, r.eventFraction, kTolerance) << r.fraction;
  }
  EXPECT_NEAR(t.eventPosToFraction(3.2f), 0.8f, kTolerance);
  // The absolute form adds the start of real event 1: 0.8 + 0.25 = 1.05, which wraps to 0.05.
  EXPECT_NEAR(t.eventPosToAbsFraction(3.2f), 0.05f, kTolerance);
  EXPECT_NEAR(t.syncEventPosToFraction({3, 0.2f}), 0.8f, kTolerance);
  // Here the start index is subtracted and the result wrapped: 0.5 - 1 becomes 3.5, and 2.5 - 1 is
  // 1.5.
  EXPECT_NEAR(t.getRealEventPos(0.5f), 3.5f, kTolerance);
  EXPECT_NEAR(t.getRealEventPos(2.5f), 1.5f, kTolerance);
  EXPECT_NEAR(t.fractionToAdjustedEventPos(0.1f), 3.4f, kTolerance);  // real 0.1 is real event 0
}

TEST(SyncEventTrack, AdjustedAndRealIndices) {
  const SyncEventTrack t = track(evenStarts(4), 3);
  SyncEventPos out;
  // getAdjustedPos adds the start index: 2 + 3 = 5, which wraps to 1. The fraction within the
  // event passes through unchanged.
  EXPECT_EQ(t.getAdjustedPos({2, 0.5f}, out, 0), 1u);
  EXPECT_EQ(out.m_index, 1u);
  EXPECT_EQ(out.m_fraction, 0.5f);
  // The last argument shifts what is written to out but not what is returned: 0 + 3 = 3 comes
  // back, while 3 + 9 = 12 wraps to 0 in out.
  EXPECT_EQ(t.getAdjustedPos({0, 0.0f}, out, 9), 3u);
  EXPECT_EQ(out.m_index, 0u);
  // The opposite direction subtracts the start index: 1 - 3 wraps to 2, and real event 3, the
  // start event, becomes 0.
  t.realToAdjustedPos({1, 0.25f}, out);
  EXPECT_EQ(out.m_index, 2u);
  t.realToAdjustedPos({3, 0.25f}, out);
  EXPECT_EQ(out.m_index, 0u);
}

TEST(SyncEventTrack, WrappingLoopsClampsAndReducesInOneStep) {
  const SyncEventTrack t = track(evenStarts(4), 0);
  // Index 9 on four events loops to 1 and keeps its fraction. Without looping it is clamped to the
  // very end, event 3 at 1.0. The return value says whether the position had to be changed for
  // being out of range.
  SyncEventPos p{9, 0.5f};
  EXPECT_TRUE(t.wrapSyncEventPos(p, true));
  EXPECT_EQ(p.m_index, 1u);
  p = {9, 0.5f};
  EXPECT_TRUE(t.wrapSyncEventPos(p, false));
  EXPECT_EQ(p.m_index, 3u);
  EXPECT_EQ(p.m_fraction, 1.0f);
  p = {2, 0.5f};
  EXPECT_FALSE(t.wrapSyncEventPos(p, true));
  // The end itself, 4.0, already counts as wrapped when looping and becomes 0. An out value of -1
  // marks a row whose result is checked by range instead of by value.
  struct Row {
    f32 in;
    bool loop;
    f32 out;
    bool wrapped;
  } rows[] = {
      {5.5f, true, 1.5f, true},
      {5.5f, false, 4.0f, true},
      {4.0f, true, 0.0f, true},
      {3.9f, true, 3.9f, false},
      {1.0e30f, true, -1.0f, true},  // finite, below 4: checked below
      {std::numeric_limits<f32>::infinity(), true, 0.0f, true},
  };
  for (const Row& r : rows) {
    f32 v = r.in;
    EXPECT_EQ(t.wrapEventPos(v, r.loop), r.wrapped) << r.in;
    if (r.out >= 0.0f)
      EXPECT_NEAR(v, r.out, kTolerance) << r.in;
    else
      EXPECT_TRUE(v >= 0.0f && v < 4.0f) << v;
  }
  f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // NaN is reported as not wrapped and stays NaN, so it remains visible to the caller.
  EXPECT_FALSE(t.wrapEventPos(nan, true));
  EXPECT_TRUE(std::isnan(nan));

  // A track of zero duration has reciprocal 0 instead of infinity. Even in-range positions are
  // then reset to the start, and the call still returns false.
  SyncEventTrack zero = t;
  zero.setDuration(0.0f);
  EXPECT_EQ(zero.getDurationReciprocal(), 0.0f);
  p = {2, 0.5f};
  EXPECT_FALSE(zero.wrapSyncEventPos(p, true));
  EXPECT_EQ(p.m_index, 0u);
  EXPECT_EQ(p.m_fraction, 0.0f);
  f32 v = 2.5f;
  EXPECT_FALSE(zero.wrapEventPos(v, true));
  EXPECT_EQ(v, 0.0f);

  // Whole numbers reduce to 1 and not 0, so the end of a cycle stays distinct from its start.
  // Infinity has no remainder and gives 0, while NaN passes through.
  EXPECT_EQ(KR::reduceToUnit(2.0f), 1.0f);
  EXPECT_NEAR(KR::reduceToUnit(3.25f), 0.25f, kTolerance);
  EXPECT_EQ(KR::reduceToUnit(1.0f), 1.0f);
  EXPECT_EQ(KR::reduceToUnit(std::numeric_limits<f32>::infinity()), 0.0f);
  EXPECT_TRUE(std::isnan(KR::reduceToUnit(std::numeric_limits<f32>::quiet_NaN())));
  const f32 big = KR::reduceToUnit(3.0e9f);  // the repeated form would never end here
  EXPECT_TRUE(big > 0.0f && big <= 1.0f);
  EXPECT_EQ(KR::wrapIndex(-1, 3), 2u);
  EXPECT_EQ(KR::wrapIndex(7, 3), 1u);
  // The index needs 64 bits: the true remainder wraps to 2, whereas the same value cut to 32 bits
  // would give 1.
  EXPECT_EQ(KR::wrapIndex(-7000000000LL, 3), 2u);
}

TEST(SyncEventTrack, BlendOfTwoAndFourEvents) {
  // The tracks are matched at four events, so A is run through twice with durations 0.25 each. B's
  // durations are 0.1, 0.4, 0.2 and 0.3.
  const SyncEventTrack a = track({0.0f, 0.5f}, 0, 1.0f);
  SyncEventTrack b = track({0.0f, 0.1f, 0.5f, 0.7f}, 0, 3.0f);
  SyncEventTrack out;
  out.initUnitLength();
  SyncEventTrack::blend(out, a, b, 0.0f, 0);
  ASSERT_EQ(out.getNumEvents(), 4u);
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(out.getEvent(i).m_duration, 0.25f, kTolerance) << i;
  EXPECT_NEAR(out.getDuration(), 2.0f, kTolerance);  // the 2-event cycle counts twice
  SyncEventTrack::blend(out, a, b, 0.5f, 0);
  // Half weight averages the durations pairwise, for example (0.25 + 0.1) / 2 = 0.175. The cycle
  // length is averaged the same way: (2 + 3) / 2 = 2.5.
  const f32 expected[4] = {0.175f, 0.325f, 0.225f, 0.275f};
  // Starts are accumulated from the durations, which checks that the blended events follow each
  // other without gaps.
  f32 start = 0.0f;
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_NEAR(out.getEvent(i).m_startTime, start, kTolerance) << i;
    EXPECT_NEAR(out.getEvent(i).m_duration, expected[i], kTolerance) << i;
    start += expected[i];
  }
  EXPECT_NEAR(out.getDuration(), 2.5f, kTolerance);
  EXPECT_NEAR(out.getDurationReciprocal(), 0.4f, kTolerance);
  // The offset shifts B's events; `out` may be one of the inputs.
  SyncEventTrack self = b;
  SyncEventTrack::blend(self, self, b, 1.0f, 1);
  // Weight 1 leaves B alone, and offset 1 moves its second event, 0.4 long, to the front and its
  // first, 0.1 long, to the back.
  EXPECT_NEAR(self.getEvent(0).m_duration, 0.4f, kTolerance);
  EXPECT_NEAR(self.getEvent(3).m_duration, 0.1f, kTolerance);
}

TEST(SyncEventTrack, BuildsFromADiscreteTrack) {
  std::vector<KR::EventDef> events;
  // Times become fractions of the clip, which starts at 0.2 and is 0.6 long. Event 1 at 0.23 lands
  // on 0.03 / 0.6 = 0.05.
  for (u32 i = 0; i < 20; ++i) events.push_back({0.2f + 0.03f * f32(i), 0.0f, i});
  KR::EventTrackDefBase discrete{};
  discrete.m_numEvents = u32(events.size());
  discrete.m_events = events.data();
  SyncEventTrack t;
  t.initFromDiscreteEventTrack(0.2f, 0.6f, 0, &discrete, true, 0, 2.0f, false);
  EXPECT_EQ(t.getNumEvents(), 16u);  // only the first 16
  EXPECT_NEAR(t.getEvent(0).m_startTime, 0.0f, kTolerance);
  EXPECT_NEAR(t.getEvent(1).m_startTime, 0.05f, kTolerance);
  EXPECT_NEAR(t.getEvent(15).m_duration, 1.0f - t.getEvent(15).m_startTime, kTolerance);
  // The source entry carries 3 here, but the built event has user data 0.
  EXPECT_EQ(t.getEvent(3).m_userData, 0u);
  EXPECT_NEAR(t.getDurationReciprocal(), 0.5f, kTolerance);

  struct Row {
    const char* name;
    f32 clipLength;
    u8 first;
    i32 startEvent;
    u32 numEvents;
    u32 startIndex;
  } rows[] = {
      {"tiny clip", 0.0001f, 0, 0, 1, 0},
      {"first event past the count", 0.6f, 30, 0, 1, 0},
      {"start -1 on 3 events", 0.6f, 17, -1, 3, 2},
      {"start 7 on 3 events", 0.6f, 17, 7, 3, 1},
  };
  // The copy points at the same event array, so the rescaling below is seen through it too.
  KR::EventTrackDefBase wide = discrete;
  for (KR::EventDef& e : events) e.m_startTime = (e.m_startTime - 0.2f) * 0.5f + 0.2f;  // all inside
  // The track is reused, so each call must replace the previous result. Starting at event 17 of 20
  // leaves three events, on which start -1 wraps to 2 and 7 wraps to 1. A clip that is too short,
  // or a first event beyond the count, falls back to one event at 0.
  for (const Row& r : rows) {
    t.initFromDiscreteEventTrack(0.2f, r.clipLength, r.first, &wide, true, r.startEvent, 1.0f, false);
    EXPECT_EQ(t.getNumEvents(), r.numEvents) << r.name;
    EXPECT_EQ(t.getStartEventIndex(), r.startIndex) << r.name;
    if (r.numEvents == 1) {
      EXPECT_EQ(t.getEvent(0).m_startTime, 0.0f) << r.name;
    }
  }
  // Loop: the last event ends where the first starts a cycle later.
  std::vector<KR::EventDef> two = {{0.3f, 0, 0}, {0.6f, 0, 0}};
  KR::EventTrackDefBase pair{};
  pair.m_numEvents = 2;
  pair.m_events = two.data();
  t.initFromDiscreteEventTrack(0.0f, 1.0f, 0, &pair, true, 0, 1.0f, false);
  // Looping, the last event runs from 0.6 to 1.3 and lasts 0.7. Without looping it stops at the
  // clip end and lasts 0.4.
  EXPECT_NEAR(t.getEvent(1).m_duration, 0.7f, kTolerance);
  t.initFromDiscreteEventTrack(0.0f, 1.0f, 0, &pair, false, 0, 1.0f, false);
  EXPECT_NEAR(t.getEvent(1).m_duration, 0.4f, kTolerance);
}

TEST(SyncEventTrack, ReversalBothForms) {
  SyncEventTrack t = track({0.0f, 0.2f, 0.5f}, 0);
  t.reverse(false);
  // Each event's new start is 1 minus its old end: the last one, from 0.5 to 1, moves to 0, and
  // the first, from 0 to 0.2, moves to 0.8.
  EXPECT_NEAR(t.getEvent(0).m_startTime, 0.0f, kTolerance);
  EXPECT_NEAR(t.getEvent(0).m_duration, 0.5f, kTolerance);
  EXPECT_EQ(t.getEvent(0).m_userData, 12u);
  EXPECT_NEAR(t.getEvent(1).m_startTime, 0.5f, kTolerance);
  EXPECT_NEAR(t.getEvent(2).m_duration, 0.2f, kTolerance);
  EXPECT_EQ(t.getEvent(2).m_userData, 10u);
  t.reverse(false);  // twice gives the track back
  EXPECT_NEAR(t.getEvent(1).m_startTime, 0.2f, kTolerance);
  EXPECT_EQ(t.getEvent(1).m_userData, 11u);

  // Looping with a first start above 0: the wrapped last event stays last.
  SyncEventTrack l = track({0.1f, 0.3f, 0.6f}, 0);  // durations 0.2, 0.3, 0.5
  l.reverse(true);
  // The middle event, 0.3 to 0.6, now starts at 1 - 0.6 = 0.4. The last one ended at 1.1, so its
  // new start of -0.1 wraps to 0.9. User data is mirrored by index, 12, 11, 10, and so does not
  // follow the times here.
  EXPECT_NEAR(l.getEvent(0).m_startTime, 0.4f, kTolerance);
  EXPECT_NEAR(l.getEvent(0).m_duration, 0.3f, kTolerance);
  EXPECT_EQ(l.getEvent(0).m_userData, 12u);
  EXPECT_NEAR(l.getEvent(1).m_startTime, 0.7f, kTolerance);
  EXPECT_NEAR(l.getEvent(1).m_duration, 0.2f, kTolerance);
  EXPECT_EQ(l.getEvent(1).m_userData, 11u);
  EXPECT_NEAR(l.getEvent(2).m_startTime, 0.9f, kTolerance);
  EXPECT_NEAR(l.getEvent(2).m_duration, 0.5f, kTolerance);
  EXPECT_EQ(l.getEvent(2).m_userData, 10u);
}

TEST(SyncEventTrack, CopyLeavesUserData) {
  const SyncEventTrack src = track({0.0f, 0.25f}, 1, 3.0f);
  // The target differs in event count, start index and duration, so each of these has to be
  // overwritten for the checks to pass.
  SyncEventTrack dst = track({0.0f, 0.5f, 0.7f}, 0);
  SyncEventTrack::copy(dst, src);
  EXPECT_EQ(dst.getNumEvents(), 2u);
  EXPECT_EQ(dst.getStartEventIndex(), 1u);
  EXPECT_EQ(dst.getEvent(1).m_startTime, 0.25f);
  EXPECT_EQ(dst.getEvent(1).m_userData, 11u);
  EXPECT_EQ(dst.getDuration(), 3.0f);
}

// Everything starts zeroed. The tests fill in previous and fraction.m_previousPosReal as the state
// before a step, and the helpers write the results into the rest.
struct Positions {
  KR::AttribDataPlaybackPos fraction{};
  KR::AttribDataPlaybackPos time{};
  KR::AttribDataUpdateSyncEventPlaybackPos out{};
  KR::AttribDataUpdateSyncEventPlaybackPos previous{};
  KR::AttribDataUpdatePlaybackPos update{};
};

TEST(PlaybackPos, AbsoluteTimeSetsBothAttributes) {
  const SyncEventTrack t = track(evenStarts(4), 1, 2.0f);
  Positions p;
  KR::AttribDataUpdatePlaybackPos in{};
  in.m_value = 0.5f;  // seconds: a quarter of the cycle from the start event
  KR::setPlaybackPosFromAbsTime(t, &in, true, &p.fraction, &p.time, &p.out, &p.update);
  // 0.5 s of a 2 s cycle is 0.25 from the start event. That event begins at 0.25, so the real
  // fraction is 0.5 and the real time 1 s.
  EXPECT_NEAR(p.fraction.m_currentPosAdj, 0.25f, kTolerance);
  EXPECT_NEAR(p.fraction.m_currentPosReal, 0.5f, kTolerance);
  EXPECT_NEAR(p.time.m_currentPosReal, 1.0f, kTolerance);
  // An absolute set is a jump, not movement, so previous equals current and the delta is 0.
  EXPECT_EQ(p.fraction.m_previousPosReal, p.fraction.m_currentPosReal);
  EXPECT_EQ(p.time.m_delta, 0.0f);
  EXPECT_EQ(p.time.m_setWithAbs, 1);
  EXPECT_EQ(p.out.m_isAbs, 1);
  EXPECT_EQ(p.out.m_absPosReal.m_index, 1u);  // the end of real event 1
  EXPECT_EQ(p.out.m_absPosReal.m_fraction, 1.0f);
  EXPECT_EQ(p.out.m_absPosAdj.m_index, 0u);
  EXPECT_EQ(p.update.m_isAbsolute, 1);
  EXPECT_NEAR(p.update.m_value, 0.5f, kTolerance);
}

TEST(PlaybackPos, TimeStepAdvancesLoopingOrClamping) {
  const SyncEventTrack t = track(evenStarts(4), 0, 1.0f);
  // The delta is the distance actually travelled. Wrapping from 0.9 to 0.1 still reports 0.2,
  // while clamping at 1.0 cuts the same step to 0.1.
  struct Row {
    const char* name;
    f32 previous;
    f32 step;
    bool loop;
    f32 current;
    f32 delta;
  } rows[] = {
      {"inside the cycle", 0.1f, 0.2f, true, 0.3f, 0.2f},
      {"wraps when looping", 0.9f, 0.2f, true, 0.1f, 0.2f},
      {"stops at the end", 0.9f, 0.2f, false, 1.0f, 0.1f},
      {"within 0.0001 of the end wraps to 0", 0.9f, 0.09995f, true, 0.0f, 0.09995f},
  };
  for (const Row& r : rows) {
    Positions p;
    // The previous position is given both as a fraction and as an event position, and the two must
    // describe the same point.
    p.fraction.m_previousPosReal = r.previous;
    t.fractionToRealSyncEventPos(r.previous, p.previous.m_absPosReal);
    KR::AttribDataUpdatePlaybackPos in{};
    in.m_isFraction = 1;
    in.m_value = r.step;
    KR::updateTimeViaTimePos(t, &in, &p.previous, r.loop, &p.fraction, &p.time, &p.out, &p.update);
    EXPECT_NEAR(p.fraction.m_currentPosReal, r.current, kTolerance) << r.name;
    EXPECT_NEAR(p.fraction.m_delta, r.delta, kTolerance) << r.name;
    EXPECT_EQ(p.out.m_isAbs, 0) << r.name;
    EXPECT_EQ(p.update.m_isAbsolute, 0) << r.name;
    // The event-space delta covers the same step, whole cycles wrapped in.
    EXPECT_NEAR(p.out.m_deltaPos.m_fraction, r.delta * 4.0f, 1e-3f) << r.name;
  }
}

TEST(PlaybackPos, SyncEventStepAdvancesAndHoldsAtTheEnd) {
  const SyncEventTrack t = track(evenStarts(4), 0, 2.0f);
  Positions p;
  // Event 1 at 0.5 on four equal events is 1.5 / 4 = 0.375, the previous fraction set next.
  p.previous.m_absPosReal = {1, 0.5f};
  p.fraction.m_previousPosReal = 0.375f;
  KR::AttribDataUpdateSyncEventPlaybackPos parent{};
  parent.m_deltaPos = {1, 1.0f};
  parent.m_absPosReal = {0, 0.5f};
  KR::updateTimeViaSyncEventPos(t, &parent, &p.previous, true, &p.fraction, &p.time, &p.out, &p.update);
  // The step is one event, from 1.5 to 2.5, although the parent's delta has both index 1 and
  // fraction 1.0. This gives 2.5 / 4 = 0.625, a delta of 0.25, and 0.5 s of the 2 s cycle.
  EXPECT_EQ(p.out.m_absPosReal.m_index, 2u);
  EXPECT_NEAR(p.fraction.m_currentPosReal, 0.625f, kTolerance);
  EXPECT_NEAR(p.fraction.m_delta, 0.25f, kTolerance);
  EXPECT_NEAR(p.time.m_delta, 0.5f, kTolerance);
  EXPECT_EQ(p.out.m_deltaPos.m_index, 1u);

  // A non-looping position at (n - 1, 1.0) stays there with a zero delta.
  p.previous.m_absPosReal = {3, 1.0f};
  p.fraction.m_previousPosReal = 1.0f;
  KR::updateTimeViaSyncEventPos(t, &parent, &p.previous, false, &p.fraction, &p.time, &p.out, &p.update);
  EXPECT_EQ(p.out.m_absPosReal.m_index, 3u);
  EXPECT_EQ(p.out.m_absPosReal.m_fraction, 1.0f);
  // The earlier call left 1 in this index, so the zero shows that the delta is rewritten when the
  // position holds.
  EXPECT_EQ(p.out.m_deltaPos.m_index, 0u);
  EXPECT_EQ(p.out.m_deltaPos.m_fraction, 0.0f);
}

TEST(PlaybackPos, AbsoluteSyncEventPosition) {
  const SyncEventTrack t = track(evenStarts(4), 2, 4.0f);
  Positions p;
  KR::AttribDataUpdateSyncEventPlaybackPos in{};
  in.m_absPosReal = {1, 0.5f};  // taken as this track's adjusted position
  KR::setPlaybackPosFromAbsSyncEventPos(t, true, &in, &p.out, &p.fraction, &p.time, &p.update);
  // Adjusted event 1 plus start index 2 is real event 3. That makes the real fraction 3.5 / 4 =
  // 0.875, the adjusted one 1.5 / 4 = 0.375, and the adjusted time 0.375 * 4 = 1.5 s.
  EXPECT_EQ(p.out.m_absPosReal.m_index, 3u);
  EXPECT_NEAR(p.fraction.m_currentPosReal, 0.875f, kTolerance);
  EXPECT_NEAR(p.fraction.m_currentPosAdj, 0.375f, kTolerance);
  EXPECT_NEAR(p.time.m_currentPosAdj, 1.5f, kTolerance);
  EXPECT_EQ(p.out.m_isAbs, 1);
  EXPECT_EQ(p.update.m_isFraction, 1);

  // This call depends on the position set above and takes p.out as two of its arguments. The
  // previous fields then hold that same point: 0.375 adjusted, and 0.875 * 4 = 3.5 s in real time.
  KR::calcSyncEventPlaybackPos(t, true, &p.out, &p.out, &p.fraction, &p.time);
  EXPECT_NEAR(p.fraction.m_previousPosAdj, 0.375f, kTolerance);
  EXPECT_NEAR(p.time.m_previousPosReal, 3.5f, kTolerance);
}

}  // namespace
