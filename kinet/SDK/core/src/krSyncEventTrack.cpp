/*
 * Converts playback positions between a cycle fraction, a time, and an event index with a fraction
 * inside that event. An event position is either real, indexed as the events are stored, or
 * adjusted, counted from the start event, and much of the code moves between the two. Absolute
 * setters write a position straight into the playback attributes with a zero delta. Delta updates
 * instead advance the previous position by a parent's step or a time step and finish through one
 * shared helper. Tracks are built as a unit track, from discrete events, or by blending two
 * tracks.
 */
#include "kinet/krSyncEventTrack.h"

#include <cmath>
#include <cstring>

#include "kinet/krBlobCheck.h"
#include "kinet/krEventTrack.h"

namespace KR {

// --- reductions ---

f32 reduceToUnit(f32 v) {
  // The result for larger input lies in (0, 1], so a whole number maps to 1 and not to 0: 2.5
  // gives 0.5, while 2.0 gives 1.0. Code that needs the end of a cycle to stay distinct from its
  // beginning relies on this.
  if (!(v > 1.0f)) return v;  // NaN and values up to 1 unchanged
  if (std::isinf(v)) return 0.0f;
  // Subtracting 1 from a float of at least 1 is exact, so the repeated form ends at
  // v - ceil(v - 1); computed in double that is exact too.
  const f64 d = f64(v);
  return f32(d - std::ceil(d - 1.0));
}

// Adds whole multiples of n to a negative value until it is in [0, n); with n = 4, -0.5 becomes
// 3.5. NaN and non-negative values come back unchanged, even those above n.
f32 raiseNonNegative(f32 v, f32 n) {
  if (!(v < 0.0f)) return v;
  if (std::isinf(v) || !(n > 0.0f)) return 0.0f;
  const f64 r = std::fmod(f64(v), f64(n));
  const f32 out = r < 0.0 ? f32(r + f64(n)) : f32(r);
  // A tiny negative remainder plus n can round up to n itself when narrowed to f32, for example
  // -1e-9 with n = 1. That case becomes 0 so that the result stays below n.
  return out >= n ? 0.0f : out;
}

// Counterpart of raiseNonNegative for the upper bound: 5.5 with n = 4 gives 1.5, and exactly 4
// gives 0. Unlike reduceToUnit, the upper bound itself is wrapped.
f32 wrapBelow(f32 v, f32 n) {
  if (!(v >= n)) return v;
  if (std::isinf(v) || !(n > 0.0f)) return 0.0f;
  const f32 out = f32(std::fmod(f64(v), f64(n)));
  return out >= n ? 0.0f : out;
}

// The % operator keeps the sign of v, so a negative remainder is lifted by n: -1 with n = 4 gives
// 3. An empty range gives 0 and avoids a division by zero.
u32 wrapIndex(i64 v, u32 n) {
  if (n == 0) return 0;
  const i64 r = v % i64(n);
  return u32(r < 0 ? r + i64(n) : r);
}

namespace {
// Index of a truncated event-space value, bounded so that the conversion is defined.
i64 truncIndex(f32 v) {
  // Written as a negated comparison so that NaN also takes this branch and yields 0.
  if (!(std::fabs(v) < 1.0e15f)) return 0;
  return i64(std::trunc(v));
}
}  // namespace

// --- track ---

void SyncEventTrack::setDuration(f32 d) {
  // The reciprocal is 0 for a duration at or below kMinDuration, so converting a time to a
  // fraction on such a track gives 0 and does not divide by almost nothing. Both fields must
  // change together, which is why other methods set the duration through here.
  m_duration = d;
  m_durationReciprocal = d > kMinDuration ? 1.0f / d : 0.0f;
}

void SyncEventTrack::initUnitLength() {
  // Clearing the object also sets the start index to 0, so the one event covering the whole cycle
  // is the start event too.
  std::memset(this, 0, sizeof(*this));
  m_numEvents = 1;
  m_events[0] = {0.0f, 1.0f, 0};
  setDuration(1.0f);
}

// Shifts an adjusted index by the start index and an extra offset, and returns how many whole
// cycles the sum passed. With 4 events, start 1, index 3 and offset 1 the sum is 5, so the output
// index is 1 and the return value 1. The sum is 64-bit, so large indices do not overflow before
// the modulo.
u32 SyncEventTrack::getAdjustedPos(const SyncEventPos& adjusted, SyncEventPos& out, u32 offset) const {
  const u64 n = count();
  const u64 t = u64(adjusted.m_index) + start() + offset;
  out.m_index = u32(t % n);
  out.m_fraction = adjusted.m_fraction;
  return u32(t / n);
}

// Expects a real index below the event count; wrap it first. With 4 events and start 2, real index
// 3 becomes 1 and real index 1 becomes 3.
void SyncEventTrack::realToAdjustedPos(const SyncEventPos& real, SyncEventPos& out) const {
  const u32 s = start();
  out.m_index = s <= real.m_index ? real.m_index - s : real.m_index + count() - s;
  out.m_fraction = real.m_fraction;
}

f32 SyncEventTrack::getRealEventPos(f32 adjustedEventPos) const {
  return raiseNonNegative(adjustedEventPos - f32(start()), f32(count()));
}

f32 SyncEventTrack::syncEventPosToAbsFraction(const SyncEventPos& adjusted) const {
  const SyncEvent& e = ev((u64(adjusted.m_index) + start()) % count());
  return reduceToUnit(e.m_startTime + e.m_duration * adjusted.m_fraction);
}

// Measures from the start event's own start time, adding 1 when the position lies before it in the
// stored cycle: absolute 0.1 with a start time of 0.7 gives 0.4.
f32 SyncEventTrack::syncEventPosToFraction(const SyncEventPos& adjusted) const {
  const f32 f = syncEventPosToAbsFraction(adjusted) - ev(start()).m_startTime;
  return f < 0.0f ? f + 1.0f : f;
}

f32 SyncEventTrack::eventPosToAbsFraction(f32 adjustedEventPos) const {
  // The whole part selects the event and the rest is the fraction inside it, so 2.25 is a quarter
  // into the third event after the start. wrapIndex takes whole parts that are negative or beyond
  // the count.
  const i64 i = truncIndex(adjustedEventPos);
  const SyncEvent& e = ev(wrapIndex(i64(start()) + i, count()));
  return reduceToUnit(e.m_startTime + e.m_duration * (adjustedEventPos - f32(i)));
}

f32 SyncEventTrack::eventPosToFraction(f32 adjustedEventPos) const {
  const f32 f = eventPosToAbsFraction(adjustedEventPos) - ev(start()).m_startTime;
  return f < 0.0f ? f + 1.0f : f;
}

f32 SyncEventTrack::syncEventPosToRealFraction(const SyncEventPos& real) const {
  return eventFractionAt(real.m_index, real.m_fraction);
}

f32 SyncEventTrack::eventFractionAt(u32 realIndex, f32 fraction) const {
  const SyncEvent& e = ev(realIndex);
  return reduceToUnit(e.m_startTime + e.m_duration * fraction);
}

f32 SyncEventTrack::eventPosToFractionNoStart(f32 realEventPos) const {
  const i64 i = truncIndex(realEventPos);
  const SyncEvent& e = ev(u64(i < 0 ? 0 : i));
  return reduceToUnit(e.m_startTime + e.m_duration * (realEventPos - f32(i)));
}

// The fraction is measured from the start event, and the resulting index is adjusted. Both ends
// are handled first, because after the shift by the start time 0 and 1 would fall on the same
// point of the cycle.
void SyncEventTrack::fractionToSyncEventPos(f32 fraction, u32& index, f32& eventFraction) const {
  const u32 n = count();
  if (fraction == 1.0f) {
    index = n - 1;
    eventFraction = 1.0f;
    return;
  }
  if (fraction == 0.0f) {
    index = 0;
    eventFraction = 0.0f;
    return;
  }
  f32 g = fraction + ev(start()).m_startTime;
  if (g > 1.0f) g -= 1.0f;
  // The end of the last event is the answer when no later branch finds a better one.
  SyncEventPos real{n - 1, 1.0f};
  const SyncEvent& first = ev(0);
  const SyncEvent& last = ev(n - 1);
  if (first.m_startTime > g) {
    // A position before the first event belongs to the last event's wrapped tail, provided that
    // event really reaches round to the first one. With the first start at 0.2 and a last event at
    // 0.7 lasting 0.5, g = 0.1 is 0.1 short of its end, so the fraction is (0.5 - 0.1) / 0.5 =
    // 0.8.
    if (std::fabs(last.m_duration - first.m_startTime - (1.0f - last.m_startTime)) < kMinDuration)
      real.m_fraction = (last.m_duration - (first.m_startTime - g)) / last.m_duration;
  } else {
    for (u32 i = 0; i < n; ++i) {
      const SyncEvent& e = ev(i);
      // A position on a boundary goes to the earlier event at fraction 1: with events [0, 0.5] and
      // [0.5, 1], g = 0.5 gives event 0. An event too short to divide by also reports fraction 1.
      if (e.m_startTime + e.m_duration >= g) {
        real.m_index = i;
        real.m_fraction = e.m_duration < kMinDuration ? 1.0f : reduceToUnit((g - e.m_startTime) / e.m_duration);
        break;
      }
    }
  }
  SyncEventPos adjusted;
  realToAdjustedPos(real, adjusted);
  index = adjusted.m_index;
  eventFraction = adjusted.m_fraction;
}

f32 SyncEventTrack::fractionToEventSpacePos(f32 fraction) const {
  u32 index;
  f32 f;
  fractionToSyncEventPos(fraction, index, f);
  return f32(index) + f;
}

// Takes a fraction on the stored timeline, with no shift by the start event, and gives a real
// index. Callers that hold a fraction counted from the start event must add its start time first,
// as calcPlaybackPosFromFraction does.
void SyncEventTrack::fractionToRealSyncEventPos(f32 fraction, SyncEventPos& real) const {
  const u32 n = count();
  real = {n - 1, 1.0f};
  const SyncEvent& first = ev(0);
  if (first.m_startTime > fraction) {
    const f32 d = ev(n - 1).m_duration;
    real.m_fraction = d < kMinDuration ? 1.0f : (d - (first.m_startTime - fraction)) / d;
    return;
  }
  for (u32 i = 0; i < n; ++i) {
    const SyncEvent& e = ev(i);
    if (e.m_startTime + e.m_duration >= fraction) {
      real.m_index = i;
      // For a shorter event the fraction keeps the 1.0 set at the top.
      if (e.m_duration > kMinDuration) {
        const f32 f = (fraction - e.m_startTime) / e.m_duration;
        real.m_fraction = f < 1.0f ? f : 1.0f;
      }
      return;
    }
  }
}

f32 SyncEventTrack::fractionToAdjustedEventPos(f32 fraction) const {
  SyncEventPos real;
  fractionToRealSyncEventPos(fraction, real);
  const SyncEvent& e = ev(real.m_index);
  // Recomputes the fraction just where an event contains the position. The wrapped tail before the
  // first event, and a position past the last one, keep what the lookup gave.
  if (!(ev(0).m_startTime > fraction) && e.m_startTime + e.m_duration >= fraction)
    real.m_fraction = e.m_duration < kMinDuration ? 1.0f : reduceToUnit((fraction - e.m_startTime) / e.m_duration);
  SyncEventPos adjusted;
  realToAdjustedPos(real, adjusted);
  return f32(adjusted.m_index) + adjusted.m_fraction;
}

// Returns true when the index was out of range and had to be changed. With 4 events, index 5
// becomes 1 when looping and the end of event 3 otherwise. A track shorter than kMinDuration
// resets to its beginning and reports false.
bool SyncEventTrack::wrapSyncEventPos(SyncEventPos& real, bool loop) const {
  if (m_duration < kMinDuration) {
    real = {0, 0.0f};
    return false;
  }
  const u32 n = count();
  if (real.m_index < n) return false;
  if (loop)
    real.m_index %= n;
  else
    real = {n - 1, 1.0f};
  return true;
}

bool SyncEventTrack::wrapEventPos(f32& eventPos, bool loop) const {
  if (m_duration < kMinDuration) {
    eventPos = 0.0f;
    return false;
  }
  const f32 n = f32(count());
  if (!(eventPos >= n)) return false;
  // When not looping, the clamp is the count itself, the float form of the last event at fraction
  // 1.
  eventPos = loop ? wrapBelow(eventPos, n) : n;
  return true;
}

// User data is not copied, so dst keeps its own values. The loop is bounded by kMaxNumEvents,
// while the count is copied as stored.
void SyncEventTrack::copy(SyncEventTrack& dst, const SyncEventTrack& src) {
  dst.m_startEventIndex = src.m_startEventIndex;
  dst.m_numEvents = src.m_numEvents;
  const u32 n = src.m_numEvents < kMaxNumEvents ? src.m_numEvents : kMaxNumEvents;
  for (u32 i = 0; i < n; ++i) {
    dst.m_events[i].m_startTime = src.m_events[i].m_startTime;
    dst.m_events[i].m_duration = src.m_events[i].m_duration;
  }
  dst.m_duration = src.m_duration;
  dst.m_durationReciprocal = src.m_durationReciprocal;
}

// The result has as many events as the longer track, and the shorter one repeats to fill it.
// Events are paired in adjusted order, with b's shifted by a further offset, so output event 0
// comes from both start events when the offset is 0.
void SyncEventTrack::blend(SyncEventTrack& out, const SyncEventTrack& a, const SyncEventTrack& b, f32 weight,
                           u32 offset) {
  const u32 nA = a.count();
  const u32 nB = b.count();
  const u32 m = nA >= nB ? nA : nB;
  f32 durations[kMaxNumEvents];
  f32 sum = 0.0f;
  for (u32 i = 0; i < m; ++i) {
    f32 da = a.ev((u64(a.start()) + i) % nA).m_duration;
    f32 db = b.ev((u64(b.start()) + offset + i) % nB).m_duration;
    // Repeating a track would make its durations sum to more than one cycle, so they shrink by the
    // ratio of counts: with 4 events against 2, each duration of the shorter track is halved.
    if (nA >= nB)
      db *= f32(nB) / f32(nA);
    else
      da *= f32(nA) / f32(nB);
    durations[i] = da + (db - da) * weight;
    sum += durations[i];
  }
  f32 cycleA = a.m_duration;
  f32 cycleB = b.m_duration;
  // The cycle time grows by the same ratio that the event durations shrank. With 4 events over 1.0
  // and 2 events over 0.6, the second cycle counts as 1.2, and a weight of 0.5 gives 1.1.
  if (nA >= nB)
    cycleB = b.m_duration * f32(nA) / f32(nB);
  else
    cycleA = a.m_duration * f32(nB) / f32(nA);
  // Every input has been read; `out` may be one of them.
  const f32 scale = sum > 0.0f ? 1.0f / sum : 1.0f;
  f32 running = 0.0f;
  for (u32 i = 0; i < m; ++i) {
    out.m_events[i].m_startTime = running * scale;
    out.m_events[i].m_duration = durations[i] * scale;
    running += durations[i];
  }
  // The last event is made to end at exactly 1, so rounding in the running sum leaves no gap at
  // the end of the cycle.
  SyncEvent& last = out.m_events[m - 1];
  if (last.m_startTime > 1.0f) last.m_startTime = 1.0f;
  if (last.m_duration < 0.0f) last.m_duration = 0.0f;
  last.m_duration = 1.0f - last.m_startTime > 0.0f ? 1.0f - last.m_startTime : 0.0f;
  out.m_numEvents = m;
  out.setDuration(cycleA + (cycleB - cycleA) * weight);
}

void SyncEventTrack::initFromDiscreteEventTrack(f32 clipStart, f32 clipLength, u8 firstEvent,
                                                const EventTrackDefBase* discrete, bool loop, i32 startEvent,
                                                f32 duration, bool backwards) {
  u32 n = 0;
  if (discrete && clipLength > kMinDuration && firstEvent < discrete->m_numEvents) {
    for (u32 i = firstEvent; i < discrete->m_numEvents && n < kMaxNumEvents; ++i) {
      const f32 t = discrete->m_events[i].m_startTime;
      // Keeps events inside the clip, both ends included, and rescales them to clip fractions:
      // with a clip starting at 1 and lasting 2, an event at 2 lands at 0.5.
      if (clipStart <= t && t <= clipStart + clipLength) m_events[n++] = {(t - clipStart) / clipLength, 0.0f, 0};
    }
  }
  // A track needs at least one event, so an empty selection gets one at 0; the code below then
  // gives it a duration of 1.
  if (n == 0) m_events[n++] = {0.0f, 0.0f, 0};
  // A duration is the gap to the next event, which relies on the discrete events being sorted by
  // time. When looping, the last one runs round to the first: events at 0.2 and 0.7 give it 0.5,
  // against 0.3 without looping.
  for (u32 i = 0; i + 1 < n; ++i) m_events[i].m_duration = m_events[i + 1].m_startTime - m_events[i].m_startTime;
  m_events[n - 1].m_duration =
      loop ? 1.0f - (m_events[n - 1].m_startTime - m_events[0].m_startTime) : 1.0f - m_events[n - 1].m_startTime;
  m_numEvents = n;
  m_startEventIndex = wrapIndex(startEvent, n);
  setDuration(duration);
  // Must follow the assignment of m_numEvents, since reverse reads the count.
  if (backwards) reverse(loop);
}

void SyncEventTrack::reverse(bool loop) {
  const u32 n = count();
  SyncEvent old[kMaxNumEvents];
  // The new order is read from the opposite end of the array, so the events are copied before they
  // are overwritten.
  std::memcpy(old, m_events, sizeof(SyncEvent) * n);
  f32 running = 0.0f;
  if (!loop || !(old[0].m_startTime > 0.0f)) {
    // Durations are laid out backwards from 0, with user data following its duration: 0.2, 0.3,
    // 0.5 becomes 0.5, 0.3, 0.2 starting at 0, 0.5 and 0.8.
    for (u32 j = 0; j < n; ++j) {
      m_events[j] = {running, old[n - 1 - j].m_duration, old[n - 1 - j].m_userData};
      running += m_events[j].m_duration;
    }
    return;
  }
  // Here the markers are mirrored about the cycle, so starts of 0.2 and 0.7 become 0.3 and 0.8.
  // User data follows its marker, while the duration is that of the event before it, because the
  // gap that led up to a marker now follows it.
  running = 1.0f - old[n - 1].m_startTime;
  for (u32 j = 0; j + 1 < n; ++j) {
    m_events[j] = {running, old[n - 2 - j].m_duration, old[n - 1 - j].m_userData};
    running += m_events[j].m_duration;
  }
  m_events[n - 1] = {running, old[n - 1].m_duration, old[0].m_userData};
}

// --- attribute type 17 ---

AttribDataHandle AttribDataSyncEventTrack::initInResource(MemoryResource& r) {
  auto* a = static_cast<AttribDataSyncEventTrack*>(r.alignAndIncrement(240, 16));
  // Clearing starts at byte 8, leaving the first eight bytes as they were. It also wipes the count
  // and type word, so that word is set afterwards.
  std::memset(reinterpret_cast<u8*>(a) + 8, 0, 240 - 8);
  a->setRefCountAndType(0, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  a->m_syncEventTrack.initUnitLength();
  r.align(16);
  return {a, 240, 16, 0};
}

bool AttribDataSyncEventTrack::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "sync event track attribute") || available < 240)
    return check.fail("sync event track attribute of %llu bytes", (unsigned long long)available);
  // The track begins 16 bytes into the attribute, with the start index first and the count next.
  // Both reads depend on the range check above having passed.
  const u32 start = check.read<u32>(offset + 16);
  const u32 n = check.read<u32>(offset + 20);
  if (!SyncEventTrack::isValidStored(start, n))
    return check.fail("sync event track with %u events and start index %u", n, start);
  return true;
}

