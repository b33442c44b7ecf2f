// Dynamic vertex buffers and bone-texture copies across ends of frame, and the avatar
// renderer's frame block, vertex write buffer, recorded calls and destruction.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "character/skin_mesh.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "render/dyn_vbo.h"
#include "render/render_command_stream.h"
#include "secondary-motion/cloth_asset.h"
#include "tests/corvane/character/cloth_test_util.h"

using namespace corvane;

namespace {

f32* Vertex(DynVbo& b, i32 copy, u32 v) { return b.Copy(copy) + kDynVboFloatsPerVertex * v; }

}  // namespace

TEST(DynVbo, CreateGivesZeroedCopiesAndReusesReleasedSlots) {
  DynVboManager& m = DynVboManager::Get();
  const DynVboHandle a = m.Create(5);
  const DynVboHandle b = m.Create(2);
  ASSERT_TRUE(m.IsValid(a));
  EXPECT_EQ(b.index, a.index + 1);
  DynVbo* buffer = m.GetBuffer(a);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->vertexCount, 5u);
  for (i32 c = 0; c < 3; ++c) {
    ASSERT_EQ(buffer->copies[c].size(), 5u * 22u);
    for (f32 f : buffer->copies[c]) EXPECT_EQ(f, 0.0f);
  }
  EXPECT_EQ(buffer->Copy(3), nullptr);
  m.Release(a);
  EXPECT_FALSE(m.IsValid(a));
  EXPECT_EQ(m.GetBuffer(a), nullptr);
  m.Release(a);  // a stale handle does nothing
  m.Release(DynVboHandle{});
  m.Release(DynVboHandle{1000, 0});
  // The slot comes back only once the render thread has played the release.
  const DynVboHandle early = m.Create(1);
  EXPECT_EQ(early.index, b.index + 1);
  RenderCommandWriter::Get().EndFrame();
  RenderCommandReader::Get().PlayCommittedFrames(nullptr, nullptr);
  const DynVboHandle c = m.Create(1);
  EXPECT_EQ(c.index, a.index);  // the freed slot, under a new version
  EXPECT_NE(c.version, a.version);
  EXPECT_TRUE(m.IsValid(b));
  m.Release(b);
  m.Release(c);
  m.Release(early);
}

TEST(DynVbo, WritesGoToTheWriteCopyAndSyncCopiesCopiesIt) {
  DynVboManager& m = DynVboManager::Get();
  EXPECT_EQ(m.ReadIndex(), -1);  // before the first end of frame
  const DynVboHandle h = m.Create(3);
  DynVbo& b = *m.GetBuffer(h);
  const i32 w0 = m.WriteIndex();
  EXPECT_EQ(w0, 0);
  m.FinishWrite();
  EXPECT_EQ(m.ReadIndex(), 0);
  ASSERT_EQ(m.WriteIndex(), 1);
  f32* p = b.GetWritePointer(2, 5);
  EXPECT_EQ(p, Vertex(b, 1, 2) + 5);
  *p = 3.0f;
  Vertex(b, 0, 0)[0] = 9.0f;  // copy 0 is not the write copy and is overwritten
  b.SyncCopies();
  for (i32 c = 0; c < 3; ++c) {
    EXPECT_EQ(Vertex(b, c, 2)[5], 3.0f);
    EXPECT_EQ(Vertex(b, c, 0)[0], 0.0f);
  }
  // The rotation: 1, 2, back to 0 after three ends of frame.
  m.FinishWrite();
  EXPECT_EQ(m.WriteIndex(), 2);
  m.FinishWrite();
  EXPECT_EQ(m.WriteIndex(), 0);
  EXPECT_EQ(m.ReadIndex(), 2);
  b.SetNativeBuffer(&b, -1);
  for (void* n : b.nativeBuffers) EXPECT_EQ(n, &b);
  b.SetNativeBuffer(nullptr, 1);
  EXPECT_EQ(b.nativeBuffers[1], nullptr);
  b.SetNativeBuffer(nullptr, 3);  // no such copy
  EXPECT_EQ(b.nativeBuffers[2], &b);
  m.Release(h);
}

TEST(BoneTextures, EndsOfFrameRotateTheWriteCopy) {
  BoneTextureManager& m = BoneTextureManager::Get();
  BoneTexture t;
  ASSERT_TRUE(m.CreateTexture(4, t));
  EXPECT_EQ(m.GetUpdateBufferId(), 0);
  const f32* first = m.GetCpuBuffer(t.entry);
  for (i32 expected : {0, 1, 2, 0}) {
    const i32 written = m.WriteIndex();
    m.FinishWrite();
    EXPECT_EQ(m.GetUpdateBufferId(), expected);
    EXPECT_EQ(m.GetUpdateBufferId(), written);
  }
  EXPECT_EQ(m.WriteIndex(), 1);
  EXPECT_NE(m.GetCpuBuffer(t.entry), first);  // copy 1 now
  m.ReleaseTexture(t);
}

