// Seeds of the three configuration readers, chosen at build time by SECONDARY_SEEDS: the
// kit's blobs whole, one with a count that claims more than is there, and one cut short.
#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/cloth/config_blobs.h"

namespace akc = assetkit::cloth;

namespace {

std::vector<std::vector<u8>> Variants(const std::vector<u8>& blob) {
  std::vector<std::vector<u8>> out{blob};
  std::vector<u8> claims = blob;
  if (claims.size() >= 4) claims[0] = 0xFF;
  out.push_back(claims);
  out.emplace_back(blob.begin(), blob.begin() + static_cast<long>(blob.size() / 2));
  return out;
}

}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  std::vector<std::vector<u8>> out;
  auto add = [&](const std::vector<u8>& blob) {
    for (auto& v : Variants(blob)) out.push_back(std::move(v));
  };
#if SECONDARY_SEEDS == 0
  akc::GarmentDesc g;
  g.columns = 3, g.rows = 3, g.graphicSubdivision = 1, g.islands = 2;
  akc::ClothAssetDesc d = akc::ClothAssetFromGarment(akc::MakeGarment(g));
  d.bones.push_back({"spine 1", 0, {}});
  d.rigidBodies.resize(1);
  add(akc::ClothAssetBlob(d));
  add(akc::ClothAssetBlob(akc::ClothAssetDesc{}));
#elif SECONDARY_SEEDS == 1
  akc::RigidBodyDataDesc r;
  r.bones = {{"pelvis", -1, {}}, {"left thigh", 0, {}}};
  r.rigidBodies.resize(2);
  r.rigidBodies[1].flag = 1;
  add(akc::RigidBodyDataBlob(r));
  add(akc::RigidBodyDataBlob(akc::RigidBodyDataDesc{}));
#else
  add(akc::BoneSetDataBlob(akc::BoneChain("tail", 6)));
  akc::BoneSetDataDesc plain = akc::BoneChain("arm", 3);
  plain.isDynamic = 2;
  add(akc::BoneSetDataBlob(plain));
#endif
  return out;
}
