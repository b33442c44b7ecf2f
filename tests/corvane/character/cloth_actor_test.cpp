// Cloth actors on skin meshes: creation from the mesh's cloth asset, the particles' result on
// the render vertices, the upload into the renderer, the frame's cloth job and the skeleton's
// colliders from a cloth asset.
#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "character/skin_mesh.h"
#include "core/scheduler/update_scheduler.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "render/dyn_vbo.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/character/cloth_test_util.h"

using namespace corvane;
using chartest::TestSkeleton;
namespace ak = assetkit::character;
namespace akc = assetkit::cloth;

using clothtest::ClothMesh;

namespace {

constexpr f32 kExact = 0.0f;
// Normals are scaled by the reciprocal square-root estimate (relative error below 1.5 x 2^-12).
constexpr f32 kEstimate = 4e-4f;

void ExpectVec(const Vector4& v, f32 x, f32 y, f32 z, f32 tolerance) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

}  // namespace

TEST(ClothActor, AMeshWithoutAClothAssetIsRefusedBeforeAnythingIsBuilt) {
  ClothMesh m;
  EraseSkinMeshClothAsset(m.mesh.get());
  EXPECT_FALSE(m.Create());
  EXPECT_TRUE(m.actor->outputPositions.empty());
  EXPECT_EQ(m.actor->renderBuffer.index, -1);
  EXPECT_EQ(FindSkinMeshClothActor(m.mesh.get()), nullptr);
  EXPECT_EQ(m.mesh->ownBoneMatrices, 1);  // a cloth mesh keeps its own matrices from Init
  EXPECT_TRUE(m.renderer->Records().empty());
  EXPECT_FALSE(m.mesh->CreateClothActor(nullptr, nullptr, nullptr, nullptr));
}

TEST(ClothActor, CreationSizesTheArraysFillsTheBufferAndUploadsOnce) {
  ClothMesh m;
  ASSERT_TRUE(m.Create());
  ClothActor& a = *m.actor;
  EXPECT_EQ(FindSkinMeshClothActor(m.mesh.get()), &a);
  EXPECT_EQ(FindClothActorSkinMesh(&a), m.mesh.get());
  // Per-bone arrays: the larger of the mesh's 2 skin bones and the garment's bones.
  EXPECT_EQ(a.skinningMatrices.size(), 2u);
  EXPECT_EQ(a.boneMatrices.size(), 2u);
  ASSERT_EQ(a.outputPositions.size(), 4u);
  ASSERT_EQ(a.particlePositions.size(), 3u);
  ExpectVec(a.outputPositions[3], 1, 1, 0, kExact);
  EXPECT_EQ(a.outputPositions[3].w, 0.0f);
  EXPECT_EQ(a.outputTangents[3].w, -1.0f);
  EXPECT_EQ(a.particlePositions[2].w, 2.0f);  // the particle's inverse mass
  EXPECT_EQ(a.particlePositions[1].x, 1.0f);
  EXPECT_EQ(m.mesh->rootBoneSlot, 0);
  // The caller's memory took the asset's settings, margin and the shown-pieces mask.
  u32 firstSetting;
  std::memcpy(&firstSetting, &m.settings[0], sizeof firstSetting);
  EXPECT_EQ(firstSetting, 100u);
  EXPECT_EQ(m.margin[0], 0.5f);
  EXPECT_EQ(m.margin[1], 2.0f);
  EXPECT_EQ(m.control[kClothControlShownGroups], 0xFFFFFFFFu);
  // The render vertex buffer: 4 vertices, every copy equal to the graphic mesh's vertices.
  DynVboManager& buffers = DynVboManager::Get();
  DynVbo* vbo = buffers.GetBuffer(a.renderBuffer);
  ASSERT_NE(vbo, nullptr);
  EXPECT_EQ(vbo->vertexCount, 4u);
  for (i32 c = 0; c < 3; ++c) {
    const f32* v = vbo->Copy(c) + 22 * 3;
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[7], 1.0f);   // v
    EXPECT_EQ(v[8], 1.0f);   // named by a mapping record
    EXPECT_EQ(v[10], 1.0f);  // bone index 1 as a float
    EXPECT_EQ(v[21], -1.0f);
    EXPECT_EQ(vbo->Copy(c)[8], 0.0f);
  }
  // The renderer recorded the mesh (4 vertices, 6 indices as 16 bits) and one vertex buffer.
  ASSERT_EQ(m.renderer->Records().size(), 2u);
  EXPECT_EQ(m.renderer->Records()[0].type, kRendererRecordClothMesh);
  const auto* mesh = static_cast<const ClothMeshRecord*>(m.renderer->Records()[0].payload);
  EXPECT_EQ(mesh->vertexCount, 4);
  EXPECT_EQ(mesh->indexCount, 6);
  EXPECT_EQ(mesh->indices[5], 3);
  EXPECT_EQ(m.renderer->Records()[1].type, kRendererRecordVertexBuffer);
  EXPECT_EQ(m.renderer->VertexWriteCount(), 4u);
  // A second actor on another mesh leaves the first one's buffer alone; releasing one frees it.
  const DynVboHandle first = a.renderBuffer;
  m.actor.reset();
  EXPECT_FALSE(buffers.IsValid(first));
  EXPECT_EQ(FindSkinMeshClothActor(m.mesh.get()), nullptr);
}

