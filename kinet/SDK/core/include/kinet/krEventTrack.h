#pragma once
// Event-track assets (asset types 3 discrete, 4 curve, 5 duration), their locator, event
// collection and curve sampling; the source-event-tracks attribute (type 23) and the event-track
// table of a network definition (the block at definition offset 224).
//
// Event-track asset (offsets from the asset start; the asset is 8-byte aligned):
//   0 u32 numEvents | 4 reserved | 8 offset of the NUL-terminated name (0: none) |
//   16 u32 track user data | 20 u32 track runtime ID | 24 offset of the events (0 when none).
// Each event is 12 bytes: f32 start (fraction of the animation), f32 duration (discrete and
// duration tracks) or value (curve tracks), u32 user data; starts are finite and non-decreasing.
//
// Type 23, ATTRIB_TYPE_SOURCE_EVENT_TRACKS (offsets from the attribute start):
//   16 u32 discrete track count | 20 u32 curve track count | 24 u32 duration track count |
//   28 reserved | 32, 40, 48 pointers to the three track lists | 56 reserved |
//   64 the three lists back to back, 8 bytes an entry; size 64 + 8 x all tracks, rounded to 16.
// Stored, a list pointer is its offset (exactly 64, 64 + 8 x discrete, 64 + 8 x (discrete +
// curve), or 0 for an empty list) and an entry is the registered object ID of an event-track
// asset of the list's asset type; locate turns IDs into the registered tracks, dislocate back.
//
// Event-track table (the block at definition offset 224, offsets relative to the block):
//   0 u32 numTracks | 4 reserved | 8 offset of numTracks 16-byte entries {u64 registered object
//   ID of an event-track asset, u32 its asset type (3, 4 or 5), u32 reserved}. Locating turns the
//   entry offset into a pointer and each ID into the registered track. It lists the event tracks
//   the definition depends on; a definition naming a track that is not registered is refused.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

struct EventDef {
  f32 m_startTime;
  f32 m_durationOrValue;
  u32 m_userData;
};
static_assert(sizeof(EventDef) == 12);

enum EventTrackAssetType : u32 {
  kEventTrackDiscrete = 3,
  kEventTrackCurve = 4,
  kEventTrackDuration = 5,
};

struct EventTrackDefBase {
  u32 m_numEvents;
  u32 m_reserved;
  const char* m_name;
  u32 m_userData;
  u32 m_runtimeID;
  EventDef* m_events;

  // Checks a stored asset of `size` bytes (header, name, events, order) before it is located.
  static bool validate(BlobCheck& check);
  // The first step of the locator: the name offset at 8 becomes a pointer.
  static bool locateEventTrackBase(EventTrackDefBase* track);
  // Asset locator of types 3, 4 and 5: validates, then fixes the name and the events in place.
  static bool locateAsset(void* asset, u64 size);
  static bool dislocate(EventTrackDefBase* track);
};
static_assert(sizeof(EventTrackDefBase) == 32);

struct EventTrack {
  // Writes up to `max` pointers to the events crossed from `position` over `range` (see the
  // source for the windows) and returns how many were written.
  static u32 collectEventsAt(const EventTrackDefBase* track, f32 position, bool hasRange, f32 range, bool backwards,
                             const EventDef** out, u32 max, f32 clipStart, f32 clipEnd, bool inclusiveStart);
  // Value of a curve track (at least one event) at position p, with the user data of the key at
  // or after p (of the last event when none).
  static f32 sampleCurve(const EventTrackDefBase* track, f32 p, u32& eventUserData);
};

struct AttribDataSourceEventTracks : AttribData {
  u32 m_numDiscreteTracks;
  u32 m_numCurveTracks;
  u32 m_numDurationTracks;
  u32 m_reserved;
  EventTrackDefBase** m_discreteTracks;
  EventTrackDefBase** m_curveTracks;
  EventTrackDefBase** m_durationTracks;
  u64 m_reserved2;

  static constexpr u32 kListsOffset = 64;
  static u64 sizeFor(u32 numDiscrete, u32 numCurve, u32 numDuration) {
    return roundUp(kListsOffset + 8 * (u64(numDiscrete) + numCurve + numDuration), 16);
  }
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  // The three counts, then per track its runtime ID and user data.
  static u32 serialise(void*, void*, const AttribData* a, void* out);
};
static_assert(sizeof(AttribDataSourceEventTracks) == 64);

struct EventTrackTableEntry {
  EventTrackDefBase* m_track;  // stored: registered object ID
  u32 m_assetType;
  u32 m_reserved;
};
struct EventTrackTable {
  u32 m_numTracks;
  u32 m_reserved;
  EventTrackTableEntry* m_entries;

  // `offset` is the table's position in the blob checked by `check`.
  static bool validate(BlobCheck& check, u64 offset);
  static void locate(EventTrackTable* table);
  static void dislocate(EventTrackTable* table);
};
static_assert(sizeof(EventTrackTable) == 16 && sizeof(EventTrackTableEntry) == 16);

}  // namespace KR
