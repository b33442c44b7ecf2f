// Skin meshes: binding, renderer links and their root records, and the cloth pairing maps.
#include <memory>

#include <gtest/gtest.h>

#include "character/skin_mesh.h"
#include "core/math/bone_math.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "tests/corvane/character/character_test_util.h"

using namespace corvane;
using chartest::TestSkeleton;
namespace ak = assetkit::character;

namespace {

struct TestMesh {
  explicit TestMesh(std::vector<u32> boneIds) : ids(std::move(boneIds)), bind(16 * ids.size(), 0.0f) {
    EXPECT_TRUE(BoneTextureManager::Get().CreateTexture(static_cast<u32>(ids.size()), texture));
    mesh->Init(ids.empty() ? 0 : ids[0], bind.data(), texture, 0, static_cast<u32>(ids.size()), 0, ids.data());
  }
  ~TestMesh() { BoneTextureManager::Get().ReleaseTexture(texture); }
  std::vector<u32> ids;
  std::vector<f32> bind;
  BoneTexture texture;
  std::unique_ptr<SkinMesh> mesh = std::make_unique<SkinMesh>();
};

u32 Id(const char* n) { return static_cast<u32>(chartest::Intern(n)); }

}  // namespace

TEST(SkinMesh, BindingMapsBonesByNameAndLeavesWithTheSkeleton) {
  auto s = std::make_unique<TestSkeleton>(ak::TreeRig(4));
  TestMesh m({Id("rig_2"), Id("absent"), Id("rig_3")});
  EXPECT_EQ(m.mesh->rootBoneSlot, 0);
  m.mesh->BindToSkeleton(s->skeleton.get());
  m.mesh->BindToSkeleton(s->skeleton.get());
  EXPECT_EQ((*s)->skinMeshes.size(), 1u);
  EXPECT_EQ(m.mesh->boneIndices, (TrackedVector<u32>({2, 0, 3}, TrackedAllocator<u32>())));
  // Another skeleton takes it over.
  TestSkeleton other(ak::TreeRig(4));
  m.mesh->BindToSkeleton(other.skeleton.get());
  EXPECT_TRUE((*s)->skinMeshes.empty());
  EXPECT_EQ(m.mesh->skeleton, other.skeleton.get());
  // A released skeleton leaves its meshes unbound.
  m.mesh->BindToSkeleton(s->skeleton.get());
  s.reset();
  EXPECT_EQ(m.mesh->skeleton, nullptr);
  m.mesh.reset();  // and the mesh can still go
}

TEST(SkinMesh, RendererRootRecordsAndUnlinkOnDestroy) {
  InstallRendererDestroyHook();
  TestSkeleton s(ak::TreeRig(3));
  TestMesh m({Id("rig_1")});
  auto renderer = std::make_unique<AvatarRenderer>();
  m.mesh->LinkRenderer(renderer.get());
  m.mesh->rootOffset = 2.0f;
  s->localTransforms[0] = {{1, 2, 3, 0}, Quat::Identity()};
  s->localScales[0] = {2, 2, 2, 1};
  m.mesh->BindToSkeleton(s.skeleton.get());  // binding syncs the renderers' root at once
  // The root transform and scale go to this frame's block: the position, rotation and scale
  // rows; the root record to its last two rows, the root matrix to its matrix rows.
  const f32* record = &renderer->Previous().boundsCentre.x;
  EXPECT_EQ(renderer->Previous().position.y, 2.0f);
  EXPECT_EQ(renderer->Previous().scale.x, 2.0f);
  EXPECT_EQ(renderer->block.position.y, 0.0f);  // the renderer's own rows stay
  s->engineTransforms[0] = {{0.5f, 0.25f, 0.125f, 0}, Quat::Identity()};
  m.mesh->SyncRendererRoot(*s.skeleton);
  EXPECT_EQ(record[0], 0.5f);
  EXPECT_EQ(record[4], 2.0f);  // the root offset below selector 11
  EXPECT_EQ(renderer->Previous().matrix[0].x, 1.0f);
  s->rootOffsetSelector = 11;
  m.mesh->isCloth = 1;
  m.mesh->SyncRendererRoot(*s.skeleton);
  EXPECT_EQ(record[0], -0.5f);  // negated for a cloth mesh
  EXPECT_EQ(record[4], 0.0f);
  renderer.reset();
  EXPECT_EQ(m.mesh->renderer, nullptr);
}

TEST(SkinMesh, ClothPairingMaps) {
  TestMesh a({Id("rig_1")}), b({Id("rig_1")});
  auto* asset1 = reinterpret_cast<ClothAsset*>(0x1000);
  auto* asset2 = reinterpret_cast<ClothAsset*>(0x2000);
  auto* actor = reinterpret_cast<ClothActor*>(0x3000);
  a.mesh->SetClothAsset(asset1);
  a.mesh->SetClothAsset(asset2);  // the first asset stays
  b.mesh->SetClothAsset(asset1);
  EXPECT_EQ(FindSkinMeshClothAsset(a.mesh.get()), asset1);
  EraseClothAssetFromSkinMeshes(asset1);
  EXPECT_EQ(FindSkinMeshClothAsset(a.mesh.get()), nullptr);
  EXPECT_EQ(FindSkinMeshClothAsset(b.mesh.get()), nullptr);
  RegisterSkinMeshClothActor(a.mesh.get(), actor);
  EXPECT_EQ(FindSkinMeshClothActor(a.mesh.get()), actor);
  UnregisterClothActorMesh(actor);
  EXPECT_EQ(FindSkinMeshClothActor(a.mesh.get()), nullptr);
  RegisterSkinMeshClothActor(b.mesh.get(), actor);
  b.mesh->SetClothAsset(asset2);
  b.mesh.reset();  // the mesh's destruction erases both entries
  RegisterSkinMeshClothActor(a.mesh.get(), actor);
  EXPECT_EQ(FindSkinMeshClothActor(a.mesh.get()), actor);
  // The actor now names a's pair: its destruction leaves a without an actor.
  UnregisterClothActorMesh(actor);
  EXPECT_EQ(FindSkinMeshClothActor(a.mesh.get()), nullptr);
}

