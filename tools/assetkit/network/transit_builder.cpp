/*
 * Packs definitions into attribute blocks whose fields sit at fixed offsets. Each function adds up
 * the bytes its lists need, gets a block of that size from emptyAttrib and fills it with put. The
 * type handed to put sets the width of a field, hence the casts on flags and counts. List offsets
 * run from the start of the attribute and are written just for lists with entries.
 */
#include "tools/assetkit/network/transit_builder.h"

#include <algorithm>
#include <cstring>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

AttribDesc TransitDef(const TransitDesc& d, u16 refCount) {
  const size_t forcedBytes = 4 * d.forcedStates.size();
  AttribDesc a = emptyAttrib(d.syncEvents ? 60 : 59, kTransitFixedSize + forcedBytes, refCount);
  put(a, 16, d.duration);
  put(a, 20, d.destinationStartMode);
  put(a, 24, d.startFraction);
  put(a, 28, d.startEventPosition);
  put(a, 32, d.blendMode);
  put(a, 36, u8(d.slerpTrajectoryPosition));
  put(a, 37, u8(d.freezeSource));
  put(a, 38, u8(d.freezeDestination));
  put(a, 39, u8(d.reversible));
  put(a, 40, u8(d.deadBlendCP.present));
  put(a, 41, u8(d.startCP.present));
  put(a, 42, d.deadBlendCP.node);
  put(a, 44, d.deadBlendCP.pin);
  put(a, 46, d.startCP.node);
  put(a, 48, d.startCP.pin);
  put(a, 50, u8(d.passDestinationThrough));
  put(a, kTransitNumForcedStatesAt, u32(d.forcedStates.size()));
  if (!d.forcedStates.empty()) {
    put(a, kTransitForcedStatesAt, u64(kTransitFixedSize));
    // Two forced states make a 72-byte block; the second has its machine at 68 and its state at
    // 70.
    for (size_t i = 0; i < d.forcedStates.size(); ++i) {
      put(a, kTransitFixedSize + 4 * i, d.forcedStates[i].stateMachine);
      put(a, kTransitFixedSize + 4 * i + 2, d.forcedStates[i].state);
    }
  }
  return a;
}

}  // namespace assetkit::network

namespace assetkit::network {

AttribDesc BlendNxMDef(const BlendNxMDesc& d, u16 refCount) {
  const size_t nx = d.weightsX.size(), ny = d.weightsY.size();
  // The closing weight of a wrapping axis is stored but not counted: five x weights with wrapsX
  // give N = 4, fill bytes 40 to 59 and put the y weights at 60. An empty axis stays at 0 because
  // the subtraction is skipped.
  const u16 n = u16(nx - (d.wrapsX && nx ? 1 : 0)), m = u16(ny - (d.wrapsY && ny ? 1 : 0));
  AttribDesc a = emptyAttrib(d.type, 40 + 4 * (nx + ny), refCount);
  put(a, 16, n);
  put(a, 18, m);
  put(a, 20, u8(d.wrapsX));
  put(a, 21, u8(d.wrapsY));
  if (nx) put(a, 24, u64(40));
  if (ny) put(a, 32, u64(40 + 4 * nx));
  for (size_t i = 0; i < nx; ++i) put(a, 40 + 4 * i, d.weightsX[i]);
  for (size_t i = 0; i < ny; ++i) put(a, 40 + 4 * (nx + i), d.weightsY[i]);
  return a;
}

}  // namespace assetkit::network

namespace assetkit::network {

AttribDesc MirroredMapping(const MirroredMappingDesc& d, u16 refCount) {
  const size_t a = 96;
  // One entry in A, two each in B and C, one track pair and one event pair give b = 144, c = 176,
  // tracks = 184, events = 192 and end = 200.
  const size_t b = roundUp(a + 48 * d.listA.size(), 16);
  const size_t c = b + 16 * d.listB.size();
  const size_t tracks = roundUp(c + 4 * d.listC.size(), 4);
  const size_t events = tracks + 8 * d.trackPairs.size();
  const size_t end = events + 8 * d.eventPairs.size();
  AttribDesc out = emptyAttrib(66, end, refCount);
  put(out, 16, d.leadingWord);
  put(out, 20, u32(d.listA.size()));
  put(out, 32, u32(d.eventPairs.size()));
  put(out, 48, u32(d.trackPairs.size()));
  // This count serves list C too, which has none of its own, so both lists must be equally long.
  put(out, 64, u32(d.listB.size()));
  if (!d.listA.empty()) put(out, 24, u64(a));
  if (!d.eventPairs.empty()) put(out, 40, u64(events));
  if (!d.trackPairs.empty()) put(out, 56, u64(tracks));
  if (!d.listB.empty()) {
    put(out, 72, u64(b));
    put(out, 80, u64(c));
  }
  // A record longer than its slot is cut to 48 bytes; a shorter one leaves the tail as emptyAttrib
  // made it.
  for (size_t i = 0; i < d.listA.size(); ++i)
    if (!d.listA[i].empty())
      std::memcpy(out.bytes.data() + a + 48 * i, d.listA[i].data(), std::min<size_t>(48, d.listA[i].size()));
  for (size_t i = 0; i < d.listB.size(); ++i)
    if (!d.listB[i].empty())
      std::memcpy(out.bytes.data() + b + 16 * i, d.listB[i].data(), std::min<size_t>(16, d.listB[i].size()));
  for (size_t i = 0; i < d.listC.size(); ++i) put(out, c + 4 * i, d.listC[i]);
  for (size_t i = 0; i < d.trackPairs.size(); ++i) {
    put(out, tracks + 8 * i, d.trackPairs[i].first);
    put(out, tracks + 8 * i + 4, d.trackPairs[i].second);
  }
  for (size_t i = 0; i < d.eventPairs.size(); ++i) {
    put(out, events + 8 * i, d.eventPairs[i].first);
    put(out, events + 8 * i + 4, d.eventPairs[i].second);
  }
  return out;
}

}  // namespace assetkit::network