TEST(ClothActor, ResultsGoToTheVerticesTheRecordsName) {
  struct Case {
    const char* name;
    u32 assetKind;
    u32 triangle;
    u32 physics0;
    u8 writeEnable;
    bool written;
  };
  const Case cases[] = {
      {"by the record's particles", 0, 0, 0, 1, true},
      {"by the physics triangle", 2, 0, 7, 1, true},  // the record's own particle 7 is not read
      {"record particle out of range", 0, 0, 7, 1, false},
      {"triangle out of range", 2, 1, 0, 1, false},
      {"write-enable byte 0", 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clothtest::GarmentDesc g = ClothMesh::Default();
    g.assetKind = c.assetKind;
    g.mapping[0].triangle = c.triangle;
    g.mapping[0].physics[0] = c.physics0;
    // One unit along the normal, times s1 x s2 = 2 x 0.25, for the vertex and its reference.
    g.mapping[0].d = g.mapping[0].e = 1.0f;
    g.assetScale = 2.0f;
    g.skinningOffset = 0.25f;
    ClothMesh m(g);
    ASSERT_TRUE(m.Create());
    m.actor->skinFlagB = c.writeEnable;
    // The simulated particles moved up by 3.
    for (Vector4& p : m.actor->particlePositions) p.y += 3.0f;
    SkinMesh::WriteClothResult(*m.actor, *m.asset);
    const Vector4 p = m.actor->outputPositions[3];
    if (c.written) {
      ExpectVec(p, 1, 3, 0.5f, 1e-6f);
      ExpectVec(m.actor->outputNormals[3], 1, 0, 0, 1e-6f);
    } else {
      ExpectVec(p, 1, 1, 0, kExact);
    }
    // Vertices no record names keep their values.
    ExpectVec(m.actor->outputPositions[2], 0, 1, 0, kExact);
  }
}

TEST(ClothActor, DirectCopiesNeedOneEntryPerVertexAndFlipNormalsOnBit30) {
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "one entry per vertex" : "one entry short");
    clothtest::GarmentDesc g;
    g.directCopies = {akc::DirectCopy(0, 0), akc::DirectCopy(2, 4), akc::DirectCopy(9, 0)};
    if (complete) g.directCopies.push_back(akc::DirectCopy(1, 8));  // kind 8 is not valid
    ClothMesh m(g);
    ASSERT_TRUE(m.Create());
    for (Vector4& p : m.actor->particlePositions) p.z = 5.0f;
    SkinMesh::WriteClothResult(*m.actor, *m.asset);
    if (complete) {
      ExpectVec(m.actor->outputPositions[1], 0, 1, 5, kExact);   // vertex 1 from particle 2
      ExpectVec(m.actor->outputNormals[1], 0, 0, -1, kExact);    // kind 4 sets bit 30
      ExpectVec(m.actor->outputPositions[0], 0, 0, 5, kExact);
    } else {
      ExpectVec(m.actor->outputPositions[1], 1, 0, 0, kExact);
    }
    ExpectVec(m.actor->outputPositions[2], 0, 1, 0, kExact);  // particle 9 does not exist
    ExpectVec(m.actor->outputPositions[3], 1, 1, 0, kExact);  // invalid kind
  }
}

