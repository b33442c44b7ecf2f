/*
 * Holds duration events in tracks and carries them from an animation, through blending, to sampled
 * curve entries. Positions are measured in sync events, so the length of a track is its number of
 * sync events. initFromSource converts clip fractions into such positions, blend merges two sets
 * by pairing their events, and sample reports the events met between two positions. The tracks of
 * a set take events from one fixed pool and link them by index in order of start. initFromSource,
 * blend and sample return how much did not fit.
 */
#include "kinet/krDurationEvents.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kinet/krEventTrack.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"

namespace KR {

// --- events and tracks ---

bool DurationEvent::getCentreWeight(const DurationEvent& e, f32 position, f32 length, f32& weight, bool loop) {
  // The weight is the share of the event still to come: 1 at its start, 0.5 at its middle and 0 at
  // its end. With a middle of 2 and a duration of 2, position 2.5 gives (1 - 0.5) / 2 = 0.25 and
  // position 1.5 gives (1 + 0.5) / 2 = 0.75. The first test handles positions after the middle,
  // the second those before it.
  const f32 half = e.m_duration * 0.5f;
  f32 distance = position - e.m_mid;
  if (distance < 0.0f) distance = loop ? length - e.m_mid + position : length;
  if (half >= distance) {
    weight = e.m_duration > 0.0f ? (half - distance) / e.m_duration : 0.0f;
    return true;
  }
  distance = e.m_mid - position;
  if (distance < 0.0f) distance = loop ? length - position + e.m_mid : length;
  if (half >= distance) {
    weight = e.m_duration > 0.0f ? (half + distance) / e.m_duration : 0.0f;
    return true;
  }
  weight = 0.0f;
  return false;
}

void DurationEventTrack::init(DurationEventPool* pool) {
  m_pool = pool;
  m_numEvents = 0;
  m_runtimeID = m_userData = m_numSyncEvents = m_head = m_tail = kInvalidEventIndex;
}

void DurationEventTrack::insertByStart(u32 index) {
  DurationEvent* events = m_pool->m_events;
  DurationEvent& e = events[index];
  u32 previous = kInvalidEventIndex;
  u32 at = m_head;
  // Equal start times do not stop the walk, so a new event goes behind those already there.
  // scaleTrack depends on the sorted order, as it stops at the first event that reaches its bound.
  while (at != kInvalidEventIndex && !(events[at].m_startTime > e.m_startTime)) {
    previous = at;
    at = events[at].m_next;
  }
  e.m_next = at;
  if (previous == kInvalidEventIndex)
    m_head = index;
  else
    events[previous].m_next = index;
  if (at == kInvalidEventIndex) m_tail = index;
}

bool DurationEventTrack::addEvent(const DurationEvent& e) {
  // The pool is shared, so one track can use up the room of the others. TempArea lowers m_capacity
  // while working copies exist, which makes this test protect them too.
  if (m_pool->m_used >= m_pool->m_capacity) return false;
  const u32 index = m_pool->m_used++;
  m_pool->m_events[index] = e;
  m_pool->m_events[index].m_scratch = 0;
  insertByStart(index);
  ++m_numEvents;
  return true;
}

// --- set memory ---

AttribMemoryRequirements DurationEventTrackSet::getMemoryRequirements(u32 numTracks, u32 numEvents) {
  // The set header takes 32 bytes, a track 32, the pool header 16 and an event 28: 2 tracks and 10
  // events need 32 + 64 + 16 + 280 = 392.
  return {32 + 32 * u64(numTracks) + 16 + 28 * u64(numEvents), 8};
}

namespace {
// Lays out tracks, pool header and events after a set header that is already placed.
void layOut(DurationEventTrackSet* set, MemoryResource& r, u32 numTracks, u32 numEvents) {
  // relocate and the size formulas depend on this order of tracks, pool header and events without
  // gaps. The track and pool sizes are multiples of 8, so after an aligned start the alignment
  // steps add no padding.
  set->m_numTracks = 0;
  set->m_capacityTracks = numTracks;
  set->m_reserved = 0;
  set->m_tracks = static_cast<DurationEventTrack*>(r.alignAndIncrement(32 * u64(numTracks), 8));
  set->m_pool = static_cast<DurationEventPool*>(r.alignAndIncrement(16, 8));
  set->m_pool->m_capacity = numEvents;
  set->m_pool->m_used = 0;
  set->m_pool->m_events = static_cast<DurationEvent*>(r.alignAndIncrement(28 * u64(numEvents), 4));
  for (u32 i = 0; i < numTracks; ++i) set->m_tracks[i].init(set->m_pool);
}
}  // namespace

DurationEventTrackSet* DurationEventTrackSet::init(MemoryResource& r, u32 numTracks, u32 numEvents) {
  auto* set = static_cast<DurationEventTrackSet*>(r.alignAndIncrement(32, 8));
  layOut(set, r, numTracks, numEvents);
  return set;
}

DurationEventTrackSet* DurationEventTrackSet::copy(MemoryResource& r, const DurationEventTrackSet& src) {
  // The copy is sized to what the source uses, not to its capacity, so addTrack cannot run out of
  // tracks below.
  DurationEventTrackSet* set = init(r, src.m_numTracks, src.m_pool->m_used);
  for (u32 t = 0; t < src.m_numTracks; ++t) {
    const DurationEventTrack& from = src.m_tracks[t];
    DurationEventTrack* to = set->addTrack();
    to->m_runtimeID = from.m_runtimeID;
    to->m_userData = from.m_userData;
    to->m_numSyncEvents = from.m_numSyncEvents;
    u32 at = from.m_head;
    for (u32 n = 0; at != kInvalidEventIndex && n < from.m_numEvents; ++n) {
      const DurationEvent& e = from.event(at);
      to->addEvent(e);
      at = e.m_next;
    }
  }
  set->m_pool->m_capacity = set->m_pool->m_used;
  return set;
}

void DurationEventTrackSet::getBlendMemoryCount(const DurationEventTrackSet& a, const DurationEventTrackSet& b,
                                                u32 length, u32& numTracks, u32& numEvents) {
  numTracks = a.m_numTracks + b.m_numTracks;
  u64 events = 0;
  for (const DurationEventTrackSet* s : {&a, &b})
    for (u32 t = 0; t < s->m_numTracks; ++t) {
      const DurationEventTrack& track = s->m_tracks[t];
      // A missing sync count is taken as 1, which also avoids a division by zero. For 3 events
      // over 2 sync events and a length of 4, the sum below grows by 2 * 3 * (2 + 1) = 18. While
      // blending, the output pool holds the working copies of a pair as well as the output events.
      const u32 sync = track.m_numSyncEvents && track.m_numSyncEvents != kInvalidEventIndex ? track.m_numSyncEvents : 1;
      // Whole copies per source event: the cycles of the output it covers, plus one.
      events += 2 * u64(track.m_numEvents) * ((u64(length) + sync - 1) / sync + 1);
    }
  numEvents = events > 0xFFFFFFu ? 0xFFFFFFu : u32(events);
}

DurationEventTrack* DurationEventTrackSet::addTrack() {
  if (m_numTracks >= m_capacityTracks) return nullptr;
  DurationEventTrack* t = &m_tracks[m_numTracks++];
  t->init(m_pool);
  return t;
}

// --- initialisation from an animation's duration tracks ---

u32 DurationEventTrackSet::initFromSource(const EventTrackDefBase* const* tracks, u32 numTracks, f32 c, f32 l,
                                          const SyncEventTrack& syncTrack, bool loop, bool backwards) {
  // c and l give a window of the source, and the kept part of an event is first expressed as
  // fractions a to b of that window. With c = 0.25 and l = 0.5, an event at 0.5 lasting 0.125
  // gives 0.5 to 0.75; played backwards it becomes 0.25 to 0.5.
  u32 dropped = 0;
  const f32 ce = c + l;
  const f32 recip = l > 0.0001f ? 1.0f / l : 0.0f;
  const f32 n = f32(syncTrack.getNumEvents() ? syncTrack.getNumEvents() : 1);
  auto inside = [&](f32 v) { return v >= c && v <= ce; };
  for (u32 ti = 0; ti < numTracks; ++ti) {
    const EventTrackDefBase* src = tracks[ti];
    if (!src) continue;
    DurationEventTrack* track = addTrack();
    if (!track) {
      dropped += src->m_numEvents + 1;
      continue;
    }
    track->m_runtimeID = src->m_runtimeID;
    track->m_userData = src->m_userData;
    track->m_numSyncEvents = u32(n);
    for (u32 i = 0; i < src->m_numEvents; ++i) {
      const EventDef& ev = src->m_events[i];
      const f32 t = ev.m_startTime, d = ev.m_durationOrValue;
      const f32 x = t + d;
      const f32 y = f32(std::fmod(f64(x), 1.0));
      f32 a, b;
      bool whole = false;
      if (inside(t)) {
        a = (t - c) * recip;
        // An event that ends past the window stops at 1, unless looping brings its end, taken
        // modulo 1, back into the window.
        b = x <= ce ? (x - c) * recip : (inside(y) && loop ? (y - c) * recip : 1.0f);
        if (backwards) {
          const f32 a0 = a;
          a = 1.0f - b;
          b = 1.0f - a0;
        }
      } else if (inside(y)) {
        a = backwards ? 1.0f - (y - c) * recip : 0.0f;
        b = backwards ? 1.0f : (y - c) * recip;
      } else if ((t < c && x > ce) || (x > 1.0f && y > ce && t > ce)) {
        // The event covers the whole window: it begins before and ends after it, or begins after
        // it, runs through the end of the source and ends beyond the window in the next cycle.
        whole = true;
        a = b = 0.0f;
      } else {
        continue;
      }
      DurationEvent out{};
      out.m_userData = ev.m_userData;
      out.m_weight = 1.0f;
      if (whole) {
        out.m_startTime = 0.0f;
        out.m_duration = n;
      } else {
        const f32 s0 = syncTrack.fractionToAdjustedEventPos(a);
        const f32 s1 = syncTrack.fractionToAdjustedEventPos(b);
        out.m_startTime = s0;
        // An event that wraps has s0 > s1 and gains n: with n = 4, s0 = 3 and s1 = 1 the duration
        // is 1 - 3 + 4 = 2. The middle, 3 + 1 = 4, then wraps to 0.
        out.m_duration = d >= 0.9999f ? n : s1 - s0 + (s0 > s1 ? n : 0.0f);
      }
      out.m_mid = f32(std::fmod(f64(out.m_startTime + out.m_duration * 0.5f), f64(n)));
      if (!track->addEvent(out)) ++dropped;
    }
  }
  return dropped;
}

// --- blending ---

namespace {

// Working copies of a pair live at the top of the output pool, above the output events, and
// are given back after each pair.
struct TempArea {
  DurationEventPool* pool;
  u32 capacity;
  u32 top;
  explicit TempArea(DurationEventPool* p) : pool(p), capacity(p->m_capacity), top(p->m_capacity) {}
  bool take(u32& index) {
    // Working copies grow downwards and output events upwards, and the pool is full when they
    // meet.
    if (top <= pool->m_used) return false;
    index = --top;
    pool->m_capacity = top;  // output events stay below the working copies
    return true;
  }
  void release() {
    top = capacity;
    pool->m_capacity = capacity;
  }
};

// Adds to `to`: an output event, or a working copy when `temp` is given.
bool place(DurationEventTrack& to, const DurationEvent& e, TempArea* temp) {
  if (!temp) return to.addEvent(e);
  u32 index;
  if (!temp->take(index)) return false;
  to.m_pool->m_events[index] = e;
  to.m_pool->m_events[index].m_scratch = 0;
  to.insertByStart(index);
  ++to.m_numEvents;
  return true;
}

f32 trackLength(const DurationEventTrack& t) {
  return t.m_numSyncEvents == kInvalidEventIndex ? 0.0f : f32(t.m_numSyncEvents);
}

// Scales `src` (length m) to length L with offset k. False for a track without events.
bool scaleTrack(DurationEventTrack& out, const DurationEventTrack& src, f32 L, f32 k, bool loop, TempArea* temp,
                u32& dropped) {
  // The source is repeated, not stretched: with m = 2 and L = 4, an event at 0.5 is placed at 0.5
  // and 2.5, and the copy at 4.5 ends the loop. src must not be a working copy, because an index
  // at or above m_used is taken below as the end of the list.
  const f32 m = trackLength(src);
  if (src.m_numEvents == 0 || src.m_head == kInvalidEventIndex || !(m > 0.0f) || !(L > 0.0f)) return false;
  out.m_numSyncEvents = u32(L);
  out.m_runtimeID = src.m_runtimeID;
  out.m_userData = src.m_userData;
  // Whole cycles of offset leave a cyclic track as it is.
  k = f32(std::fmod(f64(k), f64(m)));
  // R is the whole number of source cycles nearest to L, as a length: m = 4 and L = 10 give
  // floor(12 / 4) * 4 = 12.
  const f32 R = std::floor((L + m * 0.5f) / m) * m;
  f32 bound = L;
  u32 at = src.m_head;
  f32 pass = 0.0f;
  const u64 maxSteps = u64(src.m_numEvents) * (u64(L / m) + 4);
  for (u64 step = 0; step < maxSteps; ++step) {
    const DurationEvent& e = src.event(at);
    f32 placed = e.m_startTime - k + m * pass;
    if (!(placed < bound)) break;
    f32 duration = e.m_duration;
    if (placed + duration >= 0.0f) {
      if (placed < 0.0f) {
        // The offset can push a start below zero. When looping, the event moves to the end of the
        // track, and bound drops to its new place so that the next pass does not add it twice.
        // With m = L = 4, k = 1, start 0.5 and duration 1, -0.5 becomes 3.5; pass 1 arrives at 3.5
        // again and stops.
        if (loop && placed + R < bound) {
          placed += R;
          bound = placed;
        } else {
          duration = placed + duration;
          placed = 0.0f;
        }
      }
      if (!loop && placed + duration > L) duration = L - placed;
      DurationEvent copy = e;
      copy.m_startTime = placed;
      copy.m_duration = duration;
      copy.m_mid = placed + duration * 0.5f;
      if (copy.m_mid >= L) copy.m_mid -= L;
      if (!place(out, copy, temp)) ++dropped;
    }
    at = e.m_next;
    if (at == kInvalidEventIndex || at >= src.m_pool->m_used) {
      at = src.m_head;
      pass += 1.0f;
    }
  }
  return true;
}

bool copyTrack(DurationEventTrack& out, const DurationEventTrack& src, TempArea* temp, u32& dropped) {
  // False means that there was nothing to copy; running out of room only raises dropped.
  if (src.m_numEvents == 0 || src.m_head == kInvalidEventIndex) return false;
  out.m_numSyncEvents = src.m_numSyncEvents;
  out.m_runtimeID = src.m_runtimeID;
  out.m_userData = src.m_userData;
  u32 at = src.m_head;
  for (u32 n = 0; at != kInvalidEventIndex && n < src.m_numEvents; ++n) {
    const DurationEvent& e = src.event(at);
    if (!place(out, e, temp)) ++dropped;
    at = e.m_next;
  }
  return true;
}

f32 wrapInto(f32 v, f32 L) {
  if (v < 0.0f) v = raiseNonNegative(v, L);
  return wrapBelow(v, L);
}

DurationEvent blendEvents(const DurationEvent& e0, const DurationEvent& e1, f32 w, f32 L) {
  if (w < 0.0001f) return e0;
  if (w > 0.9999f) return e1;
  // The middle moves the shorter way round the loop. With L = 8, middles 7 and 1 are 2 apart
  // forwards and 6 backwards, so a weight of 0.5 gives 7 + 1 = 8, which wrapInto brings back into
  // the track. The start is then derived from the blended middle and duration, so that the three
  // agree.
  f32 forward = e1.m_mid - e0.m_mid;
  if (forward < 0.0f) forward = L - e0.m_mid + e1.m_mid;
  f32 backward = e0.m_mid - e1.m_mid;
  if (backward < 0.0f) backward = L - e1.m_mid + e0.m_mid;
  DurationEvent out = w < 0.5f ? e0 : e1;
  out.m_mid = wrapInto(forward <= backward ? e0.m_mid + forward * w : e0.m_mid - backward * w, L);
  out.m_duration = e0.m_duration + (e1.m_duration - e0.m_duration) * w;
  out.m_weight = e0.m_weight + (e1.m_weight - e0.m_weight) * w;
  f32 start = out.m_mid - out.m_duration * 0.5f;
  if (start < 0.0f) start += L;
  out.m_startTime = wrapBelow(start, L);
  return out;
}

f32 midDistance(const DurationEvent& a, const DurationEvent& b, f32 L, bool loop) {
  const f32 d = std::fabs(a.m_mid - b.m_mid);
  return loop && L - d < d ? L - d : d;
}

// Overlap of the two intervals (around the loop when looping); negative when they are apart.
f32 overlap(const DurationEvent& a, const DurationEvent& b, f32 L, bool loop) {
  // With L = 8, a from 7 to 9 and b from 0 to 2 are 5 apart unshifted, but b moved by L runs from
  // 8 to 10 and overlaps a by 1. Events that just touch give 0, which needOverlap accepts.
  f32 best = -INFINITY;
  for (f32 shift : {0.0f, -L, L}) {
    if (shift != 0.0f && !loop) continue;
    const f32 lo = a.m_startTime > b.m_startTime + shift ? a.m_startTime : b.m_startTime + shift;
    const f32 aEnd = a.m_startTime + a.m_duration, bEnd = b.m_startTime + shift + b.m_duration;
    const f32 hi = aEnd < bEnd ? aEnd : bEnd;
    if (hi - lo > best) best = hi - lo;
  }
  return best;
}

// The flags reject candidates and select ranks those left. limitDistance reads modeArg as the
// largest distance between middles, overlapFraction as a share of the shorter event, so a rule can
// use only one of them sensibly; no row of kRules sets both.
struct PairRule {
  bool sameUserData;
  bool needOverlap;
  bool limitDistance;
  enum Select { First, Nearest, MostOverlap } select;
  bool overlapFraction;
};

// Holds the settings for blending one pair of tracks. m_scratch marks a working copy that has
// found its partner, which keeps emitUnpaired from adding it a second time.
struct PairBlend {
  DurationEventTrack& out;
  f32 weight, threshold, L, modeArg;
  u32 blendOp;
  bool discard, loop;
  u32 dropped = 0;

