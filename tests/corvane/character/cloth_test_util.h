#pragma once
// A small garment for the cloth suites: a quad of four render vertices over two triangles and
// a physics triangle of three particles, with mapping records and direct copies from the asset
// kit's records.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character/bone_name_database.h"
#include "character/skin_mesh.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"
#include "tools/assetkit/cloth/cloth_writer.h"
#include "tools/assetkit/cloth/config_blobs.h"
#include "tools/assetkit/cloth/garment.h"

namespace clothtest {

namespace akc = assetkit::cloth;

struct GarmentDesc {
  // Skin bone of each render vertex (weight 1); the particles follow skin bone 0.
  std::vector<u16> vertexBones = {0, 0, 1, 1};
  std::vector<akc::MappingDesc> mapping;
  std::vector<u32> directCopies;
  u32 assetKind = 0;
  std::vector<std::string> boneNames = {"rig_1", "rig_2"};
  std::vector<akc::RigidBodyDesc> rigidBodies;
  f32 assetScale = 1.0f, skinningOffset = 1.0f, skinningDivisor = 1.0f;
};

template <typename T>
void Assign(corvane::TrackedVector<T>& out, const std::vector<T>& in) {
  out.assign(in.begin(), in.end());
}

inline void Fill(corvane::ClothAsset& asset, const GarmentDesc& g) {
  corvane::ClothAssetData& d = asset.data;
  Assign(d.graphicPositions, std::vector<f32>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0});
  Assign(d.graphicNormals, std::vector<f32>{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0});
  Assign(d.graphicUVs, std::vector<f32>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0});
  Assign(d.graphicTangents, std::vector<f32>{1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, -1});
  std::vector<f32> weights;
  std::vector<u16> bones;
  for (u16 b : g.vertexBones) {
    weights.insert(weights.end(), {1, 0, 0, 0});
    bones.insert(bones.end(), {b, 0, 0, 0});
  }
  Assign(d.graphicBoneWeights, weights);
  Assign(d.graphicBoneIndices, bones);
  Assign(d.graphicIndices, std::vector<u32>{0, 1, 2, 2, 1, 3});
  Assign(d.physicsPositions, std::vector<f32>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0});
  Assign(d.physicsNormals, std::vector<f32>{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0});
  Assign(d.physicsBoneWeights, std::vector<f32>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  Assign(d.physicsBoneIndices, std::vector<u16>(12, 0));
  Assign(d.physicsIndices, std::vector<u32>{0, 1, 2});
  d.physicsIndexCount = 3;
  d.particleCount = 3;
  d.particleConstraints.assign(3, corvane::ClothParticleConstraint{});
  Assign(d.fabric.particleInvMasses, std::vector<f32>{0.5f, 1.0f, 2.0f});
  d.assetKind = g.assetKind;
  d.fabric.assetScale = g.assetScale;
  d.skinningOffset = g.skinningOffset;
  d.skinningDivisor = g.skinningDivisor;
  Assign(d.skinningRecords, akc::MappingRecords(g.mapping));
  Assign(d.graphicToPhysics, g.directCopies);
  d.bones.clear();
  for (const std::string& n : g.boneNames) {
    d.bones.emplace_back();
    d.bones.back().name.assign(n.c_str());
  }
  Assign(d.rigidBodies, akc::RigidBodyRecords(g.rigidBodies));
  d.rootBoneId = 0;
  d.collisionMargin = 0.5f;
  d.fabricScale = 2.0f;
  for (u32 i = 0; i < corvane::kClothSimulationSettingWords; ++i) d.simulationSettings[i] = 100 + i;
  asset.BuildTables();
}

inline std::unique_ptr<corvane::ClothAsset> MakeAsset(const GarmentDesc& g) {
  auto asset = std::make_unique<corvane::ClothAsset>();
  Fill(*asset, g);
  return asset;
}

// Vertex 3 onto the physics triangle at particle 1, its reference point one unit along +x
// further: the normal points to +x.
inline akc::MappingDesc VertexOnParticle1() {
  akc::MappingDesc r;
  r.b0 = 0, r.b1 = 1, r.d = 0;
  r.c0 = -1, r.c1 = 2, r.e = 0;  // 2 P1 - P0 = (2, 0, 0)
  r.vertex = 3;
  r.triangle = 0;
  r.physics[0] = 0, r.physics[1] = 1, r.physics[2] = 2;
  return r;
}