TEST(ClothActor, UploadWritesTheRendererVerticesAndThePhysicsDebugVertices) {
  ClothMesh m;
  ASSERT_TRUE(m.Create());
  ClothActor& a = *m.actor;
  m.renderer->BeginFrame();
  f32* buffer = m.renderer->GetVertexWriteBuffer(4);
  ASSERT_NE(buffer, nullptr);
  buffer[22 * 2 + 9] = 42.0f;  // the tenth float is not the upload's
  a.outputPositions[2] = {7, 8, 9, 1};
  a.outputTangents[2] = {0, 1, 0, -1};
  // The physics debug view: one vertex per physics triangle corner; pieces hidden by the mask.
  a.physicsBuffer = DynVboManager::Get().Create(3);
  SkinMesh::UploadClothVertexBuffer(a, *m.asset);
  const f32* v = m.Vertex(2);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v, buffer + 22 * 2);  // the frame's one buffer
  EXPECT_EQ(v[0], 7.0f);
  EXPECT_EQ(v[2], 9.0f);
  EXPECT_EQ(v[5], 1.0f);  // the normal
  EXPECT_EQ(v[6], 0.0f);
  EXPECT_EQ(v[7], 1.0f);
  EXPECT_EQ(v[8], 1.0f);  // it shares a triangle with vertex 3, which follows a particle
  EXPECT_EQ(v[9], 42.0f);
  EXPECT_EQ(v[10], 1.0f);
  EXPECT_EQ(v[14], 1.0f);
  EXPECT_EQ(v[19], 1.0f);
  EXPECT_EQ(v[21], -1.0f);
  EXPECT_EQ(m.Vertex(3)[8], 1.0f);
  EXPECT_EQ(m.Vertex(0)[8], 0.0f);
  size_t vertexRecords = 0;
  for (const RendererRecord& r : m.renderer->Records()) vertexRecords += r.type == kRendererRecordVertexBuffer;
  EXPECT_EQ(vertexRecords, 1u);
  DynVbo* debug = DynVboManager::Get().GetBuffer(a.physicsBuffer);
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->GetWritePointer(1, 0)[0], 1.0f);  // corner 1 is particle 1
  EXPECT_EQ(debug->GetWritePointer(1, 0)[5], 1.0f);
  // Piece 0 hidden: position and normal at zero.
  m.control[kClothControlShownGroups] = 0x2;
  SkinMesh::UploadClothVertexBuffer(a, *m.asset);
  EXPECT_EQ(debug->GetWritePointer(1, 0)[0], 0.0f);
  EXPECT_EQ(debug->GetWritePointer(1, 0)[5], 0.0f);
  // Without a renderer nothing reaches a renderer, and nothing fails.
  m.renderer.reset();
  EXPECT_EQ(m.mesh->renderer, nullptr);
  SkinMesh::UploadClothVertexBuffer(a, *m.asset);
}

TEST(ClothActor, TheFrameJobSkinsWritesTheResultAndUploads) {
  TestSkeleton s(ak::TreeRig(4));
  ClothMesh m;
  ASSERT_TRUE(m.Create());
  m.mesh->BindToSkeleton(s.skeleton.get());
  const i32 bone2 = s->FindBoneByNameId(chartest::Intern("rig_2"));
  ASSERT_GT(bone2, 0);
  s->localTransforms[bone2] = {{0.5f, 2.0f, 0.0f, 0.0f}, Quat::Identity()};
  m.renderer->BeginFrame();
  GetUpdateScheduler().UpdateSkeletonNow(s.skeleton.get(), 0.016f);
  ClothActor& a = *m.actor;
  // Vertex 2 follows skin bone 1, which sits at (0.5, 2, 0) below the root bone: its position
  // mirrored across x = 0 is added. Vertex 0 follows the root bone and stays.
  ExpectVec(a.outputPositions[2], -0.5f, 3.0f, 0.0f, 1e-5f);
  ExpectVec(a.outputNormals[2], 0, 0, 1, kEstimate);
  ExpectVec(a.outputPositions[0], 0, 0, 0, 1e-5f);
  // Vertex 3 took particle 1's place, with the normal towards the reference point.
  ExpectVec(a.outputPositions[3], 1, 0, 0, 1e-5f);
  ExpectVec(a.outputNormals[3], 1, 0, 0, 1e-6f);
  EXPECT_EQ(a.particlePositions[1].w, 1.0f);  // skinning keeps the particles' fourth lane
  // Tangents of the skinned positions; the fourth lane the vertex's handedness.
  EXPECT_EQ(a.outputTangents[3].w, -1.0f);
  EXPECT_EQ(a.outputTangents[0].w, 1.0f);
  // The renderer's buffer holds the frame's result.
  const f32* v = m.Vertex(2);
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(v[0], -0.5f, 1e-5f);
  EXPECT_NEAR(v[1], 3.0f, 1e-5f);
  // The composites went to the actor's matrices too.
  EXPECT_NEAR(a.skinningMatrices[1].m[3][1], 2.0f, 1e-5f);
  EXPECT_EQ(a.skinningMatrices[1], a.boneMatrices[1]);
}

