#pragma once
// The mirrored mapping (ATTRIB_TYPE_ANIM_MIRRORED_MAPPING, 66) the network node holds per anim
// set, its id look-ups and the mirroring of sampled events.
//
// Layout (offsets from the attribute's start; the list fields hold offsets when stored and
// pointers once located):
//   16 u32 leading word (read by the mirror tasks)   20 u32 count A   24 list A (48-byte records)
//   32 u32 event-pair count   40 event pairs (two u32 ids each)
//   48 u32 track-pair count   56 track pairs (two u32 ids each)
//   64 u32 count B            72 list B (16-byte records)   80 list C (one u32 per entry of B)
// In memory list A starts at 96 (the first 16-byte boundary 88 bytes past the start), then B
// (16-aligned), C, the track pairs and the event pairs (4-aligned). Locating checks every list
// against the attribute.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;
struct AttribDataSampledEventsBuffer;

struct MirroredIdPair {
  u32 m_first;
  u32 m_second;
};

struct AttribDataAnimMirroredMapping : AttribData {
  u32 m_leadingWord;
  u32 m_numA;
  void* m_listA;
  u32 m_numEventPairs;
  u32 m_pad0;
  MirroredIdPair* m_eventPairs;
  u32 m_numTrackPairs;
  u32 m_pad1;
  MirroredIdPair* m_trackPairs;
  u32 m_numB;
  u32 m_pad2;
  void* m_listB;
  u32* m_listC;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);

  // The other id of the pair that holds `id` (first or second), or `id` when none does.
  u32 findMirroredEventId(u32 id) const;
  u32 findMirroredTrackId(u32 id) const;
};
static_assert(sizeof(AttribDataAnimMirroredMapping) == 88);

// Copies the source's sampled events into the destination with each event's track user data
// (word 1) sent through the track pairs and its event user data (word 2) through the event
// pairs; the other words, the weight included, are copied. Up to the destination's capacity;
// returns how many did not fit.
u32 mirrorSampledEventsBuffer(const AttribDataSampledEventsBuffer* source, AttribDataSampledEventsBuffer* dest,
                              const AttribDataAnimMirroredMapping* mapping);

}  // namespace KR