// Call with a null out to get the size, then again with a buffer of that size. Two events take 16
// + 12 * 2 = 40 bytes: start and count, three words per event, then duration and reciprocal.
u32 AttribDataSyncEventTrack::serialise(void*, void*, const AttribData* attr, void* out) {
  const SyncEventTrack& t = static_cast<const AttribDataSyncEventTrack*>(attr)->m_syncEventTrack;
  const u32 n = t.getNumEvents() < SyncEventTrack::kMaxNumEvents ? t.getNumEvents() : SyncEventTrack::kMaxNumEvents;
  const u32 size = 16 + 12 * n;
  if (!out) return size;
  u8* o = static_cast<u8*>(out);
  // Writes a 32-bit word most significant byte first, whatever the host order. Copying the raw
  // bits lets floats and integers share this path, and out needs no alignment.
  auto put = [&o](const void* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    const u8 be[4] = {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
    std::memcpy(o, be, 4);
    o += 4;
  };
  const u32 start = t.getStartEventIndex();
  put(&start);
  put(&n);
  for (u32 i = 0; i < n; ++i) {
    put(&t.getEvent(i).m_startTime);
    put(&t.getEvent(i).m_duration);
    put(&t.getEvent(i).m_userData);
  }
  const f32 d = t.getDuration(), r = t.getDurationReciprocal();
  put(&d);
  put(&r);
  return size;
}

// --- playback positions ---

namespace {
// Turns a fraction of the stored cycle into one counted from the start event: 0.1 with a start
// time of 0.7 gives -0.6, raised to 0.4. A start index out of range falls back to event 0.
f32 adjustedFromReal(const SyncEventTrack& t, f32 realFraction) {
  const f32 f = realFraction - t.getEvent(t.getStartEventIndex() < t.getNumEvents() ? t.getStartEventIndex() : 0)
                                   .m_startTime;
  return raiseNonNegative(f, 1.0f);
}
// An absolute set is a jump and not a movement, so previous is made equal to current. The current
// fields must therefore be written before this is called.
void finishAbsolute(AttribDataPlaybackPos* p) {
  p->m_previousPosAdj = p->m_currentPosAdj;
  p->m_previousPosReal = p->m_currentPosReal;
  p->m_delta = 0.0f;
  p->m_setWithAbs = 1;
  p->m_inclusiveStart = 1;
}
}  // namespace

void calcPlaybackPosFromSyncEventPos(const SyncEventTrack& track, bool loop, const SyncEventPos& adjustedIn,
                                     AttribDataUpdateSyncEventPlaybackPos* out, f32& adjFraction, f32& adjTime,
                                     f32& realFraction, f32& realTime) {
  const u32 n = track.getNumEvents() ? track.getNumEvents() : 1;
  SyncEventPos real{adjustedIn.m_index + track.getStartEventIndex(), adjustedIn.m_fraction};
  // Adding the start index can pass the count even for a position inside one cycle, so that case
  // wraps without looping too: with 4 events and start 2, adjusted 3 becomes 5 and then 1.
  // Adjusted 4 is truly past the end and clamps when not looping.
  track.wrapSyncEventPos(real, loop || adjustedIn.m_index < n);
  out->m_absPosReal = real;
  realFraction = track.syncEventPosToRealFraction(real);
  realTime = realFraction * track.getDuration();
  adjFraction = adjustedFromReal(track, realFraction);
  adjTime = adjFraction * track.getDuration();
  track.realToAdjustedPos(real, out->m_absPosAdj);
}

// Fills in just the previous fields of both playback positions; the current fields and deltas are
// left for a later update, which reads the previous real fraction.
void calcSyncEventPlaybackPos(const SyncEventTrack& track, bool loop, const AttribDataUpdateSyncEventPlaybackPos* in,
                              AttribDataUpdateSyncEventPlaybackPos* out, AttribDataPlaybackPos* fractionPos,
                              AttribDataPlaybackPos* timePos) {
  f32 adjF, adjT, realF, realT;
  calcPlaybackPosFromSyncEventPos(track, loop, in->m_absPosAdj, out, adjF, adjT, realF, realT);
  fractionPos->m_previousPosAdj = adjF;
  fractionPos->m_previousPosReal = realF;
  timePos->m_previousPosAdj = adjT;
  timePos->m_previousPosReal = realT;
}

void setPlaybackPosFromAbsSyncEventPos(const SyncEventTrack& track, bool loop,
                                       const AttribDataUpdateSyncEventPlaybackPos* in,
                                       AttribDataUpdateSyncEventPlaybackPos* out, AttribDataPlaybackPos* fractionPos,
                                       AttribDataPlaybackPos* timePos, AttribDataUpdatePlaybackPos* updateOut) {
  // Taken by value before out is written, so in and out may be the same object. The index is
  // treated as counted from the start event, since the call below adds the start index.
  const SyncEventPos position = in->m_absPosReal;
  f32 adjF, adjT, realF, realT;
  calcPlaybackPosFromSyncEventPos(track, loop, position, out, adjF, adjT, realF, realT);
  fractionPos->m_currentPosAdj = adjF;
  fractionPos->m_currentPosReal = realF;
  timePos->m_currentPosAdj = adjT;
  timePos->m_currentPosReal = realT;
  if (updateOut) {
    updateOut->m_isFraction = 1;
    updateOut->m_isAbsolute = 1;
    updateOut->m_value = realF;
  }
  finishAbsolute(fractionPos);
  finishAbsolute(timePos);
  out->m_isAbs = 1;
  out->m_deltaPos = {0, 0.0f};
}

void calcPlaybackPosFromFraction(const SyncEventTrack& track, const AttribDataUpdatePlaybackPos* in, bool loop,
                                 f32& adjFraction, f32& adjTime, f32& realFraction, f32& realTime,
                                 AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut) {
  f32 x = in->m_isFraction ? in->m_value : in->m_value * track.getDurationReciprocal();
  // A value of exactly 1 stays at the end. Beyond it, 1.25 becomes 0.25 when looping and 1
  // otherwise. Infinity is caught because fmod would return NaN for it.
  if (x > 1.0f) x = loop ? (std::isinf(x) ? 0.0f : f32(std::fmod(f64(x), 1.0))) : 1.0f;
  const u32 s = track.getStartEventIndex() < track.getNumEvents() ? track.getStartEventIndex() : 0;
  realFraction = reduceToUnit(x + track.getEvent(s).m_startTime);
  realTime = realFraction * track.getDuration();
  if (updateOut) {
    updateOut->m_isFraction = 1;
    updateOut->m_isAbsolute = 1;
    updateOut->m_value = realFraction;
  }
  track.fractionToRealSyncEventPos(realFraction, out->m_absPosReal);
  adjFraction = adjustedFromReal(track, realFraction);
  adjTime = adjFraction * track.getDuration();
  track.realToAdjustedPos(out->m_absPosReal, out->m_absPosAdj);
}

void setPlaybackPosFromAbsTime(const SyncEventTrack& track, const AttribDataUpdatePlaybackPos* in, bool loop,
                               AttribDataPlaybackPos* fractionPos, AttribDataPlaybackPos* timePos,
                               AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut) {
  // The results go directly into the current fields, which finishAbsolute then copies to the
  // previous ones.
  calcPlaybackPosFromFraction(track, in, loop, fractionPos->m_currentPosAdj, timePos->m_currentPosAdj,
                              fractionPos->m_currentPosReal, timePos->m_currentPosReal, out, updateOut);
  finishAbsolute(timePos);
  finishAbsolute(fractionPos);
  out->m_isAbs = 1;
  out->m_deltaPos = {0, 0.0f};
}

namespace {
// The current fields that algorithms 10 and 11 share once the real fraction is known.
void finishDelta(const SyncEventTrack& track, const SyncEventPos& newReal, f32 f, f32 fractionDelta,
                 AttribDataPlaybackPos* fractionPos, AttribDataPlaybackPos* timePos,
                 AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut) {
  const f32 d = track.getDuration();
  fractionPos->m_currentPosReal = f;
  fractionPos->m_delta = fractionDelta;
  timePos->m_currentPosReal = f * d;
  timePos->m_delta = fractionDelta * d;
  // A consumer receives a relative step in time units here, unlike the absolute setters, which
  // pass on a real fraction.
  if (updateOut) {
    updateOut->m_isFraction = 0;
    updateOut->m_isAbsolute = 0;
    updateOut->m_value = timePos->m_delta;
  }
  const f32 adj = adjustedFromReal(track, f);
  fractionPos->m_currentPosAdj = adj;
  timePos->m_currentPosAdj = adj * d;
  out->m_absPosReal = newReal;
  track.realToAdjustedPos(newReal, out->m_absPosAdj);
  fractionPos->m_setWithAbs = 0;
  timePos->m_setWithAbs = 0;
  out->m_isAbs = 0;
}
}  // namespace

void updateTimeViaSyncEventPos(const SyncEventTrack& track, const AttribDataUpdateSyncEventPlaybackPos* parent,
                               const AttribDataUpdateSyncEventPlaybackPos* previous, bool loop,
                               AttribDataPlaybackPos* fractionPos, AttribDataPlaybackPos* timePos,
                               AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut) {
  const u32 n = track.getNumEvents() ? track.getNumEvents() : 1;
  const SyncEventPos prev = previous->m_absPosReal;
  SyncEventPos newReal;
  // A track that does not loop and has reached its end stays there with a zero step, whatever the
  // parent does.
  if (!loop && prev.m_index == n - 1 && prev.m_fraction == 1.0f) {
    newReal = prev;
    out->m_deltaPos = {0, 0.0f};
  } else {
    // The index advances by the parent's step, but the fraction is the parent's own, which keeps
    // both tracks at the same point within their events even when the event lengths differ.
    newReal = {prev.m_index + parent->m_deltaPos.m_index, parent->m_absPosReal.m_fraction};
    track.wrapSyncEventPos(newReal, loop);
    out->m_deltaPos = parent->m_deltaPos;
  }
  const f32 f = track.syncEventPosToRealFraction(newReal);
  const f32 prevReal = fractionPos->m_previousPosReal;
  // A real fraction smaller than the previous one means the cycle wrapped: from 0.9 to 0.1 is a
  // step of 0.2.
  const f32 delta = prevReal > f ? 1.0f - prevReal + f : f - prevReal;
  finishDelta(track, newReal, f, delta, fractionPos, timePos, out, updateOut);
}

void updateTimeViaTimePos(const SyncEventTrack& track, const AttribDataUpdatePlaybackPos* in,
                          const AttribDataUpdateSyncEventPlaybackPos* previous, bool loop,
                          AttribDataPlaybackPos* fractionPos, AttribDataPlaybackPos* timePos,
                          AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut) {
  const u32 n = track.getNumEvents() ? track.getNumEvents() : 1;
  const f32 d = in->m_isFraction ? in->m_value : in->m_value * track.getDurationReciprocal();
  const f32 prevReal = fractionPos->m_previousPosReal;
  f32 delta = d;
  f32 x = prevReal + d;
  // A sum within 0.0001 of the end counts as having reached it, so 0.99995 restarts at 0 when
  // looping. Without looping the position stops at 1 and the delta shrinks to the distance that
  // was left.
  if (x + 0.0001f >= 1.0f) {
    if (!loop) {
      x = 1.0f;
      delta = 1.0f - prevReal;
    } else {
      x = x >= 1.0f ? (std::isinf(x) ? 0.0f : f32(std::fmod(f64(x), 1.0))) : 0.0f;
    }
  }
  SyncEventPos newReal;
  track.fractionToRealSyncEventPos(x, newReal);
  const SyncEventPos prev = previous->m_absPosReal;
  const f32 prevSum = f32(prev.m_index) + prev.m_fraction;
  const f32 newSum = f32(newReal.m_index) + newReal.m_fraction;
  // The fraction field holds the whole distance in events, not just a remainder. With 4 events,
  // going from 3.5 to 0.25 gives -3.25, so the count is added: the distance becomes 0.75 and the
  // index step 0 - 3 + 4 = 1, with the unsigned wrap cancelling out.
  SyncEventPos step{newReal.m_index - prev.m_index, newSum - prevSum};
  if (step.m_fraction < 0.0f) {
    step.m_index += n;
    step.m_fraction = f32(n) - prevSum + newSum;
  }
  out->m_deltaPos = step;
  finishDelta(track, newReal, x, delta, fractionPos, timePos, out, updateOut);
}

}  // namespace KR