TEST(ClothActor, WithoutSimulationOnlySkinningAndUploadRun) {
  struct Case {
    const char* name;
    u32 updateMode;
    u32 suspend;
  };
  const Case cases[] = {{"update mode without 32", kUpdateModeAll & ~kUpdateModeSimulateCloth, 0},
                        {"suspended by the control block", kUpdateModeAll, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSkeleton s(ak::TreeRig(4));
    ClothMesh m;
    ASSERT_TRUE(m.Create());
    m.mesh->BindToSkeleton(s.skeleton.get());
    s->updateMode = c.updateMode;
    m.control[kClothControlSuspend] = c.suspend;
    m.actor->particlePositions[1] = {9, 9, 9, 1};
    GetUpdateScheduler().UpdateSkeletonNow(s.skeleton.get(), 0.016f);
    // The skinned pose, not the particles', and the particles were not skinned.
    EXPECT_NE(m.actor->outputPositions[3].x, 9.0f);
    EXPECT_NE(m.actor->outputPositions[3].x, 1.0f);  // bone 1 moved it off its bind place
    EXPECT_EQ(m.actor->particlePositions[1].x, 9.0f);
  }
}

TEST(ClothActor, RootMatrixRowsAreNormalised) {
  ClothActor a;
  Matrix44 m = Matrix44::Identity();
  m.m[0][0] = 2.0f;
  m.m[1][1] = 0.0f;  // a zero row stays zero
  m.m[3][0] = 5.0f;
  a.SetRootMatrix(m);
  EXPECT_EQ(a.rootMatrix[0], 1.0f);
  EXPECT_EQ(a.rootMatrix[5], 0.0f);
  EXPECT_EQ(a.rootMatrix[12], 5.0f);
}

TEST(ClothActor, SkeletonCollidersFromAClothAsset) {
  TestSkeleton s(ak::TreeRig(4));
  clothtest::GarmentDesc g;
  g.boneNames = {"rig 1", "absent", "rig_2"};
  akc::RigidBodyDesc body;
  body.slot = 0, body.radius = 1.0f, body.length = 2.0f;
  akc::RigidBodyDesc flagged = body;
  flagged.flag = 1;
  akc::RigidBodyDesc unknown = body;
  unknown.slot = 1;
  akc::RigidBodyDesc outside = body;
  outside.slot = 7;
  akc::RigidBodyDesc second = body;
  second.slot = 2, second.flag = -1;
  g.rigidBodies = {body, flagged, unknown, outside, second};
  g.assetScale = 2.0f;
  auto asset = clothtest::MakeAsset(g);
  s->UpdateRigidBodyFromClothAsset(*asset);
  const CapsuleColliderSet& c = s->colliders;
  ASSERT_EQ(c.Count(), 2u);
  EXPECT_EQ(static_cast<i32>(c.colliderBones[0]), s->FindBoneByNameId(chartest::Intern("rig_1")));
  EXPECT_EQ(static_cast<i32>(c.colliderBones[1]), s->FindBoneByNameId(chartest::Intern("rig_2")));
  ASSERT_EQ(c.spheres.size(), 4u);
  EXPECT_FLOAT_EQ(c.spheres[0].w, (0.5f * 0.5f + 1.0f) * 2.0f);
  EXPECT_EQ(c.spherePairs.size(), 4u);
  EXPECT_EQ(c.spherePairs[2], 2u);
  // A rebuild starts from empty lists.
  s->UpdateRigidBodyFromClothAsset(*asset);
  EXPECT_EQ(c.Count(), 2u);
  EXPECT_EQ(c.spheres.size(), 4u);
  EXPECT_EQ(c.lengths.size(), 2u);
}
