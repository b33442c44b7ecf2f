/*
 * Validates, relocates and queries an attribute whose lists lie behind it in the same block of
 * memory, then uses its ID pairs to mirror sampled events. In the stored form each list pointer
 * holds an offset from the attribute's start; validate reads that form, locate turns the offsets
 * into pointers and dislocate turns them back. The find functions and mirrorSampledEventsBuffer
 * follow the pointers, so they need a located mapping.
 */
#include "kinet/nodes/krMirroredMapping.h"

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krSampledEvents.h"

namespace KR {

namespace {

// One row of the layout table that validate walks. The offsets are bytes from the attribute's
// start and must match the struct's memory layout, or the wrong words are checked.
struct ListField {
  u32 countAt;  // 0: the count of list B
  u32 offsetAt;
  u32 elementSize;
  u32 alignment;
  const char* what;
};
// Every list, with the field that counts it.
constexpr ListField kLists[] = {{20, 24, 48, 16, "list A"},      {32, 40, 8, 4, "event pairs"},
                                {48, 56, 8, 4, "track pairs"},   {64, 72, 16, 16, "list B"},
                                {64, 80, 4, 4, "list C"}};

template <typename T>
void shift(T*& p, const void* base, bool add) {
  // Works on integers because, before locating, p holds an offset and not an address: offset 96 in
  // a block at 0x1000 becomes 0x1060, and subtracting the same base restores 96.
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  p = reinterpret_cast<T*>(add ? reinterpret_cast<uintptr_t>(p) + b : reinterpret_cast<uintptr_t>(p) - b);
}

void shiftAll(AttribDataAnimMirroredMapping* m, bool add) {
  // A list without entries is left untouched, so its pointer field keeps the stored value and must
  // not be followed. Lists B and C share one count and move together.
  if (m->m_numA) shift(m->m_listA, m, add);
  if (m->m_numEventPairs) shift(m->m_eventPairs, m, add);
  if (m->m_numTrackPairs) shift(m->m_trackPairs, m, add);
  if (m->m_numB) {
    shift(m->m_listB, m, add);
    shift(m->m_listC, m, add);
  }
}

u32 findPair(const MirroredIdPair* pairs, u32 n, u32 id) {
  for (u32 i = 0; i < n; ++i) {
    // Pairs work in both directions and the first match wins: with the pair (3, 7), 3 gives 7 and
    // 7 gives 3. An ID in no pair is returned unchanged.
    if (pairs[i].m_first == id) return pairs[i].m_second;
    if (pairs[i].m_second == id) return pairs[i].m_first;
  }
  return id;
}

}  // namespace

void AttribDataAnimMirroredMapping::locate(AttribData* a) {
  AttribDataPlain::locate(a);
  shiftAll(static_cast<AttribDataAnimMirroredMapping*>(a), true);
}
void AttribDataAnimMirroredMapping::dislocate(AttribData* a) {
  shiftAll(static_cast<AttribDataAnimMirroredMapping*>(a), false);
}

bool AttribDataAnimMirroredMapping::validate(BlobCheck& c, u64 attr, u64 available) {
  if (!c.range(attr, available, "mirrored mapping") || available < sizeof(AttribDataAnimMirroredMapping))
    return c.fail("mirrored mapping of %llu bytes", (unsigned long long)available);
  for (const ListField& l : kLists) {
    const u64 n = c.read<u32>(attr + l.countAt);
    if (!n) continue;
    const u64 rel = c.read<u64>(attr + l.offsetAt);
    // The order matters: rel > available is ruled out first, so available - rel cannot wrap. The
    // product is taken in 64 bits, so a large count cannot overflow it. Four entries of list A
    // need 192 bytes after rel.
    if (rel < sizeof(AttribDataAnimMirroredMapping) || rel > available || n * l.elementSize > available - rel)
      return c.fail("mirrored mapping's %s (%llu entries) leaves the attribute", l.what, (unsigned long long)n);
    if (!c.aligned(attr + rel, l.alignment, l.what)) return false;
  }
  return true;
}

u32 AttribDataAnimMirroredMapping::findMirroredEventId(u32 id) const { return findPair(m_eventPairs, m_numEventPairs, id); }
u32 AttribDataAnimMirroredMapping::findMirroredTrackId(u32 id) const { return findPair(m_trackPairs, m_numTrackPairs, id); }

u32 mirrorSampledEventsBuffer(const AttribDataSampledEventsBuffer* source, AttribDataSampledEventsBuffer* dest,
                              const AttribDataAnimMirroredMapping* mapping) {
  if (!source || !dest || !mapping) return 0;
  u32 dropped = 0;
  const TriggeredDiscreteEventsBuffer* sd = source->m_discreteBuffer;
  TriggeredDiscreteEventsBuffer* dd = dest->m_discreteBuffer;
  if (sd && sd->m_numTriggeredEvents) {
    const u32 room = dd ? dd->m_capacity : 0;
    // A missing destination counts as room 0, so the loop never touches dd and every event is
    // dropped. With 10 events and room for 6, the first 6 are written and 4 are added to the
    // result.
    const u32 n = sd->m_numTriggeredEvents < room ? sd->m_numTriggeredEvents : room;
    for (u32 i = 0; i < n; ++i) {
      TriggeredDiscreteEvent e = sd->m_triggeredEvents[i];
      e.m_sourceTrackUserData = mapping->findMirroredTrackId(e.m_sourceTrackUserData);
      e.m_sourceEventUserData = mapping->findMirroredEventId(e.m_sourceEventUserData);
      dd->m_triggeredEvents[i] = e;
    }
    if (dd) dd->m_numTriggeredEvents = n;
    dropped += sd->m_numTriggeredEvents - n;
  }
  const SampledCurveEventsBuffer* sc = source->m_curveBuffer;
  SampledCurveEventsBuffer* dc = dest->m_curveBuffer;
  if (sc && sc->m_numSampledEvents) {
    const u32 room = dc ? dc->m_capacity : 0;
    const u32 n = sc->m_numSampledEvents < room ? sc->m_numSampledEvents : room;
    for (u32 i = 0; i < n; ++i) {
      SampledCurveEvent e = sc->m_sampledEvents[i];
      e.m_sourceTrackUserData = mapping->findMirroredTrackId(e.m_sourceTrackUserData);
      e.m_sourceEventUserData = mapping->findMirroredEventId(e.m_sourceEventUserData);
      dc->m_sampledEvents[i] = e;
    }
    if (dc) dc->m_numSampledEvents = n;
    dropped += sc->m_numSampledEvents - n;
  }
  return dropped;
}

}  // namespace KR
