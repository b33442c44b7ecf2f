/*
 * Checks, converts and queries event tracks in three forms of storage: a standalone track asset,
 * an attribute with three lists of tracks, and a table of tracks. Stored data holds offsets and
 * object IDs where running code needs pointers, so validation must come first, then the locate
 * step; dislocation restores the stored form. The attribute and the table find their tracks
 * through the Manager registry, so those tracks must be registered before either is validated or
 * located. collectEventsAt() and sampleCurve() read located tracks and rely on the ascending start
 * times that validation enforces.
 */
#include "kinet/krEventTrack.h"

#include <cmath>
#include <cstring>

#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"
#include "kinet/krRegistry.h"

namespace KR {

// --- asset ---

bool EventTrackDefBase::validate(BlobCheck& c) {
  // The header is claimed before the first read, so a blob that is too short fails before a field
  // is used. Stored positions count from the start of the blob: event count at 0, name at 8,
  // events at 24.
  if (!c.aligned(0, 8, "event track") || !c.claim(0, 32, "event track header")) return false;
  const u32 n = c.read<u32>(0);
  if (const u64 name = c.read<u64>(8))
    if (!c.string(name, "event track name")) return false;
  const u64 events = c.read<u64>(24);
  // With no events the events offset goes unchecked; locateAsset() replaces it with null instead
  // of following it.
  if (n == 0) return c.finish();
  if (!c.required(events, "event track events") || !c.array(events, n, 12, 4, "event track events") ||
      !c.readOnly(events, 12 * u64(n), "event track events"))
    return false;
  // Starting below every finite value lets event 0 pass, so the message below never forms i - 1
  // for i == 0. Equal start times are accepted.
  f32 previous = -INFINITY;
  for (u32 i = 0; i < n; ++i) {
    const f32 start = c.read<f32>(events + 12 * u64(i));
    const f32 value = c.read<f32>(events + 12 * u64(i) + 4);
    // Finiteness is tested first because a NaN start compares false with everything and would slip
    // through the order test.
    if (!std::isfinite(start) || !std::isfinite(value))
      return c.fail("event %u of the track is not finite", i);
    if (start < previous) return c.fail("event %u of the track starts before event %u", i, i - 1);
    previous = start;
  }
  return c.finish();
}

// Resolves the name alone; m_events is left to the caller, as in locateAsset().
bool EventTrackDefBase::locateEventTrackBase(EventTrackDefBase* track) {
  refixOptionalPtr(track->m_name, track);
  return true;
}

bool EventTrackDefBase::locateAsset(void* asset, u64 size) {
  BlobCheck check(asset, size, "event track");
  if (!asset || size < sizeof(EventTrackDefBase)) return check.fail("%llu bytes are too few", (unsigned long long)size);
  // Validation reads the fields as offsets, so it must finish before the first of them becomes a
  // pointer. On failure no offset has been converted.
  if (!validate(check)) return false;
  auto* track = static_cast<EventTrackDefBase*>(asset);
  locateEventTrackBase(track);
  if (track->m_numEvents)
    refixPtr(track->m_events, track);
  else
    track->m_events = nullptr;
  return true;
}

// Either field may be null here: the track may have no name, and locateAsset() stores a null
// m_events for an empty track.
bool EventTrackDefBase::dislocate(EventTrackDefBase* track) {
  unfixOptionalPtr(track->m_events, track);
  unfixOptionalPtr(track->m_name, track);
  return true;
}

// --- collection ---

// Windows, with p the position, r the range and [cs, ce] the clip:
// - r == 0: events starting exactly at p.
// - forward: p < start <= min(p + r, ce); when p + r passes ce and hasRange is set, the
//   remainder wraps to cs <= start <= min(p, p + r - ce + cs). Without hasRange the range stops at
//   ce. Inclusive start also takes start == p.
// - backward: the mirror image: max(p - r, cs) <= start < p, wrapping to
//   max(p, ce - (cs - (p - r))) <= start <= ce, in decreasing order of start.
// Events after the clip end are never taken: they are not part of the clip.
u32 EventTrack::collectEventsAt(const EventTrackDefBase* track, f32 p, bool hasRange, f32 r, bool backwards,
                                const EventDef** out, u32 max, f32 cs, f32 ce, bool inclusiveStart) {
  if (!track || !out || max == 0) return 0;
  const u32 n = track->m_numEvents;
  const EventDef* e = track->m_events;
  u32 written = 0;
  // Matches beyond max are dropped silently. The result counts pointers written, so a result equal
  // to max can mean that more events matched.
  auto take = [&](const EventDef& ev) {
    if (written < max) out[written++] = &ev;
  };
  // A zero range ignores the clip, the direction and inclusiveStart, and matches on exact float
  // equality.
  if (r == 0.0f) {
    for (u32 i = 0; i < n; ++i)
      if (e[i].m_startTime == p) take(e[i]);
    return written;
  }
  if (!backwards) {
    // With p = 0.8, r = 0.4 and clip [0, 1], end is 1.2 and upper is 1, so this loop takes (0.8,
    // 1]. The remainder is 0.2, and the wrapped loop adds [0, 0.2] after it, which keeps the
    // output in playing order.
    const f32 end = p + r;
    const f32 upper = end < ce ? end : ce;
    for (u32 i = 0; i < n; ++i) {
      const f32 s = e[i].m_startTime;
      if ((p < s || (inclusiveStart && s == p)) && s <= upper) take(e[i]);
    }
    if (end > ce && hasRange) {
      const f32 rest = end - ce + cs;
      // Capping at p stops a range longer than the clip from taking an event twice: p = 0.5 and r
      // = 3 give a remainder of 2.5, but the wrap ends at 0.5, where the first loop began.
      const f32 wrapUpper = p < rest ? p : rest;
      for (u32 i = 0; i < n; ++i) {
        const f32 s = e[i].m_startTime;
        // An inclusive start was already taken by the first loop. Without inclusiveStart, an event
        // exactly at p is taken here once the range comes full circle.
        if (s >= cs && s <= wrapUpper && !(inclusiveStart && s == p)) take(e[i]);
      }
    }
    return written;
  }
  // With p = 0.1, r = 0.3 and clip [0, 1], begin is -0.2: the first loop takes [0, 0.1) and the
  // wrapped one [0.8, 1].
  const f32 begin = p - r;
  const f32 lower = begin > cs ? begin : cs;
  // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0 and an
  // empty track skips the loop.
  for (u32 i = n; i-- > 0;) {
    const f32 s = e[i].m_startTime;
    if ((s < p || (inclusiveStart && s == p)) && s >= lower && s <= ce) take(e[i]);
  }
  if (begin < cs && hasRange) {
    const f32 rest = ce - (cs - begin);
    const f32 wrapLower = p > rest ? p : rest;
    for (u32 i = n; i-- > 0;) {
      const f32 s = e[i].m_startTime;
      if (s >= wrapLower && s <= ce && !(inclusiveStart && s == p)) take(e[i]);
    }
  }
  return written;
}

// Interpolates linearly between the events on either side of p. For events of value 2 at 0.25 and
// 4 at 0.75, p = 0.5 gives 3. The user data comes from the first event at or after p, or from the
// last event when p is past them all.
f32 EventTrack::sampleCurve(const EventTrackDefBase* track, f32 p, u32& eventUserData) {
  const u32 n = track ? track->m_numEvents : 0;
  if (n == 0) {
    eventUserData = 0xFFFFFFFF;
    return 0.0f;
  }
  const EventDef* e = track->m_events;
  u32 i = 0;
  while (i < n && e[i].m_startTime < p) ++i;
  // These defaults act as end points of value 0 at positions 0 and 1. With the events above, p =
  // 0.125 gives 1 on the way up to the first event, and p = 0.875 gives 2 on the way down from the
  // last.
  f32 p0 = 0.0f, v0 = 0.0f, p1 = 1.0f, v1 = 0.0f;
  if (i < n) {
    p1 = e[i].m_startTime;
    v1 = e[i].m_durationOrValue;
    eventUserData = e[i].m_userData;
  } else {
    eventUserData = e[n - 1].m_userData;
  }
  if (i > 0) {
    p0 = e[i - 1].m_startTime;
    v0 = e[i - 1].m_durationOrValue;
  }
  // Two real neighbours always satisfy p0 < p <= p1, so this catches the default end points, such
  // as a first event at 0 or a last event at 1, where the division would be by zero.
  if (!(p1 > p0)) return v1;
  return v0 + (v1 - v0) * ((p - p0) / (p1 - p0));
}

// --- type 23 ---

namespace {
// The order must match the order of the counts and list members, since one index l selects the
// type, the count and the list.
constexpr u32 kListAssetTypes[3] = {kEventTrackDiscrete, kEventTrackCurve, kEventTrackDuration};

// Views the three list pointers as an array, which requires them to be adjacent members in the
// order discrete, curve, duration. countsOf() needs the same of the counts.
EventTrackDefBase*** listsOf(AttribDataSourceEventTracks* a) {
  return reinterpret_cast<EventTrackDefBase***>(&a->m_discreteTracks);
}
const u32* countsOf(const AttribDataSourceEventTracks* a) { return &a->m_numDiscreteTracks; }
}  // namespace

// The list offset is resolved first, because its elements are then read through it. Each element
// holds an object ID in a pointer-sized slot and is overwritten with the registered track's
// address.
void AttribDataSourceEventTracks::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataSourceEventTracks*>(attr);
  a->m_allocator = nullptr;
  const Manager& m = Manager::getInstance();
  for (u32 l = 0; l < 3; ++l) {
    EventTrackDefBase**& list = listsOf(a)[l];
    if (!countsOf(a)[l]) {
      list = nullptr;
      continue;
    }
    refixPtr(list, a);
    for (u32 i = 0; i < countsOf(a)[l]; ++i)
      list[i] = static_cast<EventTrackDefBase*>(m.getObjectPtrFromObjectID(ptrToOffset(list[i])));
  }
}

