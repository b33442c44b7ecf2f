#pragma once
// Duration event track sets: intervals in sync-event space that nodes carry up the network and
// blend. Attribute type 19. Events of all tracks of a set live in one pool and are linked by
// 32-bit pool indices, so a set is copied or relocated as one block.
//
// Set memory (alignment 8): the 32-byte set header {u32 numTracks, u32 track capacity, track
// pointer, pool pointer, 8 reserved}, the tracks (32 bytes each), the pool header {u32 capacity,
// u32 used, event pointer} and the events (28 bytes each). The attribute holds the set at 16:
// tracks at 48, pool at 48 + 32 x track capacity; size rounded up to 16, alignment 16.
//
// Track blend matching modes (both tracks brought to one length L first; every mode appends
// through insert-by-start, blends a pair with the event blend when the blend operation is 1 and
// picks the first event when the threshold >= the weight, else the second, when it is 0; the
// unpaired events of either track are copied in unless discard-unmatched is set):
//   0  all events of both tracks, weights unchanged (no pairing);
//   1  pairs by list order;
//   2  each event of the first track pairs with the first unpaired event of the second with the
//      same user data;
//   3  ... with the first unpaired event whose interval overlaps it (around the loop when
//      looping);
//   4  ... with the unpaired event whose mid is nearest (around the loop when looping), when
//      that distance is at most the extra mode argument (in sync events);
//   5  ... with the unpaired event whose mid is nearest;
//   6  pairs by list order, but only pairs whose mids are at most the extra argument apart;
//   7  as 3, among events with the same user data;
//   8  ... with the unpaired event it overlaps the most;
//   9  as 4, among events with the same user data;
//   10 as 5, among events with the same user data;
//   11 as 8, when the overlap is at least the extra argument times the shorter duration.
// Any other mode leaves the output track empty.
// A blended pair takes the user data of the first event below weight 0.5, else of the second.
#include "kinet/krTypes.h"

namespace KR {

class SyncEventTrack;
struct EventTrackDefBase;
struct SampledCurveEventsBuffer;

constexpr u32 kInvalidEventIndex = 0xFFFFFFFF;

struct DurationEvent {
  u32 m_userData;
  f32 m_startTime;  // sync-event space, 0 up to the track length
  f32 m_mid;
  f32 m_duration;   // in sync events
  f32 m_weight;
  u32 m_scratch;    // pairing mark while a blend runs; nothing else reads it
  u32 m_next;

  // Weight of the event at `position` by its distance from the mid: true when the position lies
  // within half the duration of the mid.
  static bool getCentreWeight(const DurationEvent& e, f32 position, f32 trackLength, f32& weight, bool loop);
};
static_assert(sizeof(DurationEvent) == 28);

struct DurationEventPool {
  u32 m_capacity;
  u32 m_used;
  DurationEvent* m_events;
};
static_assert(sizeof(DurationEventPool) == 16);

struct DurationEventTrack {
  DurationEventPool* m_pool;
  u32 m_numEvents;
  u32 m_runtimeID;
  u32 m_userData;
  u32 m_numSyncEvents;
  u32 m_head;
  u32 m_tail;

  void init(DurationEventPool* pool);
  const DurationEvent& event(u32 index) const { return m_pool->m_events[index]; }
  // Links pool event `index` in before the first event that starts later (after equal starts).
  // The caller counts it.
  void insertByStart(u32 index);
  // Takes a pool event, fills it, inserts it and counts it; false when the pool is full.
  bool addEvent(const DurationEvent& e);
};
static_assert(sizeof(DurationEventTrack) == 32);

struct DurationEventTrackSet {
  u32 m_numTracks;
  u32 m_capacityTracks;
  DurationEventTrack* m_tracks;
  DurationEventPool* m_pool;
  u64 m_reserved;

  static AttribMemoryRequirements getMemoryRequirements(u32 numTracks, u32 numEvents);
  static DurationEventTrackSet* init(MemoryResource& r, u32 numTracks, u32 numEvents);
  // Copies `src` into new memory carved from `r`: same tracks, pool capacity = events used.
  static DurationEventTrackSet* copy(MemoryResource& r, const DurationEventTrackSet& src);
  // Sizes of a blend of `a` and `b` onto an output of `length` sync events.
  static void getBlendMemoryCount(const DurationEventTrackSet& a, const DurationEventTrackSet& b, u32 length,
                                  u32& numTracks, u32& numEvents);

  // Appends an empty track; null when the set has no room (the caller counts it as dropped).
  DurationEventTrack* addTrack();
  // One output track per source duration track over the clip (algorithm of the initialisation).
  // Returns the number of events that did not fit.
  u32 initFromSource(const EventTrackDefBase* const* tracks, u32 numTracks, f32 clipStart, f32 clipLength,
                     const SyncEventTrack& syncTrack, bool loop, bool backwards);
  // Blend of `a` and `b` into this (empty) set. Returns the tracks and events that did not fit.
  u32 blend(const DurationEventTrackSet& a, const DurationEventTrackSet& b, const SyncEventTrack& syncTrack, f32 weight,
            f32 threshold, u32 mode, bool discardUnmatched, u32 blendOp, bool loop, f32 modeArg, u32 eventOffset);
  // Curve entries for the step from fraction `previous` to `current` of `syncTrack`. Returns the
  // entries that did not fit.
  u32 sample(SampledCurveEventsBuffer& out, const SyncEventTrack& syncTrack, f32 previous, f32 current,
             bool loop) const;
};
static_assert(sizeof(DurationEventTrackSet) == 32);

struct AttribDataDurationEventTrackSet : AttribData {
  DurationEventTrackSet m_set;

  static constexpr u32 kDefaultTracks = 12;
  static constexpr u32 kDefaultEvents = 64;
  static AttribMemoryRequirements getMemoryRequirements(u32 numTracks, u32 numEvents);
  static AttribDataHandle initInPlace(void* memory, u32 numTracks, u32 numEvents);
  static AttribDataHandle initInResource(MemoryResource& r, u32 numTracks, u32 numEvents);
  static void getMemoryRequirementsForNetwork(AttribMemoryRequirements& out, const NetworkDef*);
  static void relocate(AttribData* a, void* location);
  // numTracks; per track runtime ID, user data, sync events, event count, then per event its
  // user data, start, mid, duration and weight; 32-bit words big-endian.
  static u32 serialise(void*, void*, const AttribData* a, void* out);
};
static_assert(sizeof(AttribDataDurationEventTrackSet) == 48);

}  // namespace KR
