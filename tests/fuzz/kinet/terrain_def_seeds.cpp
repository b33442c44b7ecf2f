// Seeds of the terrain-definition target: kit-written set-ups, chains with one to three foot
// joints per leg, and prediction definitions, each after its selector byte.
#include <vector>

#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/network/terrain_builder.h"

std::vector<std::vector<u8>> FuzzSeeds() {
  namespace ak = assetkit::network;
  std::vector<std::vector<u8>> out;
  auto add = [&](u8 selector, const std::vector<u8>& record) {
    std::vector<u8> s{selector};
    s.insert(s.end(), record.begin(), record.end());
    out.push_back(s);
  };
  add(0, ak::UnevenTerrainSetup({0, 1, 0, 0}).bytes);
  for (u32 feet = 1; feet <= 3; ++feet) {
    ak::UnevenTerrainChainDesc d;
    d.hipsJoint = 1;
    std::vector<u32> f1, f2;
    for (u32 k = 0; k < feet; ++k) f1.push_back(4 + k), f2.push_back(10 + k);
    d.limbs = {{{1, 0, 0, 0}, 2, 3, f1}, {{1, 0, 0, 0}, 8, 9, f2}};
    add(1, ak::UnevenTerrainChain(d).bytes);
  }
  add(2, ak::UnevenTerrainPrediction({0.5f, 0.4f, 0.1f, {100, 101}}).bytes);
  return out;
}
