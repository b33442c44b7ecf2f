#include "tools/assetkit/network/transit_builder.h"

#include <algorithm>
#include <cstring>

namespace assetkit::network {

AttribDesc TransitDef(const TransitDesc& d, u16 refCount) {
  const size_t forcedBytes = 4 * d.forcedStates.size();
  const size_t size = (kTransitFixedSize + forcedBytes + 15) / 16 * 16;
  AttribDesc a;
  a.type = d.syncEvents ? 60 : 59;
  a.alignment = 16;
  a.bytes.assign(size, 0);
  auto put = [&](size_t at, auto v) { std::memcpy(a.bytes.data() + at, &v, sizeof(v)); };
  put(8, refCount);
  put(10, a.type);
  put(16, d.duration);
  put(20, d.destinationStartMode);
  put(24, d.startFraction);
  put(28, d.startEventPosition);
  put(32, d.blendMode);
  put(36, u8(d.slerpTrajectoryPosition));
  put(37, u8(d.freezeSource));
  put(38, u8(d.freezeDestination));
  put(39, u8(d.reversible));
  put(40, u8(d.deadBlendCP.present));
  put(41, u8(d.startCP.present));
  put(42, d.deadBlendCP.node);
  put(44, d.deadBlendCP.pin);
  put(46, d.startCP.node);
  put(48, d.startCP.pin);
  put(50, u8(d.passDestinationThrough));
  put(kTransitNumForcedStatesAt, u32(d.forcedStates.size()));
  if (!d.forcedStates.empty()) {
    put(kTransitForcedStatesAt, u64(kTransitFixedSize));
    for (size_t i = 0; i < d.forcedStates.size(); ++i) {
      put(kTransitFixedSize + 4 * i, d.forcedStates[i].stateMachine);
      put(kTransitFixedSize + 4 * i + 2, d.forcedStates[i].state);
    }
  }
  return a;
}

}  // namespace assetkit::network

namespace assetkit::network {

AttribDesc BlendNxMDef(const BlendNxMDesc& d, u16 refCount) {
  const size_t nx = d.weightsX.size(), ny = d.weightsY.size();
  const u16 n = u16(nx - (d.wrapsX && nx ? 1 : 0)), m = u16(ny - (d.wrapsY && ny ? 1 : 0));
  AttribDesc a;
  a.type = d.type;
  a.alignment = 16;
  a.bytes.assign((40 + 4 * (nx + ny) + 15) / 16 * 16, 0);
  auto put = [&](size_t at, auto v) { std::memcpy(a.bytes.data() + at, &v, sizeof(v)); };
  put(8, refCount);
  put(10, a.type);
  put(16, n);
  put(18, m);
  put(20, u8(d.wrapsX));
  put(21, u8(d.wrapsY));
  if (nx) put(24, u64(40));
  if (ny) put(32, u64(40 + 4 * nx));
  for (size_t i = 0; i < nx; ++i) put(40 + 4 * i, d.weightsX[i]);
  for (size_t i = 0; i < ny; ++i) put(40 + 4 * (nx + i), d.weightsY[i]);
  return a;
}

}  // namespace assetkit::network

namespace assetkit::network {

AttribDesc MirroredMapping(const MirroredMappingDesc& d, u16 refCount) {
  auto up = [](size_t v, size_t a) { return (v + a - 1) / a * a; };
  const size_t a = 96;
  const size_t b = up(a + 48 * d.listA.size(), 16);
  const size_t c = b + 16 * d.listB.size();
  const size_t tracks = up(c + 4 * d.listC.size(), 4);
  const size_t events = tracks + 8 * d.trackPairs.size();
  const size_t end = events + 8 * d.eventPairs.size();
  AttribDesc out;
  out.type = 66;
  out.alignment = 16;
  out.bytes.assign(up(end, 16), 0);
  auto put = [&](size_t at, auto v) { std::memcpy(out.bytes.data() + at, &v, sizeof(v)); };
  put(8, refCount);
  put(10, out.type);
  put(16, d.leadingWord);
  put(20, u32(d.listA.size()));
  put(32, u32(d.eventPairs.size()));
  put(48, u32(d.trackPairs.size()));
  put(64, u32(d.listB.size()));
  if (!d.listA.empty()) put(24, u64(a));
  if (!d.eventPairs.empty()) put(40, u64(events));
  if (!d.trackPairs.empty()) put(56, u64(tracks));
  if (!d.listB.empty()) {
    put(72, u64(b));
    put(80, u64(c));
  }
  for (size_t i = 0; i < d.listA.size(); ++i)
    if (!d.listA[i].empty())
      std::memcpy(out.bytes.data() + a + 48 * i, d.listA[i].data(), std::min<size_t>(48, d.listA[i].size()));
  for (size_t i = 0; i < d.listB.size(); ++i)
    if (!d.listB[i].empty())
      std::memcpy(out.bytes.data() + b + 16 * i, d.listB[i].data(), std::min<size_t>(16, d.listB[i].size()));
  for (size_t i = 0; i < d.listC.size(); ++i) put(c + 4 * i, d.listC[i]);
  for (size_t i = 0; i < d.trackPairs.size(); ++i) {
    put(tracks + 8 * i, d.trackPairs[i].first);
    put(tracks + 8 * i + 4, d.trackPairs[i].second);
  }
  for (size_t i = 0; i < d.eventPairs.size(); ++i) {
    put(events + 8 * i, d.eventPairs[i].first);
    put(events + 8 * i + 4, d.eventPairs[i].second);
  }
  return out;
}

}  // namespace assetkit::network