TEST(BoneTextures, FirstFitAcrossTilesAndEntries) {
  BoneTextureManager& m = BoneTextureManager::Get();
  BoneTexture a, b, c, d;
  ASSERT_TRUE(m.CreateTexture(100, a));
  ASSERT_TRUE(m.CreateTexture(28, b));   // fills tile 0
  ASSERT_TRUE(m.CreateTexture(1, c));    // tile 1
  EXPECT_EQ(a.tile, 0u);
  EXPECT_EQ(b.FirstColumn(), 100u);
  EXPECT_EQ(c.tile, 1u);
  EXPECT_EQ(m.ReleaseTexture(b), -1);
  ASSERT_TRUE(m.CreateTexture(20, d));  // the gap after a
  EXPECT_EQ(d.tile, 0u);
  EXPECT_EQ(d.FirstColumn(), 100u);
  EXPECT_FALSE(m.CreateTexture(0, b));
  EXPECT_FALSE(m.CreateTexture(129, b));
  EXPECT_EQ(m.MatrixOffset(1, 3, 2, 1), ((4u * 1 + 1) * 128 + 3 + 2) * 4);
  EXPECT_EQ(m.ReleaseTexture(a), -1);
  EXPECT_EQ(m.ReleaseTexture(c), -1);
  EXPECT_EQ(m.ReleaseTexture(d), static_cast<i32>(d.entry));  // the entry is free again
  // The default content is identity rows.
  const f32* cpu = m.GetCpuBuffer(d.entry);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu[m.MatrixOffset(0, 0, 5, 1) + 1], 1.0f);
  EXPECT_EQ(cpu[m.MatrixOffset(0, 0, 5, 1)], 0.0f);
  EXPECT_EQ(cpu[m.MatrixOffset(0, 0, 5, 3) + 3], 0.0f);
}

TEST(SkinMesh, ClothCompositesFromTheMeshsOwnBoneMatrices) {
  TestSkeleton s(ak::TreeRig(5));
  s->Update(0.0f);
  // A cloth mesh rooted at rig_2 over rig_2, rig_3 (below it) and rig_4 (beside it), bind
  // matrices the identity.
  std::vector<u32> ids = {Id("rig_2"), Id("rig_3"), Id("rig_4")};
  std::vector<f32> bind;
  for (int i = 0; i < 3; ++i) bind.insert(bind.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  BoneTexture texture;
  ASSERT_TRUE(BoneTextureManager::Get().CreateTexture(3, texture));
  SkinMesh mesh;
  mesh.Init(ids[0], bind.data(), texture, 0, 3, 1, ids.data());
  mesh.BindToSkeleton(s.skeleton.get());
  ASSERT_EQ(mesh.ownMatrices.size(), s->capacity);
  mesh.UpdateClothCompositeMatrices(*s.skeleton);
  BoneTextureManager& m = BoneTextureManager::Get();
  const f32* cpu = m.GetCpuBuffer(texture.entry);
  auto texel = [&](u32 i, u32 r) { return cpu + m.MatrixOffset(texture.tile, texture.FirstColumn(), i, r); };
  // The root bone is the identity in its own space.
  for (u32 r = 0; r < 3; ++r)
    for (u32 j = 0; j < 4; ++j) EXPECT_NEAR(texel(0, r)[j], r == j ? 1.0f : 0.0f, 1e-5f);
  // rig_3 hangs under the root: its local transform, mirrored in x, is the translation.
  const BoneTransform& local3 = s->localTransforms[3];
  EXPECT_NEAR(texel(1, 0)[3], -local3.position.x, 1e-4f);
  EXPECT_NEAR(texel(1, 1)[3], local3.position.y, 1e-4f);
  // rig_4 is outside the root's subtree: its model position relative to the root.
  const BoneTransform& root = s->modelTransforms[2];
  const Vector4 rel = QuatRotateVector({-root.rotation.x, -root.rotation.y, -root.rotation.z, root.rotation.w},
                                       {s->modelTransforms[4].position.x - root.position.x,
                                        s->modelTransforms[4].position.y - root.position.y,
                                        s->modelTransforms[4].position.z - root.position.z, 0});
  EXPECT_NEAR(texel(2, 0)[3], -rel.x, 1e-3f);
  EXPECT_NEAR(texel(2, 2)[3], rel.z, 1e-3f);
  // The root matrix is the root bone's matrix in mirrored row-vector form.
  EXPECT_NEAR(mesh.rootMatrix[12], -root.position.x, 1e-4f);
  EXPECT_NEAR(mesh.rootMatrix[13], root.position.y, 1e-4f);
  // Without updates from the skeleton the mesh shows its bind matrices.
  mesh.bindMatrices[16 * 1 + 12] = 7.0f;
  mesh.updateFromSkeleton = 0;
  mesh.UpdateClothCompositeMatrices(*s.skeleton);
  EXPECT_EQ(texel(1, 0)[3], 7.0f);
  EXPECT_EQ(texel(0, 0)[0], 1.0f);
  BoneTextureManager::Get().ReleaseTexture(texture);
}