TEST(AvatarRenderer, TheBlockIsSavedOnceAFrameBeforeItChanges) {
  AvatarRenderer r;
  r.SetPosition(1, 2, 3);  // saves the construction rows first
  EXPECT_EQ(r.Previous().position.x, 0.0f);
  EXPECT_EQ(r.block.position.x, 1.0f);
  r.SetScale(2, 2, 2);
  EXPECT_EQ(r.block.scale.w, 1.0f);
  EXPECT_EQ(r.Previous().scale.x, 1.0f);  // not saved again this frame
  // The accessors give rows of the saved block: 0, 32, 48 and 112 bytes into it.
  const auto* base = reinterpret_cast<const u8*>(&r.Previous());
  EXPECT_EQ(reinterpret_cast<const u8*>(r.PrevTransformBlock()), base);
  EXPECT_EQ(reinterpret_cast<const u8*>(r.PrevScale()), base + 32);
  EXPECT_EQ(reinterpret_cast<const u8*>(r.PrevTransformAt48()), base + 48);
  EXPECT_EQ(reinterpret_cast<const u8*>(r.PrevTransformAt112()), base + 112);
  EXPECT_EQ(r.PrevTransformAt48()[0], 1.0f);  // identity matrix rows
  r.PrevTransformBlock()[0] = 7.0f;
  EXPECT_EQ(r.Previous().position.x, 7.0f);
  EXPECT_EQ(r.block.position.x, 1.0f);
  // The next frame saves the current rows again at its first change or request.
  r.BeginFrame();
  EXPECT_EQ(r.PrevTransformBlock()[0], 1.0f);
  EXPECT_EQ(r.PrevScale()[0], 2.0f);
  r.SetRotation(0, 0, 1, 0);
  EXPECT_EQ(r.Previous().rotation.w, 1.0f);
}

TEST(AvatarRenderer, OneVertexBufferAFrameOfTheRequestedSize) {
  AvatarRenderer r;
  EXPECT_EQ(r.GetVertexWriteBuffer(0), nullptr);
  f32* a = r.GetVertexWriteBuffer(10);
  ASSERT_NE(a, nullptr);
  a[10 * 22 - 1] = 1.0f;  // the last float of the last vertex is the buffer's
  EXPECT_EQ(r.VertexWriteCount(), 10u);
  EXPECT_EQ(r.GetVertexWriteBuffer(10), a);
  ASSERT_EQ(r.Records().size(), 1u);
  EXPECT_EQ(r.Records()[0].type, kRendererRecordVertexBuffer);
  EXPECT_EQ(r.Records()[0].payload, a);
  // A larger request in the same frame moves the one record to the grown buffer.
  f32* b = r.GetVertexWriteBuffer(1000);
  EXPECT_EQ(b[10 * 22 - 1], 1.0f);
  b[1000 * 22 - 1] = 2.0f;
  ASSERT_EQ(r.Records().size(), 1u);
  EXPECT_EQ(r.Records()[0].payload, b);
  EXPECT_EQ(r.VertexWriteCount(), 1000u);
  r.BeginFrame();
  EXPECT_TRUE(r.Records().empty());
  EXPECT_NE(r.GetVertexWriteBuffer(3), nullptr);
  EXPECT_EQ(r.Records().size(), 1u);
  EXPECT_EQ(r.VertexWriteCount(), 3u);
}

// Records the asset's graphic mesh as the skin mesh does when a garment is bound.
void RecordAssetMesh(AvatarRenderer& r, const ClothAsset& asset) {
  const size_t n = asset.GraphicVertexCount();
  std::vector<f32> vertices(n * kRendererVertexFloats);
  asset.BuildGraphicMeshVertices(vertices.data(), n);
  r.RecordMeshData(vertices.data(), n, asset.data.graphicIndices.data(), asset.data.graphicIndices.size());
}

TEST(AvatarRenderer, MeshDataAndSkinningAreRecorded) {
  AvatarRenderer r;
  auto asset = clothtest::MakeAsset({});
  RecordAssetMesh(r, *asset);
  BoneTexture t;
  t.entry = 2;
  r.SetSkinningInfo(t);
  ASSERT_EQ(r.Records().size(), 2u);
  ASSERT_EQ(r.Records()[0].type, kRendererRecordClothMesh);
  const auto* mesh = static_cast<const ClothMeshRecord*>(r.Records()[0].payload);
  EXPECT_EQ(mesh->vertexCount, 4);
  EXPECT_EQ(mesh->indexCount, 6);
  EXPECT_EQ(mesh->vertices[22 * 1 + 0], 1.0f);  // vertex 1 at (1, 0, 0)
  EXPECT_EQ(mesh->vertices[22 * 3 + 21], -1.0f);
  EXPECT_EQ(r.Records()[1].type, kRendererRecordSkinning);
  EXPECT_EQ(static_cast<const BoneTexture*>(r.Records()[1].payload)->entry, 2u);
  // A mesh beyond 16-bit indices gets no record.
  asset->data.graphicPositions.assign(4 * 65537, 0.0f);
  r.BeginFrame();
  RecordAssetMesh(r, *asset);
  EXPECT_TRUE(r.Records().empty());
}

TEST(AvatarRenderer, DestroyUnlinksItsSkinMeshAndDropsItsFrameData) {
  InstallRendererDestroyHook();
  auto r = std::make_unique<AvatarRenderer>();
  SkinMesh mesh;
  mesh.LinkRenderer(r.get());
  ASSERT_EQ(mesh.renderer, r.get());
  r->GetVertexWriteBuffer(4);
  r->Destroy();
  EXPECT_EQ(mesh.renderer, nullptr);
  EXPECT_EQ(r->skinMesh, nullptr);
  EXPECT_TRUE(r->Records().empty());
  EXPECT_EQ(r->GetVertexWriteBuffer(4), nullptr);  // a destroyed renderer takes no writes
  r->Destroy();  // a second call does nothing
  r.reset();
}