  void emit(const DurationEvent& e) {
    if (!out.addEvent(e)) ++dropped;
  }
  void emitPair(const DurationEvent& a, const DurationEvent& b) {
    // blendOp 0 passes on one event whole, a for as long as the weight does not exceed the
    // threshold; other values interpolate the two.
    if (blendOp == 0)
      emit(threshold >= weight ? a : b);
    else
      emit(blendEvents(a, b, weight, L));
  }
  void emitUnpaired(const DurationEventTrack& t) {
    if (discard) return;
    for (u32 at = t.m_head, n = 0; at != kInvalidEventIndex && n < t.m_numEvents; ++n) {
      const DurationEvent& e = t.event(at);
      if (!e.m_scratch) emit(e);
      at = e.m_next;
    }
  }

  void byOrder(DurationEventTrack& a, DurationEventTrack& b, bool limit) {
    u32 ia = a.m_head, ib = b.m_head;
    for (u32 n = 0; ia != kInvalidEventIndex && ib != kInvalidEventIndex && n < a.m_numEvents; ++n) {
      DurationEvent& ea = a.m_pool->m_events[ia];
      DurationEvent& eb = b.m_pool->m_events[ib];
      // A pair that is too far apart stays unmarked and both lists move on, so neither event is
      // tried against another and both are left to emitUnpaired.
      if (!limit || midDistance(ea, eb, L, loop) <= modeArg) {
        ea.m_scratch = eb.m_scratch = 1;
        emitPair(ea, eb);
      }
      ia = ea.m_next;
      ib = eb.m_next;
    }
    emitUnpaired(a);
    emitUnpaired(b);
  }