void AttribDataSourceEventTracks::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataSourceEventTracks*>(attr);
  const Manager& m = Manager::getInstance();
  for (u32 l = 0; l < 3; ++l) {
    EventTrackDefBase**& list = listsOf(a)[l];
    if (!list) continue;
    // IDs go back in while the list is still addressable; only then does the list pointer become
    // an offset again.
    for (u32 i = 0; i < countsOf(a)[l]; ++i)
      list[i] = reinterpret_cast<EventTrackDefBase*>(uintptr_t(m.getObjectIDFromObjectPtr(list[i])));
    unfixPtr(list, a);
  }
}

// Points the lists at the block at location, packed back to back as validate() demands; no
// elements are copied here. Counts 2, 0 and 1 give kListsOffset, null and kListsOffset + 16.
void AttribDataSourceEventTracks::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataSourceEventTracks*>(attr);
  u8* at = static_cast<u8*>(location) + kListsOffset;
  for (u32 l = 0; l < 3; ++l) {
    listsOf(a)[l] = countsOf(a)[l] ? reinterpret_cast<EventTrackDefBase**>(at) : nullptr;
    at += 8 * u64(countsOf(a)[l]);
  }
}

bool AttribDataSourceEventTracks::validate(BlobCheck& c, u64 offset, u64 available) {
  if (!c.range(offset, available, "source event tracks") || available < kListsOffset)
    return c.fail("source event tracks attribute of %llu bytes", (unsigned long long)available);
  const Manager& m = Manager::getInstance();
  u64 at = kListsOffset;
  for (u32 l = 0; l < 3; ++l) {
    const u32 n = c.read<u32>(offset + 16 + 4 * l);
    const u64 list = c.read<u64>(offset + 32 + 8 * l);
    if (n == 0) {
      if (list) return c.fail("source event track list %u is empty but has an offset", l);
      continue;
    }
    // Each list must begin exactly where the previous one ended. Since at never exceeds available,
    // the subtraction cannot wrap, and dividing by 8 avoids overflow in 8 * n.
    if (list != at || n > (available - at) / 8)
      return c.fail("source event track list %u of %u tracks at %llu does not fit %llu bytes", l, n,
                    (unsigned long long)list, (unsigned long long)available);
    for (u32 i = 0; i < n; ++i) {
      const u64 id = c.read<u64>(offset + at + 8 * u64(i));
      if (!m.getObjectPtrFromObjectID(id) || m.getObjectAssetType(id) != kListAssetTypes[l])
        return c.fail("source event tracks name track %llu, which is not a registered track of asset type %u",
                      (unsigned long long)id, kListAssetTypes[l]);
    }
    at += 8 * u64(n);
  }
  return true;
}

