// Per-frame event arithmetic of the animation runtime: sync event track conversions and blends,
// and duration event track set blends and sampling, as a node runs them once per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kinet/krDurationEvents.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;

KR::SyncEventTrack evenTrack(u32 n) {
  KR::SyncEventTrack t;
  t.initUnitLength();
  for (u32 i = 0; i < n; ++i) t.getEvent(i) = {f32(i) / f32(n), 1.0f / f32(n), i};
  t.setNumEvents(n);
  t.setStartEventIndex(n / 2);
  return t;
}

// Arguments: events per track. One item = one fraction -> event position -> fraction round trip.
void SyncTrackConversions(benchmark::State& state) {
  const KR::SyncEventTrack t = evenTrack(u32(state.range(0)));
  f32 f = 0.0f;
  for (auto _ : state) {
    const f32 pos = t.fractionToEventSpacePos(f);
    f = t.eventPosToFraction(pos) + 0.013f;
    if (f > 1.0f) f -= 1.0f;
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SyncTrackConversions)->ArgName("events")->Arg(2)->Arg(16);

// Arguments: events of the larger track. One item = one blend of two tracks.
void SyncTrackBlend(benchmark::State& state) {
  const KR::SyncEventTrack a = evenTrack(2), b = evenTrack(u32(state.range(0)));
  KR::SyncEventTrack out = a;
  f32 w = 0.0f;
  for (auto _ : state) {
    KR::SyncEventTrack::blend(out, a, b, w, 1);
    w = w > 0.9f ? 0.0f : w + 0.1f;
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SyncTrackBlend)->ArgName("events")->Arg(4)->Arg(16);

std::vector<ak::DurationTrackDesc> tracks(u32 numTracks, u32 eventsPerTrack, u32 sync) {
  std::vector<ak::DurationTrackDesc> out;
  for (u32 t = 0; t < numTracks; ++t) {
    ak::DurationTrackDesc d;
    d.runtimeID = t;
    d.numSyncEvents = sync;
    for (u32 e = 0; e < eventsPerTrack; ++e)
      d.events.push_back({e, f32(sync) * f32(e) / f32(eventsPerTrack), 0.5f, 1.0f});
    out.push_back(d);
  }
  return out;
}

struct StoredSet {
  ak::AlignedBlob blob;
  explicit StoredSet(const std::vector<ak::DurationTrackDesc>& t) : blob(ak::DurationEventTrackSetBlock(t)) {
    KR::AttribDataDurationEventTrackSet::relocate(reinterpret_cast<KR::AttribData*>(blob.data()), blob.data());
  }
  const KR::DurationEventTrackSet& set() {
    return reinterpret_cast<KR::AttribDataDurationEventTrackSet*>(blob.data())->m_set;
  }
};

// Arguments: tracks per set, events per track; matching mode 1 (A on 4 sync events, B on 2, so B
// is scaled). One item = one two-set blend into a reused output block.
void DurationSetBlend(benchmark::State& state) {
  const u32 numTracks = u32(state.range(0)), numEvents = u32(state.range(1));
  StoredSet a(tracks(numTracks, numEvents, 4)), b(tracks(numTracks, numEvents, 2));
  u32 outTracks = 0, outEvents = 0;
  KR::DurationEventTrackSet::getBlendMemoryCount(a.set(), b.set(), 4, outTracks, outEvents);
  const KR::AttribMemoryRequirements req = KR::DurationEventTrackSet::getMemoryRequirements(outTracks, outEvents);
  std::vector<u8> memory(req.size + 16);
  const KR::SyncEventTrack sync = evenTrack(4);
  for (auto _ : state) {
    KR::MemoryResource r{reinterpret_cast<uintptr_t>(memory.data()), memory.size()};
    KR::DurationEventTrackSet* out = KR::DurationEventTrackSet::init(r, outTracks, outEvents);
    benchmark::DoNotOptimize(out->blend(a.set(), b.set(), sync, 0.4f, 0.5f, 1, false, 1, true, 1.0f, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DurationSetBlend)->ArgNames({"tracks", "events"})->Args({1, 4})->Args({4, 8});

// Arguments: tracks, events per track. One item = one set sampled into curve entries.
void DurationSetSample(benchmark::State& state) {
  StoredSet s(tracks(u32(state.range(0)), u32(state.range(1)), 4));
  const KR::SyncEventTrack sync = evenTrack(4);
  std::vector<u8> memory(64 * 1024);
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(memory.data()), memory.size()};
  KR::SampledCurveEventsBuffer* out = KR::SampledCurveEventsBuffer::init(r, 1024);
  f32 p = 0.0f;
  for (auto _ : state) {
    out->m_numSampledEvents = 0;
    const f32 next = p + 0.02f > 1.0f ? p + 0.02f - 1.0f : p + 0.02f;
    benchmark::DoNotOptimize(s.set().sample(*out, sync, p, next, true));
    p = next;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DurationSetSample)->ArgNames({"tracks", "events"})->Args({1, 4})->Args({4, 8});

}  // namespace

BENCHMARK_MAIN();