  void byRule(DurationEventTrack& a, DurationEventTrack& b, const PairRule& rule) {
    // Events of a choose in list order, so an earlier one can take a partner that would suit a
    // later one better. Only a higher score replaces the current best, so on a tie the first
    // candidate stays.
    for (u32 ia = a.m_head, n = 0; ia != kInvalidEventIndex && n < a.m_numEvents; ++n) {
      DurationEvent& ea = a.m_pool->m_events[ia];
      DurationEvent* best = nullptr;
      f32 bestScore = 0.0f;
      for (u32 ib = b.m_head, k = 0; ib != kInvalidEventIndex && k < b.m_numEvents; ++k) {
        DurationEvent& eb = b.m_pool->m_events[ib];
        ib = eb.m_next;
        if (eb.m_scratch) continue;
        if (rule.sameUserData && eb.m_userData != ea.m_userData) continue;
        const f32 o = overlap(ea, eb, L, loop);
        if (rule.needOverlap && o < 0.0f) continue;
        if (rule.overlapFraction) {
          const f32 shorter = ea.m_duration < eb.m_duration ? ea.m_duration : eb.m_duration;
          // With modeArg 0.5 and durations 2 and 4, an overlap below 1 is refused.
          if (o < modeArg * shorter) continue;
        }
        const f32 d = midDistance(ea, eb, L, loop);
        if (rule.limitDistance && d > modeArg) continue;
        const f32 score = rule.select == PairRule::Nearest ? -d : (rule.select == PairRule::MostOverlap ? o : 0.0f);
        if (!best || (rule.select != PairRule::First && score > bestScore)) {
          best = &eb;
          bestScore = score;
          if (rule.select == PairRule::First) break;
        }
      }
      if (best) {
        ea.m_scratch = best->m_scratch = 1;
        emitPair(ea, *best);
      }
      ia = ea.m_next;
    }
    emitUnpaired(a);
    emitUnpaired(b);
  }
};

// Blends two tracks into `out`; false when a track without events stops the pair.
bool blendTracks(DurationEventTrack& out, const DurationEventTrack& A, const DurationEventTrack& B, f32 weight,
                 f32 threshold, u32 mode, bool discard, u32 blendOp, bool loop, f32 modeArg, f32 k, u32& dropped) {
  // The shorter track is repeated up to the length of the longer, so that positions in both are
  // comparable: with lengths 4 and 2, A is copied and B fills 4 with two cycles. Pairing writes
  // m_scratch, which is why it works on copies and not on the const inputs.
  TempArea temp(out.m_pool);
  DurationEventTrack a, b;
  a.init(out.m_pool);
  b.init(out.m_pool);
  const f32 mA = trackLength(A), mB = trackLength(B);
  bool ok;
  if (mA > mB)
    ok = copyTrack(a, A, &temp, dropped) && scaleTrack(b, B, mA, k, loop, &temp, dropped);
  else if (mA < mB)
    ok = scaleTrack(a, A, mB, 0.0f, loop, &temp, dropped) &&
         (k != 0.0f ? scaleTrack(b, B, mB, k, loop, &temp, dropped) : copyTrack(b, B, &temp, dropped));
  else
    ok = copyTrack(a, A, &temp, dropped) && copyTrack(b, B, &temp, dropped);
  if (!ok) {
    temp.release();
    return false;
  }
  out.m_runtimeID = a.m_runtimeID;
  out.m_userData = a.m_userData;
  out.m_numSyncEvents = a.m_numSyncEvents;
  PairBlend pb{out, weight, threshold, trackLength(a), modeArg, blendOp, discard, loop};
  // The row number is the mode. Modes 0, 1 and 6 have their own cases in the switch, so their rows
  // are only placeholders. Row 9, for example, asks for equal user data and middles within
  // modeArg, and takes the nearest.
  static constexpr PairRule kRules[12] = {
      {},
      {},
      {true, false, false, PairRule::First, false},
      {false, true, false, PairRule::First, false},
      {false, false, true, PairRule::Nearest, false},
      {false, false, false, PairRule::Nearest, false},
      {},
      {true, true, false, PairRule::First, false},
      {false, true, false, PairRule::MostOverlap, false},
      {true, false, true, PairRule::Nearest, false},
      {true, false, false, PairRule::Nearest, false},
      {false, true, false, PairRule::MostOverlap, true},
  };
  switch (mode) {
    case 0:
      for (const DurationEventTrack* t : {&a, &b})
        for (u32 at = t->m_head, n = 0; at != kInvalidEventIndex && n < t->m_numEvents; ++n) {
          pb.emit(t->event(at));
          at = t->event(at).m_next;
        }
      break;
    case 1: pb.byOrder(a, b, false); break;
    case 6: pb.byOrder(a, b, true); break;
    default:
      if (mode < 12) pb.byRule(a, b, kRules[mode]);
      break;
  }
  dropped += pb.dropped;
  // The emits above read their events from the top of the pool, so it may be given back only now.
  temp.release();
  return true;
}

bool sameTrack(const DurationEventTrack& x, const DurationEventTrack& y) {
  return x.m_runtimeID == y.m_runtimeID && x.m_userData == y.m_userData;
}

}  // namespace

u32 DurationEventTrackSet::blend(const DurationEventTrackSet& A, const DurationEventTrackSet& B,
                                 const SyncEventTrack& syncTrack, f32 weight, f32 threshold, u32 mode,
                                 bool discardUnmatched, u32 blendOp, bool loop, f32 modeArg, u32 eventOffset) {
  u32 dropped = 0;
  const f32 L = f32(syncTrack.getNumEvents());
  const f32 k = f32(eventOffset);
  // Offers the next slot without counting it. m_numTracks rises only once a track was made, so a
  // slot whose track failed is used again.
  auto nextTrack = [&]() -> DurationEventTrack* {
    if (m_numTracks >= m_capacityTracks) {
      ++dropped;
      return nullptr;
    }
    DurationEventTrack* t = &m_tracks[m_numTracks];
    t->init(m_pool);
    return t;
  };
  for (u32 i = 0; i < A.m_numTracks; ++i) {
    const DurationEventTrack& a = A.m_tracks[i];
    const DurationEventTrack* partner = nullptr;
    for (u32 j = 0; j < B.m_numTracks && !partner; ++j)
      if (sameTrack(a, B.m_tracks[j])) partner = &B.m_tracks[j];
    DurationEventTrack* out = nextTrack();
    if (!out) continue;
    // If either track of a pair has no events, the pair yields no output track. A track without a
    // partner is kept whatever discardUnmatched says, as that flag acts on events inside a pair.
    const bool made = partner ? blendTracks(*out, a, *partner, weight, threshold, mode, discardUnmatched, blendOp, loop,
                                            modeArg, k, dropped)
                              : scaleTrack(*out, a, L, 0.0f, loop, nullptr, dropped);
    if (made) ++m_numTracks;
  }
  // A track of B is matched when some track of A has its identity and no earlier track of B
  // does: that is the track the first search above found. No flags are kept, so B may hold any
  // number of tracks.
  for (u32 j = 0; j < B.m_numTracks; ++j) {
    const DurationEventTrack& b = B.m_tracks[j];
    bool matched = false;
    for (u32 i = 0; i < A.m_numTracks && !matched; ++i) matched = sameTrack(A.m_tracks[i], b);
    for (u32 e = 0; e < j && matched; ++e)
      if (sameTrack(B.m_tracks[e], b)) matched = false;
    if (matched) continue;
    DurationEventTrack* out = nextTrack();
    if (out && scaleTrack(*out, b, L, k, loop, nullptr, dropped)) ++m_numTracks;
  }
  return dropped;
}

// --- sampling into curve entries ---

u32 DurationEventTrackSet::sample(SampledCurveEventsBuffer& out, const SyncEventTrack& T, f32 previous, f32 current,
                                  bool loop) const {
  u32 dropped = 0;
  const f32 p = T.fractionToEventSpacePos(current);
  const f32 q = T.fractionToEventSpacePos(previous);
  for (u32 t = 0; t < m_numTracks; ++t) {
    const DurationEventTrack& track = m_tracks[t];
    const f32 L = trackLength(track);
    if (!(L > 0.0f)) continue;
    for (u32 at = track.m_head, n = 0; at != kInvalidEventIndex && n < track.m_numEvents; ++n) {
      const DurationEvent& e = track.event(at);
      at = e.m_next;
      f32 wc, u;
      const bool insideC = DurationEvent::getCentreWeight(e, p, L, wc, loop);
      const bool insideP = DurationEvent::getCentreWeight(e, q, L, u, loop);
      // Catches an event too short for either position to fall inside it, as long as its middle
      // was passed. With p < q the playback has wrapped, so a middle after q or before p counts.
      const bool crossed = p >= q ? (q < e.m_mid && e.m_mid < p) : (loop && (e.m_mid > q || e.m_mid < p));
      if (!insideC && !insideP && !crossed) continue;
      const f32 s = e.m_startTime;
      const f32 end = wrapBelow(s + e.m_duration, L);
      // Turns the share left at the previous position back into a position: start 1, duration 2
      // and u = 0.75 give 0.25 * 2 + 1 = 1.5.
      const f32 r = wrapBelow(raiseNonNegative((1.0f - u) * e.m_duration + s, L), L);
      const f32 fs = T.eventPosToAbsFraction(s);
      const f32 fe = T.eventPosToAbsFraction(end);
      const f32 fr = T.eventPosToAbsFraction(r);
      f32 value;
      // The value is the share of the event left, measured in fractions of the animation. An event
      // that wraps spans 1 - fs + fe: with fs = 0.75 and fe = 0.25 that is 0.5, so fr = 0.875
      // leaves 1 - 0.125 / 0.5 = 0.75 and fr = 0.125 leaves 0.25.
      if (fe > fs)
        value = (fe - fr) / (fe - fs);
      else if (fe == fs)
        value = 0.0f;
      else if (fe >= fr)
        value = (fe - fr) / (1.0f - fs + fe);
      else
        value = 1.0f - (fr - fs) / (1.0f - fs + fe);
      value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
      if (!out.add({track.m_runtimeID, track.m_userData, e.m_userData, value, 1.0f})) ++dropped;
    }
  }
  return dropped;
}

// --- attribute type 19 ---

AttribMemoryRequirements AttribDataDurationEventTrackSet::getMemoryRequirements(u32 numTracks, u32 numEvents) {
  // The tracks start 48 bytes in, and the total is rounded up: 2 tracks and 10 events take 48 + 64
  // + 16 + 280 = 408, so 416.
  return {roundUp(48 + 32 * u64(numTracks) + 16 + 28 * u64(numEvents), 16), 16};
}

AttribDataHandle AttribDataDurationEventTrackSet::initInPlace(void* memory, u32 numTracks, u32 numEvents) {
  const AttribMemoryRequirements req = getMemoryRequirements(numTracks, numEvents);
  auto* a = static_cast<AttribDataDurationEventTrackSet*>(memory);
  // The first 8 bytes are left as found here; initInResource clears them before it calls this.
  std::memset(reinterpret_cast<u8*>(a) + 8, 0, 40);
  a->setRefCountAndType(0, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  MemoryResource r{reinterpret_cast<uintptr_t>(a) + 48, req.size - 48};
  layOut(&a->m_set, r, numTracks, numEvents);
  return {a, req.size, req.alignment, 0};
}

AttribDataHandle AttribDataDurationEventTrackSet::initInResource(MemoryResource& r, u32 numTracks, u32 numEvents) {
  const AttribMemoryRequirements req = getMemoryRequirements(numTracks, numEvents);
  void* memory = r.alignAndIncrement(req.size, 16);
  std::memset(memory, 0, 8);
  r.align(16);
  return initInPlace(memory, numTracks, numEvents);
}

void AttribDataDurationEventTrackSet::getMemoryRequirementsForNetwork(AttribMemoryRequirements& out,
                                                                      const NetworkDef*) {
  out = getMemoryRequirements(kDefaultTracks, kDefaultEvents);
}

// The new pointers refer to location but are written through attr, so the two addresses may
// differ. Offsets come from m_capacityTracks and not from the old pointers: 2 tracks put the pool
// at 48 + 64 = 112 and the events at 128. Event links are indices and need no change.
void AttribDataDurationEventTrackSet::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataDurationEventTrackSet*>(attr);
  u8* own = reinterpret_cast<u8*>(a);
  u8* at = static_cast<u8*>(location);
  const u64 pool = 48 + 32 * u64(a->m_set.m_capacityTracks);
  auto* ownPool = reinterpret_cast<DurationEventPool*>(own + pool);
  ownPool->m_events = reinterpret_cast<DurationEvent*>(at + pool + 16);
  auto* ownTracks = reinterpret_cast<DurationEventTrack*>(own + 48);
  for (u32 t = 0; t < a->m_set.m_capacityTracks; ++t)
    ownTracks[t].m_pool = reinterpret_cast<DurationEventPool*>(at + pool);
  a->m_set.m_tracks = reinterpret_cast<DurationEventTrack*>(at + 48);
  a->m_set.m_pool = reinterpret_cast<DurationEventPool*>(at + pool);
}

// With a null out only the size is returned, so a caller can ask first and allocate: one track of
// 3 events takes 4 + 16 + 60 = 80 bytes. Values are written high byte first on any host, and
// floats as their bit patterns.
u32 AttribDataDurationEventTrackSet::serialise(void*, void*, const AttribData* attr, void* out) {
  const DurationEventTrackSet& set = static_cast<const AttribDataDurationEventTrackSet*>(attr)->m_set;
  u32 size = 4;
  for (u32 t = 0; t < set.m_numTracks; ++t) size += 16 + 20 * set.m_tracks[t].m_numEvents;
  if (!out) return size;
  u8* o = static_cast<u8*>(out);
  auto put = [&o](const void* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    const u8 be[4] = {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
    std::memcpy(o, be, 4);
    o += 4;
  };
  put(&set.m_numTracks);
  for (u32 t = 0; t < set.m_numTracks; ++t) {
    const DurationEventTrack& track = set.m_tracks[t];
    put(&track.m_runtimeID);
    put(&track.m_userData);
    put(&track.m_numSyncEvents);
    put(&track.m_numEvents);
    u32 at = track.m_head;
    for (u32 n = 0; n < track.m_numEvents; ++n) {
      // A list shorter than its count writes zeros for the rest, so the size above holds.
      static const DurationEvent kNone{};
      const DurationEvent& e = at != kInvalidEventIndex ? track.event(at) : kNone;
      put(&e.m_userData);
      put(&e.m_startTime);
      put(&e.m_mid);
      put(&e.m_duration);
      put(&e.m_weight);
      at = at != kInvalidEventIndex ? e.m_next : at;
    }
  }
  return size;
}

}  // namespace KR
