// Seeds of the prediction-model set target: asset-kit sets of ND-mesh models in one and two
// records, with empty entries, null pointers and key blocks.
#include <vector>

#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/network/nd_mesh_builder.h"
#include "tools/assetkit/network/prediction_set_builder.h"

namespace {
namespace ak = assetkit::network;

std::vector<u8> mesh(u32 dims) {
  ak::NDMeshDesc m;
  for (u32 k = 0; k < dims; ++k) m.axes.push_back({3, 0, 1});
  m.numComponents = dims;
  m.sample = [](const std::vector<f32>& c) { return c; };
  return ak::NDMeshModel(m);
}
}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  std::vector<std::vector<u8>> out;
  out.push_back(ak::PredictionModelSet({}));
  ak::PredictionSetDesc one;
  one.models = {mesh(1)};
  one.records = {{{{}, {0}}}};
  out.push_back(ak::PredictionModelSet(one));
  ak::PredictionSetDesc two;
  two.models = {mesh(1), mesh(2)};
  two.records = {{{{1, 2, 3}, {0, -1}}}, {{{}, {}}, {{7}, {1}}}};
  out.push_back(ak::PredictionModelSet(two));
  return out;
}
