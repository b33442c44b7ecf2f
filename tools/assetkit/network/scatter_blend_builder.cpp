/*
 * Lays out blend samples and noise tables as binary attributes with fields at fixed offsets.
 * Trailing arrays are placed first by arithmetic, so emptyAttrib can be given the final size
 * before anything is put. Their offsets count from the attribute's start and go into the header
 * beside the counts. No state is shared between calls.
 */
#include "tools/assetkit/network/scatter_blend_builder.h"

#include <cstring>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {

constexpr u16 kScatterBlend1DDefType = 78;
constexpr u16 kNoiseGenDefType = 56;
constexpr u64 kHeader = 56;

}  // namespace

// With 3 samples at level 2, each interval lists 5 vertices, 3 of them inner, so 6 extra values
// follow the 3 sample values. Children then start at 56, values at 64 (62 rounded up), interval
// lists at 100, and the end is 120.
AttribDesc ScatterBlend1D(const ScatterBlend1DDesc& d, u16 refCount) {
  const u16 level = d.subdivisionLevel;
  const u16 perInterval = u16((1u << level) + 1);
  const u16 numSamples = u16(d.samples.size());
  // Without the zero test, an empty sample list would wrap to 65535 intervals.
  const u16 numIntervals = numSamples ? u16(numSamples - 1) : 0;
  const u16 inner = u16(perInterval - 2);
  const u16 numExtra = u16(inner * numIntervals);
  const u64 children = kHeader;
  const u64 values = roundUp(children + 2u * numSamples, 4);
  const u64 intervals = roundUp(values + 4u * (numSamples + numExtra), 4);
  const u64 end = roundUp(intervals + 2u * perInterval * numIntervals, 4);
  AttribDesc a = emptyAttrib(kScatterBlend1DDefType, end, refCount);
  put<u16>(a, 16, level);
  put<u16>(a, 18, perInterval);
  put<u16>(a, 20, numSamples);
  put<u16>(a, 22, numIntervals);
  put<u16>(a, 24, numExtra);
  put<f32>(a, 28, d.inputScale);
  put<u64>(a, 32, children);
  put<u64>(a, 40, values);
  put<u64>(a, 48, intervals);
  for (u16 i = 0; i < numSamples; ++i) {
    put<u16>(a, children + 2u * i, d.samples[i].childIndex);
    put<f32>(a, values + 4u * i, d.samples[i].value);
  }
  // Each list runs from sample i through the inner vertices to sample i + 1, so neighbouring
  // intervals share the sample between them.
  for (u16 i = 0; i < numIntervals; ++i) {
    const u64 list = intervals + 2u * perInterval * i;
    put<u16>(a, list, i);
    put<u16>(a, list + 2u * (perInterval - 1), u16(i + 1));
    for (u16 k = 0; k < inner; ++k) {
      // Inner vertices are numbered after all samples, interval by interval: with 3 samples and 3
      // inner vertices, interval 1 starts at vertex 6.
      const u16 vertex = u16(numSamples + inner * i + k);
      const f32 lo = d.samples[i].value, hi = d.samples[i + 1].value;
      const f32 linear = lo + (hi - lo) * f32(k + 1) / f32(perInterval - 1);
      // Tested per value, so a short or absent list falls back to even spacing for just the values
      // it lacks.
      const bool given = i < d.subVertexValues.size() && k < d.subVertexValues[i].size();
      put<f32>(a, values + 4u * vertex, given ? d.subVertexValues[i][k] : linear);
      put<u16>(a, list + 2u * (k + 1), vertex);
    }
  }
  return a;
}

// Shares the type number and header size of the form above but reuses offsets 20 to 35 for counts,
// weights and IDs, with no trailing arrays.
AttribDesc ScatterBlend1DOffline(u16 numWeights, const std::vector<f32>& weights, u16 numChildren,
                                 const std::vector<u16>& children, u16 refCount) {
  AttribDesc a = emptyAttrib(kScatterBlend1DDefType, kHeader, refCount);
  put<u16>(a, 20, numWeights);
  put<u16>(a, 22, numChildren);
  for (size_t i = 0; i < weights.size() && i < 2; ++i) put<f32>(a, 24 + 4 * i, weights[i]);
  for (size_t i = 0; i < children.size() && i < 2; ++i) put<u16>(a, 32 + 2 * i, children[i]);
  return a;
}

AttribDesc NoiseGenDef(const NoiseGenDesc& d, u16 refCount) {
  // The tables lie back to back at 56, 84 and 160, ending at 284. Their sizes are fixed, so a
  // shorter input vector does not move the later tables.
  const u64 tableA = kHeader, tableB = tableA + 4 * 7, tableC = tableB + 4 * 19, end = tableC + 4 * 31;
  AttribDesc a = emptyAttrib(kNoiseGenDefType, end, refCount);
  put<u32>(a, 16, d.flags);
  put<f32>(a, 20, d.frequency);
  put<f32>(a, 24, d.timeOffset);
  put<u64>(a, 32, tableA);
  put<u64>(a, 40, tableB);
  put<u64>(a, 48, tableC);
  for (size_t i = 0; i < 7 && i < d.a.size(); ++i) put<f32>(a, tableA + 4 * i, d.a[i]);
  for (size_t i = 0; i < 19 && i < d.b.size(); ++i) put<f32>(a, tableB + 4 * i, d.b[i]);
  for (size_t i = 0; i < 31 && i < d.c.size(); ++i) put<f32>(a, tableC + 4 * i, d.c[i]);
  return a;
}

}  // namespace assetkit::network