struct GarmentOptions {
  std::vector<std::pair<u32, u32>> islands = {{12, 10}, {11, 11}};  // two pieces
  std::vector<akc::RigidBodyDesc> bodies;
  akc::ClothSettingsDesc settings;
  u32 assetKind = 0;
};

// A generated garment built into pieces (one per large island) with its kit fabrics, on one
// root bone "root".
inline std::unique_ptr<corvane::ClothAsset> GarmentAsset(const GarmentOptions& o) {
  akc::GarmentDesc g;
  g.islandSizes = o.islands;
  g.graphicSubdivision = 1;
  akc::ClothAssetDesc d = akc::ClothAssetFromGarment(akc::MakeGarment(g));
  d.rigidBodies = o.bodies;
  d.assetKind = o.assetKind;
  akc::WriteSettings(o.settings, d.simulationSettings);
  const std::vector<u8> blob = akc::ClothAssetBlob(d);
  corvane::ByteReader reader(blob.data(), blob.size());
  auto asset = std::make_unique<corvane::ClothAsset>();
  EXPECT_TRUE(asset->Create(reader, true));
  return asset;
}

inline akc::RigidBodyDesc Capsule(i32 kind = 0) {
  akc::RigidBodyDesc b;
  b.slot = 0, b.radius = 2.0f, b.length = 10.0f, b.flag = kind;
  return b;
}

inline u32 Id(const char* n) { return static_cast<u32>(corvane::GetBoneNameDataBase().GetOrAddId(n)); }

// A cloth skin mesh of the skin bones rig_1 and rig_2 with identity bind matrices, drawn by a
// renderer, paired with the garment.
struct ClothMesh {
  explicit ClothMesh(const GarmentDesc& g = Default()) : ClothMesh(MakeAsset(g), {"rig_1", "rig_2"}) {}
  // Any asset, on skin bones of the given names (the first the root bone).
  ClothMesh(std::unique_ptr<corvane::ClothAsset> a, const std::vector<std::string>& boneNames)
      : asset(std::move(a)) {
    for (const std::string& n : boneNames) ids.push_back(Id(n.c_str()));
    const u32 count = static_cast<u32>(ids.size());
    const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (u32 b = 0; b < count; ++b) bind.insert(bind.end(), identity, identity + 16);
    EXPECT_TRUE(corvane::BoneTextureManager::Get().CreateTexture(count, texture));
    mesh->Init(ids[0], bind.data(), texture, 0, count, 1, ids.data());
    corvane::InstallRendererDestroyHook();
    mesh->LinkRenderer(renderer.get());
    mesh->SetClothAsset(asset.get());
    // A caller that keeps collision on and takes the simulated result.
    const f32 on = 1.0f;
    std::memcpy(&control[corvane::kClothControlCollision], &on, sizeof on);
    std::memcpy(&control[corvane::kClothControlWriteBack], &on, sizeof on);
  }
  ~ClothMesh() {
    actor.reset();
    mesh.reset();
    corvane::BoneTextureManager::Get().ReleaseTexture(texture);
  }
  static GarmentDesc Default() {
    GarmentDesc g;
    g.mapping = {VertexOnParticle1()};
    return g;
  }
  bool Create() { return mesh->CreateClothActor(actor.get(), settings, margin, control); }
  const f32* Vertex(u32 v) const {
    const f32* b = Buffer();
    return b ? b + 22 * v : nullptr;
  }
  const f32* Buffer() const {
    for (const corvane::RendererRecord& r : renderer->Records())
      if (r.type == corvane::kRendererRecordVertexBuffer) return static_cast<const f32*>(r.payload);
    return nullptr;
  }

  std::vector<u32> ids;
  std::vector<f32> bind;
  corvane::BoneTexture texture;
  std::unique_ptr<corvane::ClothAsset> asset;
  std::unique_ptr<corvane::AvatarRenderer> renderer = std::make_unique<corvane::AvatarRenderer>();
  std::unique_ptr<corvane::SkinMesh> mesh = std::make_unique<corvane::SkinMesh>();
  std::unique_ptr<corvane::ClothActor> actor = std::make_unique<corvane::ClothActor>();
  f32 settings[36] = {};
  f32 margin[2] = {};
  u32 control[corvane::kClothControlWords] = {};
};

}  // namespace clothtest