// Writes three counts, then a runtime ID and user data pair per track. Counts 1, 0 and 2 need 12 +
// 8 * 3 = 36 bytes. A null out only asks for the size, so a caller can allocate before the second
// call.
u32 AttribDataSourceEventTracks::serialise(void*, void*, const AttribData* attr, void* out) {
  const auto* a = static_cast<const AttribDataSourceEventTracks*>(attr);
  const u32* counts = countsOf(a);
  const u32 size = 12 + 8 * (counts[0] + counts[1] + counts[2]);
  if (!out) return size;
  u8* o = static_cast<u8*>(out);
  // Shifting the bytes out makes the result big-endian whatever the host's byte order.
  auto put = [&o](u32 v) {
    const u8 be[4] = {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
    std::memcpy(o, be, 4);
    o += 4;
  };
  for (u32 l = 0; l < 3; ++l) put(counts[l]);
  EventTrackDefBase* const* lists[3] = {a->m_discreteTracks, a->m_curveTracks, a->m_durationTracks};
  for (u32 l = 0; l < 3; ++l)
    for (u32 i = 0; i < counts[l]; ++i) {
      // A missing track still fills its pair, so the bytes written agree with the size returned.
      const EventTrackDefBase* t = lists[l] ? lists[l][i] : nullptr;
      put(t ? t->m_runtimeID : 0xFFFFFFFF);
      put(t ? t->m_userData : 0xFFFFFFFF);
    }
  return size;
}

// --- the event-track table of a definition ---

bool EventTrackTable::validate(BlobCheck& c, u64 offset) {
  if (!c.aligned(offset, 8, "event-track table") || !c.claim(offset, sizeof(EventTrackTable), "event-track table"))
    return false;
  const u32 n = c.read<u32>(offset);
  const u64 rel = c.read<u64>(offset + 8);
  if (n == 0) return rel == 0 || c.fail("empty event-track table has an entry offset");
  u64 entries = 0;
  // The entry offset counts from the table, not from the blob; at() yields the blob position used
  // by the reads below. Entries are 16 bytes, with the ID at 0 and the asset type at 8.
  if (!c.required(rel, "event-track table entries") || !c.at(offset, rel, entries, "event-track table entries") ||
      !c.array(entries, n, 16, 8, "event-track table entries") ||
      !c.claim(entries, 16 * u64(n), "event-track table entries"))
    return false;
  const Manager& m = Manager::getInstance();
  for (u32 i = 0; i < n; ++i) {
    const u64 id = c.read<u64>(entries + 16 * u64(i));
    const u32 type = c.read<u32>(entries + 16 * u64(i) + 8);
    // The registry test alone would accept an object of another kind whose entry states its true
    // type, so the type is limited to event tracks first.
    if (type < kEventTrackDiscrete || type > kEventTrackDuration)
      return c.fail("event-track table entry %u has asset type %u", i, type);
    if (!m.getObjectPtrFromObjectID(id) || m.getObjectAssetType(id) != type)
      return c.fail("event-track table names track %llu, which is not a registered track of asset type %u",
                    (unsigned long long)id, type);
  }
  return true;
}

// An empty table has a zero entry offset, as validate() requires, and is left as it is. Otherwise
// the entries pointer must be resolved before the IDs behind it can be replaced.
void EventTrackTable::locate(EventTrackTable* table) {
  if (!table->m_numTracks) return;
  refixPtr(table->m_entries, table);
  const Manager& m = Manager::getInstance();
  for (u32 i = 0; i < table->m_numTracks; ++i) {
    EventTrackTableEntry& e = table->m_entries[i];
    e.m_track = static_cast<EventTrackDefBase*>(m.getObjectPtrFromObjectID(ptrToOffset(e.m_track)));
  }
}

void EventTrackTable::dislocate(EventTrackTable* table) {
  if (!table->m_numTracks) return;
  const Manager& m = Manager::getInstance();
  for (u32 i = 0; i < table->m_numTracks; ++i) {
    EventTrackTableEntry& e = table->m_entries[i];
    e.m_track = reinterpret_cast<EventTrackDefBase*>(uintptr_t(m.getObjectIDFromObjectPtr(e.m_track)));
  }
  // This comes last because the loop above still reads the entries through the pointer.
  unfixPtr(table->m_entries, table);
}

}  // namespace KR
