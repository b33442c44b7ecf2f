#include "tools/assetkit/network/event_track_builder.h"

#include <cmath>
#include <cstring>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {

constexpr u32 kNone = 0xFFFFFFFF;

}  // namespace

std::vector<u8> EventTrackAsset(const EventTrackDesc& track) {
  const u32 n = u32(track.events.size());
  const size_t events = 32;
  const size_t name = events + 12 * size_t(n);
  std::vector<u8> b(roundUp(name + (track.name.empty() ? 0 : track.name.size() + 1), 8), 0);
  put<u32>(b, 0, n);
  put<u64>(b, 8, track.name.empty() ? 0 : name);
  put<u32>(b, 16, track.userData);
  put<u32>(b, 20, track.runtimeID);
  put<u64>(b, 24, n ? events : 0);
  for (u32 i = 0; i < n; ++i) {
    put<f32>(b, events + 12 * i, track.events[i].start);
    put<f32>(b, events + 12 * i + 4, track.events[i].durationOrValue);
    put<u32>(b, events + 12 * i + 8, track.events[i].userData);
  }
  if (!track.name.empty()) std::memcpy(b.data() + name, track.name.c_str(), track.name.size() + 1);
  return b;
}

AttribDesc SourceEventTracks(const std::vector<u32>& discrete, const std::vector<u32>& curve,
                             const std::vector<u32>& duration, u16 refCount) {
  const std::vector<u32>* lists[3] = {&discrete, &curve, &duration};
  const u64 total = discrete.size() + curve.size() + duration.size();
  AttribDesc a = emptyAttrib(23, 64 + 8 * total, refCount);
  u64 at = 64;
  for (u32 l = 0; l < 3; ++l) {
    put<u32>(a.bytes, 16 + 4 * l, u32(lists[l]->size()));
    if (lists[l]->empty()) continue;
    put<u64>(a.bytes, 32 + 8 * l, at);
    for (u32 id : *lists[l]) {
      put<u64>(a.bytes, at, id);
      at += 8;
    }
  }
  return a;
}

AttribDesc StoredSyncEventTrack(const SyncTrackDesc& t, u16 refCount) {
  AttribDesc a = emptyAttrib(17, 240, refCount);
  const u32 n = u32(t.events.size());
  put<u32>(a.bytes, 16, t.startEventIndex);
  put<u32>(a.bytes, 20, t.numEventsOverride >= 0 ? u32(t.numEventsOverride) : n);
  for (u32 i = 0; i < n && i < 16; ++i) {
    const f32 start = t.events[i].start;
    const f32 end = i + 1 < n ? t.events[i + 1].start : 1.0f + t.events[0].start;
    put<f32>(a.bytes, 24 + 12 * i, start);
    put<f32>(a.bytes, 28 + 12 * i, end - start);
    put<u32>(a.bytes, 32 + 12 * i, t.events[i].userData);
  }
  put<f32>(a.bytes, 216, t.duration);
  put<f32>(a.bytes, 220, t.duration > 0.0001f ? 1.0f / t.duration : 0.0f);
  return a;
}

std::vector<u8> DurationEventTrackSetBlock(const std::vector<DurationTrackDesc>& tracks, u32 trackCapacity,
                                           u32 eventCapacity) {
  u32 numEvents = 0;
  for (const DurationTrackDesc& t : tracks) numEvents += u32(t.events.size());
  const u32 tc = trackCapacity ? trackCapacity : u32(tracks.size());
  const u32 ec = eventCapacity ? eventCapacity : numEvents;
  const u64 tracksAt = 48;
  const u64 pool = tracksAt + 32 * u64(tc);
  const u64 events = pool + 16;
  std::vector<u8> b(roundUp(events + 28 * u64(ec), 16), 0);
  put<u16>(b, 8, 0);
  put<u16>(b, 10, 19);
  put<u32>(b, 16, u32(tracks.size()));
  put<u32>(b, 20, tc);
  put<u64>(b, 24, tracksAt);
  put<u64>(b, 32, pool);
  put<u32>(b, pool, ec);
  put<u32>(b, pool + 4, numEvents);
  put<u64>(b, pool + 8, events);
  u32 next = 0;
  for (u32 i = 0; i < tc; ++i) {
    const u64 t = tracksAt + 32 * u64(i);
    put<u64>(b, t, pool);
    if (i >= tracks.size()) {
      put<u32>(b, t + 8, 0);
      for (u32 f = 12; f < 32; f += 4) put<u32>(b, t + f, kNone);
      continue;
    }
    const DurationTrackDesc& d = tracks[i];
    const u32 n = u32(d.events.size());
    put<u32>(b, t + 8, n);
    put<u32>(b, t + 12, d.runtimeID);
    put<u32>(b, t + 16, d.userData);
    put<u32>(b, t + 20, d.numSyncEvents);
    put<u32>(b, t + 24, n ? next : kNone);
    put<u32>(b, t + 28, n ? next + n - 1 : kNone);
    for (u32 e = 0; e < n; ++e) {
      const DurationEventDesc& ev = d.events[e];
      const u64 at = events + 28 * u64(next + e);
      f32 mid = ev.mid;
      if (mid < 0) mid = std::fmod(ev.start + ev.duration * 0.5f, f32(d.numSyncEvents));
      put<u32>(b, at, ev.userData);
      put<f32>(b, at + 4, ev.start);
      put<f32>(b, at + 8, mid);
      put<f32>(b, at + 12, ev.duration);
      put<f32>(b, at + 16, ev.weight);
      put<u32>(b, at + 24, e + 1 < n ? next + e + 1 : kNone);
    }
    next += n;
  }
  return b;
}

}  // namespace assetkit::network
