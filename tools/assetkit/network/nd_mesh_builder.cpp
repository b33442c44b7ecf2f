/*
 * Samples a function over a regular grid and packs the result into one block of model, common,
 * mesh and optional query records. Each offset counts from the record that holds it, not from the
 * block's start, so a record and its arrays must move together.
 */
#include "tools/assetkit/network/nd_mesh_builder.h"

#include <cstring>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {

// Stores an array at 4-byte alignment; an empty one still takes 4 bytes.
template <typename T>
u64 array(Writer& w, const std::vector<T>& v) {
  const u64 at = w.alloc(v.size() * sizeof(T) + (v.empty() ? 4 : 0), 4);
  if (!v.empty()) std::memcpy(w.b.data() + at, v.data(), v.size() * sizeof(T));
  return at;
}

}  // namespace

std::vector<u8> NDMeshModel(const NDMeshDesc& desc) {
  Writer w;
  const u32 d = u32(desc.axes.size());
  const u64 model = w.alloc(32, 8);
  const u64 common = w.alloc(16, 8);
  const u64 mesh = w.alloc(80, 8);
  w.put<u32>(model, 0);
  w.put<u64>(model + 8, common - model);
  w.put<u64>(model + 16, mesh - model);
  w.put<u32>(common, d);
  w.put<u32>(common + 4, desc.numComponents);

  std::vector<u32> counts, strides;
  std::vector<f32> start, step;
  u32 points = 1;
  for (const NDMeshAxis& a : desc.axes) {
    counts.push_back(a.count);
    // The stride is taken before the multiplication, so the first axis varies fastest. Counts 3
    // and 2 give strides 1 and 3 and six points; point 4 is step 4 % 3 = 1 on the first axis and
    // (4 / 3) % 2 = 1 on the second.
    strides.push_back(points);
    start.push_back(a.start);
    step.push_back(a.step);
    points *= a.count;
  }
  std::vector<f32> samples;
  std::vector<f32> lo(desc.numComponents, 0), hi(desc.numComponents, 0);
  for (u32 p = 0; p < points; ++p) {
    std::vector<f32> controls(d);
    for (u32 k = 0; k < d; ++k) controls[k] = start[k] + f32((p / strides[k]) % counts[k]) * step[k];
    std::vector<f32> v = desc.sample ? desc.sample(controls) : std::vector<f32>(desc.numComponents, 0.0f);
    // Padding or cutting to numComponents keeps component i of point p at samples[p *
    // numComponents + i].
    v.resize(desc.numComponents, 0.0f);
    for (u32 i = 0; i < desc.numComponents; ++i) {
      // The first point seeds both bounds; starting from the zeros would give a wrong minimum for
      // outputs that are all positive.
      if (p == 0 || v[i] < lo[i]) lo[i] = v[i];
      if (p == 0 || v[i] > hi[i]) hi[i] = v[i];
    }
    samples.insert(samples.end(), v.begin(), v.end());
  }
  std::vector<u32> inverse = desc.inverseComponents;
  if (inverse.empty())
    for (u32 k = 0; k < d; ++k) inverse.push_back(k);

  w.put<u32>(mesh, d);
  w.put<u32>(mesh + 4, desc.numComponents);
  w.put<u32>(mesh + 8, points);
  // Braced initialisers run left to right, so the arrays are stored in the order listed.
  const u64 arrays[8] = {array(w, counts), array(w, start), array(w, step), array(w, samples),
                         array(w, lo),     array(w, hi),    array(w, strides), array(w, inverse)};
  for (u32 i = 0; i < 8; ++i) w.put<u64>(mesh + 16 + 8 * i, arrays[i] - mesh);

  if (desc.query) {
    const NDMeshQueryDesc& q = *desc.query;
    const u64 query = w.alloc(80, 8);
    w.put<u64>(model + 24, query - model);
    w.put<u32>(query, u32(q.componentIndex.size()));
    w.put<u32>(query + 12, q.hasRanges ? 1 : 0);
    w.put<u64>(query + 32, array(w, q.componentIndex) - query);
    w.put<u64>(query + 40, array(w, q.weight) - query);
    w.put<u64>(query + 72, array(w, q.defaultValue) - query);
    if (q.hasRanges) {
      w.put<u64>(query + 48, array(w, q.rangeMin) - query);
      w.put<u64>(query + 56, array(w, q.rangeMax) - query);
      w.put<u64>(query + 64, array(w, q.clampMode) - query);
    }
  }
  w.alloc(0, 8);
  return w.b;
}

}  // namespace assetkit::network
