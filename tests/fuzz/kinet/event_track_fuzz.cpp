// Feeds arbitrary bytes to the event-track asset locator. A refused asset must be left untouched.
// An accepted one is read the way the runtime reads tracks (event collection both ways, curve
// sampling, a sync event track built from it, a duration set initialised from it), then
// dislocated, located again and dislocated once more, and must come back unchanged.
//
// With KINET_FUZZ_SEED_DIR set, start-up writes asset-kit tracks into that directory first, for
// use as a seed corpus.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krEventTrack.h"
#include "kinet/krRegistry.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "tools/assetkit/network/event_track_builder.h"

namespace {

namespace ak = assetkit::network;

void quiet(const char*, void*) {}

std::vector<std::vector<u8>> seeds() {
  ak::EventTrackDesc steps;
  steps.name = "footsteps";
  steps.userData = 3;
  steps.runtimeID = 1;
  steps.events = {{0.0f, 0.1f, 1}, {0.5f, 0.2f, 2}, {0.5f, 0.0f, 3}, {0.9f, 0.3f, 4}};
  ak::EventTrackDesc curve;
  curve.events = {{0.25f, 1.0f, 7}};
  return {ak::EventTrackAsset(steps), ak::EventTrackAsset(curve), ak::EventTrackAsset(ak::EventTrackDesc{})};
}

void read(const KR::EventTrackDefBase* track) {
  const KR::EventDef* out[32];
  volatile u32 sink = 0;
  for (bool backwards : {false, true})
    for (f32 p : {0.0f, 0.3f, 0.95f})
      sink = sink + KR::EventTrack::collectEventsAt(track, p, true, 0.4f, backwards, out, 32, 0.1f, 0.9f, true);
  if (track->m_numEvents) {
    u32 ud;
    sink = sink + u32(KR::EventTrack::sampleCurve(track, 0.5f, ud) != 0.0f) + ud;
  }
  KR::SyncEventTrack sync;
  sync.initFromDiscreteEventTrack(0.0f, 1.0f, 0, track, true, -1, 1.0f, true);
  if (sync.getNumEvents() < 1 || sync.getNumEvents() > 16 || sync.getStartEventIndex() >= sync.getNumEvents())
    std::abort();
  sink = sink + u32(sync.fractionToEventSpacePos(0.3f));
  // A duration set from the track, then sampled.
  std::vector<u8> memory(64 * 1024);
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(memory.data()), memory.size()};
  const u32 events = track->m_numEvents < 512 ? track->m_numEvents : 512;
  KR::DurationEventTrackSet* set = KR::DurationEventTrackSet::init(r, 1, events);
  const KR::EventTrackDefBase* tracks[1] = {track};
  set->initFromSource(tracks, 1, 0.0f, 1.0f, sync, true, false);
  KR::SampledCurveEventsBuffer* curve = KR::SampledCurveEventsBuffer::init(r, 24);
  set->sample(*curve, sync, 0.2f, 0.6f, true);
  if (curve->m_numSampledEvents > curve->m_capacity) std::abort();
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KNP::setDebugSink(quiet, nullptr);
  if (!KR::initialiseRuntime()) std::abort();
  if (const char* dir = std::getenv("KINET_FUZZ_SEED_DIR")) {
    int i = 0;
    for (const std::vector<u8>& s : seeds()) {
      const std::string path = std::string(dir) + "/event_track_seed" + std::to_string(i++);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
      }
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  const std::vector<u8> stored(data, data + size);
  ak::AlignedBlob blob(stored, 16);
  if (!KR::EventTrackDefBase::locateAsset(blob.data(), blob.size())) {
    if (blob.bytes() != stored) std::abort();  // a refused asset is left as it was
    return 0;
  }
  auto* track = reinterpret_cast<KR::EventTrackDefBase*>(blob.data());
  read(track);
  KR::EventTrackDefBase::dislocate(track);
  const std::vector<u8> canonical = blob.bytes();
  if (!KR::EventTrackDefBase::locateAsset(blob.data(), blob.size())) std::abort();
  read(track);
  KR::EventTrackDefBase::dislocate(track);
  if (blob.bytes() != canonical) std::abort();
  return 0;
}
