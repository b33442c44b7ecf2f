// Seeds of the scatter-blend target: asset-kit scatter 1D definitions at each level, ND-mesh
// models of one to three dimensions and scatter 2D definitions at each level with and without a
// BSP, each after its selector byte and two points.
#include <cstring>
#include <vector>

#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/network/nd_mesh_builder.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"
#include "tools/assetkit/network/scatter_blend_builder.h"

namespace {
namespace ak = assetkit::network;

std::vector<u8> seed(u8 selector, f32 a, f32 b, const std::vector<u8>& record) {
  std::vector<u8> s(9);
  s[0] = selector;
  std::memcpy(s.data() + 1, &a, 4);
  std::memcpy(s.data() + 5, &b, 4);
  s.insert(s.end(), record.begin(), record.end());
  return s;
}
}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  std::vector<std::vector<u8>> out;
  for (u16 level = 0; level <= 2; ++level) {
    ak::ScatterBlend1DDesc d;
    d.samples = {{-1, 2}, {0, 0}, {2, 1}, {5, 3}};
    d.subdivisionLevel = level;
    out.push_back(seed(0, 0.5f, 7.0f, ak::ScatterBlend1D(d).bytes));
  }
  out.push_back(seed(0, 0, 0, ak::ScatterBlend1DOffline(2, {0.25f, 0.75f}, 2, {3, 1}).bytes));
  for (u32 dims = 1; dims <= 3; ++dims) {
    ak::NDMeshDesc m;
    for (u32 k = 0; k < dims; ++k) m.axes.push_back({3, 0, 1});
    m.numComponents = dims;
    m.sample = [](const std::vector<f32>& c) {
      std::vector<f32> v(c);
      for (f32& x : v) x = x + 0.1f * x * x;
      return v;
    };
    if (dims == 2) m.query = ak::NDMeshQueryDesc{{0}, {1}, {0}, true, {0}, {1}, {0}};
    out.push_back(seed(1, 0.5f, 1.5f, ak::NDMeshModel(m)));
  }
  for (u16 level = 0; level <= 2; ++level)
    for (bool bsp : {false, true}) {
      ak::ScatterBlend2DDesc d = ak::ScatterBlend2DGrid({0, 1, 2, 3}, {0, 0.5f, 2});
      d.subdivisionLevel = level;
      d.bsp = bsp;
      d.maxTrianglesPerCell = 2;
      d.projectionMode = i32(level + (bsp ? 1 : 0));
      d.projectionVector = {1, 0.5f};
      out.push_back(seed(2, 0.5f, 4.0f, ak::ScatterBlend2D(d).bytes));
    }
  out.push_back(seed(2, 0, 0, ak::ScatterBlend2DOffline(2, {0.5f, 0.5f}, 3, {1, 2, 3}).bytes));
  return out;
}
