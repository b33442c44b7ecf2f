#pragma once
// Writers of the event formats of the kinet runtime from readable descriptions: event-track
// assets (types 3, 4, 5), the source-event-tracks attribute (type 23), stored sync event tracks
// built from an event list, and duration event track sets as their relocatable attribute block.
// Layouts are computed here independently of the runtime.
#include <string>
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

struct EventDesc {
  f32 start = 0;
  f32 durationOrValue = 0;  // duration (discrete and duration tracks) or value (curve tracks)
  u32 userData = 0;
};

struct EventTrackDesc {
  std::string name;  // empty: no name
  u32 userData = 0;
  u32 runtimeID = 0;
  std::vector<EventDesc> events;
};
// Event-track asset: 32-byte header, events, name.
std::vector<u8> EventTrackAsset(const EventTrackDesc& track);

// Type 23: object IDs of registered event-track assets per list.
AttribDesc SourceEventTracks(const std::vector<u32>& discrete, const std::vector<u32>& curve,
                             const std::vector<u32>& duration, u16 refCount = kPermanent);

// Stored type 17 from an event list: each event's start fraction and user data; durations run to
// the next start, the last to the first event's start one cycle later (or to 1 when the first
// starts at 0). `numEventsOverride` writes another count (for hostile tracks).
struct SyncTrackDesc {
  u32 startEventIndex = 0;
  std::vector<EventDesc> events;  // starts in [0, 1), increasing
  f32 duration = 1.0f;
  i64 numEventsOverride = -1;
};
AttribDesc StoredSyncEventTrack(const SyncTrackDesc& track, u16 refCount = kPermanent);

// A duration event track set as the attribute block of type 19 (header, set, tracks, pool,
// events), laid out for `trackCapacity` tracks and `eventCapacity` events (0: exactly what the
// description holds). The block's pointers are written for address 0: relocate it to where it
// lies before use.
struct DurationEventDesc {
  u32 userData = 0;
  f32 start = 0;
  f32 duration = 0;
  f32 weight = 1.0f;
  f32 mid = -1.0f;  // negative: start + duration / 2 wrapped into the track length
};
struct DurationTrackDesc {
  u32 runtimeID = 0;
  u32 userData = 0;
  u32 numSyncEvents = 1;
  std::vector<DurationEventDesc> events;  // stored in list order as given
};
std::vector<u8> DurationEventTrackSetBlock(const std::vector<DurationTrackDesc>& tracks, u32 trackCapacity = 0,
                                           u32 eventCapacity = 0);

}  // namespace assetkit::network
