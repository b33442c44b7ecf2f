#pragma once
// Writers of the scatter-blend 1D definition and the noise-generator definition from readable
// descriptions, as stored attributes (offsets relative to the attribute).
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

struct ScatterBlend1DSample {
  f32 value = 0;
  u16 childIndex = 0;
};

struct ScatterBlend1DDesc {
  // Samples in order along the line; interval i runs from sample i to sample i + 1.
  std::vector<ScatterBlend1DSample> samples;
  u16 subdivisionLevel = 0;
  // Values of the inner sub-vertices, (2^level - 1) per interval; empty: placed linearly.
  std::vector<std::vector<f32>> subVertexValues;
  f32 inputScale = 1;
};
AttribDesc ScatterBlend1D(const ScatterBlend1DDesc& desc, u16 refCount = kPermanent);

// The offline form: up to two weights and child IDs, counts as given (they may exceed the room).
AttribDesc ScatterBlend1DOffline(u16 numWeights, const std::vector<f32>& weights, u16 numChildren,
                                 const std::vector<u16>& children, u16 refCount = kPermanent);

struct NoiseGenDesc {
  u32 flags = 0;
  f32 frequency = 1;
  f32 timeOffset = 0;
  std::vector<f32> a, b, c;  // 7, 19 and 31 values
};
AttribDesc NoiseGenDef(const NoiseGenDesc& desc, u16 refCount = kPermanent);

}  // namespace assetkit::network
