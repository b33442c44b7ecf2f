// The rendering exports as the managed side and the engine call them: avatar renderers and the
// frame lists the engine receives, bone textures uploaded through the render event, vertex
// buffers, occlusion queries through their render callback, device loss mid-frame, bad input.
#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/teardown.h"
#include "core/frame/tagged_frame_allocator.h"
#include "platform/d3d11/recording_device.h"
#include "platform/gl/egl_context.h"
#include "platform/unity/unity_host.h"
#include "plugin/pools/native_pools.h"
#include "plugin/startup/plugin.h"
#include "render/avatar_renderer.h"
#include "render/dyn_vbo.h"
#include "tests/corvane/log_capture.h"
#include "tests/support/exported_symbols.h"

using namespace corvane;

extern "C" {
u32 CreateAvatarRendererNative(u32);
i32 ReleaseAvatarRendererNative(u32);
i32 ClearAllNativeRenderers();
bool ISAvatarRendererInstanceValid(u32);
bool CheckAvatarRendererName(u32, const char*);
i32 GetAvatarRendererName(u32, char*, i32);
void SetAvatarRendererName(u32, const char*);
u32 GetAvatarRendererNodeId(u32);
u32 GetAvatarRendererNodeVersion(u32);
u32 GetAvatarRendererNumMaterials(u32);
void SetAvatarRendererMaterialNum(u32, u32);
i32 GetAvatarRendererMaterialName(u32, i32, char*, i32);
void SetAvatarRendererMaterialName(u32, i32, const char*);
void GetAvatarRendererMeshBounds(u32, f32*);
bool GetAvatarRendererReceiveShadow(u32);
u32 GetAvatarRendererShadowCastingMode(u32);
bool GetAvatarRendererVisible(u32);
void SetAvatarRendererLocalBounds(u32, const f32*, i32);
void SetAvatarRendererLayer(u32, u32);
void SetAvatarRendererVisible(u32, u8);
void SetAvatarRendererPosition(u32, f32, f32, f32);
void* SetAvatarRendererMaterial(u32);
void EnableMaterialKeyword(u32, u32, const char*);
void SetAvatarRendererMaterialFloat(u32, u32, u32, f32);
u32 CreateBoneTextureNative(u32, u8);
i32 ReleaseBoneTexture(u32);
i32 CheckBoneTextureAvailable(u32);
u32 GetTextureId(u32);
void* SetBoneTexture(u32, u32, void*);
i32 GetTextureBufferNativePtr(u32, u32, f32*);
i32 GetUpdateTextureBufferId();
void* SetTileInfo(u32, u32, u32, void*);
void UpdateCompositeMatricesForGhosting(f32*, i32, f32*, i32, f32*, i32, u32, u8);
i32 GetDynVboSwapBufferNum();
i32 GetDynVboBufferIdForRead();
i32 EnqueueUploadBoneSetVb(u32, i32);
void FinishWriteCompositeMatrixBuffer();
void SetUnityEngineVersion(u32);
i32 OcclusionQueryBeginFromUnity(const f32*);
u32 OcclusionQueryFromUnity(u32, const f32*);
i32 OcclusionQueryEndFromUnity();
void SetDefaultBoundMeshFromUnity(void*, void*, u32);
void (*GetRenderEventFunc())(i32);
void (*OcclusionQueryGetRenderEventFunc())(i32);
}

namespace {

void* Native(uintptr_t n) { return reinterpret_cast<void*>(n); }

class RenderExports : public ::testing::Test {
 protected:
  void Load(i32 type) {
    host.SetRendererType(type);
    PluginLoad(host.Interfaces());
    log.Clear();
  }
  // Bone texture allocations share the library's textures; each test gives its own back, so
  // the next one's allocation starts at the texture's first bone again.
  u32 CreateBoneTexture(u32 bones, u8 flag) {
    const u32 t = CreateBoneTextureNative(bones, flag);
    if (t != 0xFFFFFFFFu) boneTextures.push_back(t);
    return t;
  }
  void TearDown() override {
    for (u32 t : boneTextures) ReleaseBoneTexture(t);
    PluginUnload();
  }
  // The engine's end of frame: the frame list goes to the host.
  void EngineFrameEnd() { host.RendererRecord().endOfFrame(); }

  corvanetest::LogCapture log;
  std::vector<u32> boneTextures;
  unity::UnityHost host{unity::kRendererNull};
};

}  // namespace

TEST(RenderExportList, TheLibraryExportsTheRenderingInterfaceAndNothingInternal) {
  std::string error;
  const auto symbols = testsupport::ExportedSymbols(CORVANE_PATH, &error);
  ASSERT_FALSE(symbols.empty()) << error;
  const char* names[] = {
      "CreateAvatarRendererNative", "ReleaseAvatarRendererNative", "ClearAllNativeRenderers",
      "ISAvatarRendererInstanceValid", "CheckAvatarRendererName", "GetAvatarRendererName", "SetAvatarRendererName",
      "GetAvatarRendererNodeId", "GetAvatarRendererNodeVersion", "GetAvatarRendererNumMaterials",
      "SetAvatarRendererMaterialNum", "GetAvatarRendererMaterialName", "SetAvatarRendererMaterialName",
      "GetAvatarRendererMeshBounds", "GetAvatarRendererReceiveShadow", "GetAvatarRendererShadowCastingMode",
      "GetAvatarRendererVisible", "SetAvatarRendererSkinningInfo", "SetAvatarRendererLayer",
      "SetAvatarRendererLocalBounds", "SetAvatarRendererMaterial", "SetAvatarRendererMaterialShader",
      "SetAvatarRendererMaterialTexture", "SetAvatarRendererMesh", "SetAvatarRendererMaterialFloat",
      "SetAvatarRendererMaterialVector4", "SetAvatarRendererMaterialMatrix4x4", "EnableMaterialKeyword",
      "DisableMaterialKeyword", "SetAvatarRendererOddNegativeScale", "SetAvatarRendererPosition",
      "SetAvatarRendererRotation", "SetAvatarRendererScale", "SetAvatarRendererReceiveShadow",
      "SetAvatarRendererShadowCastingMode", "SetAvatarRendererVisible", "CreateBoneTextureNative",
      "ReleaseBoneTexture", "CheckBoneTextureAvailable", "GetTextureId", "SetBoneTexture",
      "GetTextureBufferNativePtr", "GetUpdateTextureBufferId", "SetTileInfo", "UpdateCompositeMatricesForGhosting",
      "GetDynVboSwapBufferNum", "GetDynVboBufferIdForRead", "EnqueueUploadBoneSetVb", "OcclusionQueryBeginFromUnity",
      "OcclusionQueryFromUnity", "OcclusionQueryEndFromUnity", "SetDefaultBoundMeshFromUnity", "GetRenderEventFunc",
      "OcclusionQueryGetRenderEventFunc"};
  static_assert(std::size(names) == 54);
  for (const char* n : names) {
    const testsupport::ExportedSymbol* s = testsupport::FindExportByDemangledName(symbols, n);
    ASSERT_NE(s, nullptr) << n;
    EXPECT_TRUE(s->function) << n;
  }
  for (const testsupport::ExportedSymbol& s : symbols) {
    EXPECT_NE(s.mangled.rfind("_Z", 0), 0u) << s.demangled;  // no C++ symbol leaves the library
    for (const char* internal : {"PlayRenderCommandsEvent", "RunOcclusionQueriesEvent", "glewInit", "D3DCompile"})
      EXPECT_NE(s.mangled, internal);
  }
}

TEST_F(RenderExports, AvatarRenderersReachTheEngineAsFrameRecords) {
  EXPECT_EQ(CreateAvatarRendererNative(0), 0xFFFFFFFFu);  // not hooked up to the engine yet
  Load(unity::kRendererNull);
  const u32 a = CreateAvatarRendererNative(1);
  const u32 b = CreateAvatarRendererNative(1);
  ASSERT_NE(a, 0xFFFFFFFFu);
  EXPECT_TRUE(ISAvatarRendererInstanceValid(a));
  EXPECT_EQ(GetAvatarRendererNodeId(a), 1u);  // the engine object's id
  EXPECT_EQ(GetAvatarRendererNodeId(b), 2u);
  EXPECT_EQ(GetAvatarRendererNodeVersion(a), a & 0xFFFFu);
  EngineFrameEnd();  // a's and b's creation saved their transforms: type 2 each
  SetAvatarRendererLayer(a, 7);
  SetAvatarRendererVisible(a, 0);
  SetAvatarRendererMaterialFloat(a, 1, 33, 2.5f);
  EnableMaterialKeyword(a, 0, "");
  SetAvatarRendererPosition(a, 1, 2, 3);
  EngineFrameEnd();
  const auto frames = host.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].newIds, (std::vector<u32>{1, 2}));
  ASSERT_EQ(frames[1].live.size(), 2u);
  EXPECT_TRUE(frames[1].newIds.empty());
  const auto& records = frames[1].live[0].records;
  ASSERT_EQ(records.size(), 5u);
  const u32 types[] = {4, 8, 3, 3, 2};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].type, types[i]) << i;
    EXPECT_EQ(records[i].worker, 3) << i;  // the main thread's list
  }
  u32 layer;
  std::memcpy(&layer, records[0].head, 4);
  EXPECT_EQ(layer, 7u);
  EXPECT_EQ(records[1].head[0], 0);
  PropertyRecord property;
  std::memcpy(&property, records[2].head, 16);
  EXPECT_EQ(property.kind, kPropertyFloat);
  EXPECT_EQ(property.nameId, 33u);
  EXPECT_EQ(property.slot, 1);
  std::memcpy(&property, records[3].head, 16);
  EXPECT_EQ(property.kind, kPropertyKeywordEnable);
  f32 position[4];
  std::memcpy(position, records[4].head, 16);
  EXPECT_EQ(position[0], 1.0f);
  EXPECT_EQ(position[2], 3.0f);
  EXPECT_TRUE(frames[1].live[1].records.empty());  // b did not change: no type-2 record

  ASSERT_EQ(ReleaseAvatarRendererNative(b), 0);
  EXPECT_FALSE(ISAvatarRendererInstanceValid(b));
  EXPECT_EQ(ReleaseAvatarRendererNative(b), -1);
  EngineFrameEnd();
  EXPECT_EQ(host.Frames().back().removedIds, std::vector<u32>{2});
  EXPECT_EQ(host.Frames().back().live.size(), 1u);
  // Tags live four frames: the count stays flat however many frames pass.
  const u32 tags = TaggedFrameAllocator::GetStats().tagsInUse;
  for (int i = 0; i < 20; ++i) EngineFrameEnd();
  EXPECT_EQ(TaggedFrameAllocator::GetStats().tagsInUse, tags);
  EXPECT_LE(tags, 12u);
  // The vertex write buffer: class-8 frame memory, once a frame, handed over as type 7.
  AvatarRenderer* renderer = GetAvatarRendererPool().Find(a);
  ASSERT_NE(renderer, nullptr);
  f32* first = renderer->GetVertexWriteBuffer(10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(renderer->GetVertexWriteBuffer(10), first);
  first[10 * 22 - 1] = 5.0f;  // the whole buffer is the renderer's to write
  EngineFrameEnd();
  const auto frames2 = host.Frames();
  const auto& last = frames2.back().live.at(0).records;
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].type, kRendererRecordVertexBuffer);
  EXPECT_EQ(last[0].payload, first);
  f32* second = renderer->GetVertexWriteBuffer(10);
  EXPECT_NE(second, first);  // a new frame, a new buffer
  // Beyond the frame allocator's 1 MB the renderer's own buffer serves.
  log.Clear();
  EXPECT_NE(renderer->GetVertexWriteBuffer(20000), nullptr);
  EXPECT_EQ(ClearAllNativeRenderers(), 0);
  EXPECT_FALSE(ISAvatarRendererInstanceValid(a));
}

TEST_F(RenderExports, NamesMaterialsAndBoundsWithTheirEdgeCases) {
  Load(unity::kRendererNull);
  const u32 r = CreateAvatarRendererNative(1);
  SetAvatarRendererName(r, "body");
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(GetAvatarRendererName(r, buffer, 4), 0);  // length 4 does not fit with its terminator
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(GetAvatarRendererName(r, buffer, 5), 4);
  EXPECT_STREQ(buffer, "body");
  EXPECT_TRUE(CheckAvatarRendererName(r, "body"));
  EXPECT_FALSE(CheckAvatarRendererName(r, "bod"));
  EXPECT_FALSE(CheckAvatarRendererName(r, nullptr));
  SetAvatarRendererMaterialNum(r, 2);
  EXPECT_EQ(GetAvatarRendererNumMaterials(r), 2u);
  SetAvatarRendererMaterialName(r, 1, "skin");
  SetAvatarRendererMaterialName(r, 2, "outside");
  EXPECT_EQ(GetAvatarRendererMaterialName(r, 1, buffer, 8), 4);
  EXPECT_EQ(GetAvatarRendererMaterialName(r, 2, buffer, 8), 0);
  EXPECT_EQ(GetAvatarRendererMaterialName(r, -1, buffer, 8), 0);
  const f32 bounds[8] = {1, 2, 3, 0, 4, 6, 5, 0};
  SetAvatarRendererLocalBounds(r, bounds, 7);  // too few floats: nothing changes
  f32 out[8] = {};
  GetAvatarRendererMeshBounds(r, out);
  EXPECT_EQ(out[0], 0.0f);
  SetAvatarRendererLocalBounds(r, bounds, 8);
  GetAvatarRendererMeshBounds(r, out);
  EXPECT_EQ(std::memcmp(out, bounds, sizeof(out)), 0);
  EXPECT_NE(SetAvatarRendererMaterial(r), nullptr);
  EXPECT_TRUE(GetAvatarRendererVisible(r));
  EXPECT_EQ(GetAvatarRendererShadowCastingMode(r), 1u);

  // A bad handle: each export's failure value, nothing written.
  const u32 bad = 0x00050007u;
  EXPECT_TRUE(GetAvatarRendererReceiveShadow(bad));
  EXPECT_FALSE(GetAvatarRendererVisible(bad));
  EXPECT_EQ(GetAvatarRendererShadowCastingMode(bad), 0xFFFFFFFFu);
  EXPECT_EQ(GetAvatarRendererNodeId(bad), 0xFFFFFFFFu);
  EXPECT_EQ(GetAvatarRendererNodeVersion(bad), 0u);
  EXPECT_EQ(GetAvatarRendererNumMaterials(bad), 0u);
  EXPECT_EQ(GetAvatarRendererName(bad, buffer, 8), 0);
  EXPECT_EQ(SetAvatarRendererMaterial(bad), nullptr);
  GetAvatarRendererMeshBounds(bad, nullptr);
  SetAvatarRendererLocalBounds(r, nullptr, 8);
}

TEST_F(RenderExports, BoneTextureAndVertexBufferExportsRefuseBadInput) {
  base::RunTeardown();  // the library's unload: the buffers start again before their first frame
  Load(unity::kRendererNull);
  EXPECT_EQ(GetDynVboSwapBufferNum(), 3);
  EXPECT_EQ(GetDynVboBufferIdForRead(), -1);
  EXPECT_EQ(EnqueueUploadBoneSetVb(0x12345678u, 0), -1);
  EXPECT_EQ(EnqueueUploadBoneSetVb(0x12345678u, -1), -1);
  EXPECT_EQ(CheckBoneTextureAvailable(0x00070000u), -1);
  EXPECT_EQ(SetTileInfo(16, 2, 128, Native(0x900)), nullptr);  // rows per bone below 3
  EXPECT_EQ(SetTileInfo(0xFFFFFFFFu, 4, 128, Native(0x900)), nullptr);
  ASSERT_NE(SetTileInfo(16, 4, 128, Native(0x900)), nullptr);
  EXPECT_EQ(GetUpdateTextureBufferId(), 0);
  const u32 t = CreateBoneTexture(8, 1);
  ASSERT_NE(t, 0xFFFFFFFFu);
  EXPECT_EQ(CreateBoneTextureNative(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(CreateBoneTextureNative(129, 0), 0xFFFFFFFFu);
  const u32 entry = GetTextureId(t);
  EXPECT_EQ(CheckBoneTextureAvailable(t), -1);
  EXPECT_EQ(SetBoneTexture(entry + 1, 0, Native(0x700)), nullptr);
  EXPECT_EQ(SetBoneTexture(entry, 3, Native(0x700)), nullptr);
  EXPECT_NE(SetBoneTexture(entry, 0, Native(0x700)), nullptr);
  EXPECT_EQ(CheckBoneTextureAvailable(t), 0);
  EXPECT_EQ(GetTextureBufferNativePtr(entry, 3, nullptr), -1);
  std::vector<f32> copy(128 * 64 * 4);
  EXPECT_EQ(GetTextureBufferNativePtr(entry, 0, copy.data()), 0);
  // Ghosting: a bone list longer than the allocation or the ghost matrices is refused.
  std::vector<f32> matrices(16 * 2, 0.0f), ghosts(16 * 2, 0.0f);
  i32 bones[9] = {0, 1, 0, 1, 0, 1, 0, 1, 0};
  for (int k = 0; k < 2; ++k)
    for (int d = 0; d < 4; ++d) matrices[16 * k + 5 * d] = ghosts[16 * k + 5 * d] = 1.0f;
  UpdateCompositeMatricesForGhosting(matrices.data(), 32, reinterpret_cast<f32*>(bones), 9, ghosts.data(), 32, t, 0);
  UpdateCompositeMatricesForGhosting(matrices.data(), 32, reinterpret_cast<f32*>(bones), 3, ghosts.data(), 32, t, 0);
  UpdateCompositeMatricesForGhosting(nullptr, 32, reinterpret_cast<f32*>(bones), 2, ghosts.data(), 32, t, 0);
  UpdateCompositeMatricesForGhosting(matrices.data(), 32, reinterpret_cast<f32*>(bones), 2, ghosts.data(), 32, 0xFFFF0000u, 0);
  UpdateCompositeMatricesForGhosting(matrices.data(), 32, reinterpret_cast<f32*>(bones), 2, ghosts.data(), 32, t, 0);
  FinishWriteCompositeMatrixBuffer();
  EXPECT_EQ(GetDynVboBufferIdForRead(), 0);
  EXPECT_EQ(GetTextureBufferNativePtr(entry, 0, copy.data()), 0);
  EXPECT_EQ(copy[0], 1.0f);  // identity row 0 of ghost 0
}

TEST_F(RenderExports, WithoutABackEndTheRenderEventStillConsumesTheFrame) {
  Load(unity::kRendererNull);
  DynVboManager& buffers = DynVboManager::Get();
  const DynVboHandle h = buffers.Create(2);
  buffers.Release(h);
  FinishWriteCompositeMatrixBuffer();
  GetRenderEventFunc()(12345);  // the event id does not matter
  FlushQueuedLogs();
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Error: current api not exist"});
  EXPECT_EQ(buffers.Create(1).index, h.index);  // the release was played
  GetRenderEventFunc()(0);                       // no frame committed: back at once
}

TEST_F(RenderExports, BoneTexturesReachAGLTextureThroughTheRenderEvent) {
  gl::EglContext context;
  ASSERT_TRUE(context.Create(gl::ContextKind::kCore32)) << context.error();
  Load(unity::kRendererOpenGLCore);  // no context current here: the back-end loads later
  ASSERT_TRUE(context.MakeCurrent());
  glewExperimental = GL_TRUE;
  glewInit();
  GLuint textures[4] = {};
  glGenTextures(4, textures);
  for (GLuint tex : textures) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 128, 64, 0, GL_RGBA, GL_FLOAT, nullptr);
  }
  SetUnityEngineVersion(100);
  ASSERT_NE(SetTileInfo(16, 4, 128, Native(textures[3])), nullptr);
  const u32 t = CreateBoneTexture(4, 0);
  const u32 entry = GetTextureId(t);
  for (u32 c = 0; c < 3; ++c) ASSERT_NE(SetBoneTexture(entry, c, Native(textures[c])), nullptr);
  std::vector<f32> matrices(16, 0.0f), ghosts(16, 0.0f);
  for (int d = 0; d < 4; ++d) matrices[5 * d] = ghosts[5 * d] = 2.0f;
  i32 bone = 0;
  UpdateCompositeMatricesForGhosting(matrices.data(), 16, reinterpret_cast<f32*>(&bone), 1, ghosts.data(), 16, t, 0);
  FinishWriteCompositeMatrixBuffer();
  GetRenderEventFunc()(0);
  const i32 copy = GetUpdateTextureBufferId();
  std::vector<f32> expected(128 * 64 * 4), actual(128 * 64 * 4, -1.0f);
  ASSERT_EQ(GetTextureBufferNativePtr(entry, static_cast<u32>(copy), expected.data()), 0);
  glBindTexture(GL_TEXTURE_2D, textures[copy]);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, actual.data());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual[0], 4.0f);
  glBindTexture(GL_TEXTURE_2D, textures[3]);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, actual.data());
  EXPECT_EQ(actual[0], 1.0f);  // the default texture's identity rows
  FlushQueuedLogs();
  EXPECT_TRUE(log.Lines().empty());
  context.ReleaseCurrent();
}

TEST_F(RenderExports, ADeviceShutdownMidFrameConsumesTheFrameAndClearsTheBindings) {
  d3d11::RecordingDevice device;
  host.SetD3D11Device(device.Device());
  Load(unity::kRendererD3D11);
  SetUnityEngineVersion(100);
  ID3D11Texture2D* texture = device.CreateTexture(128, 64);
  ASSERT_NE(SetTileInfo(16, 4, 128, texture), nullptr);
  const u32 t = CreateBoneTexture(4, 0);
  for (u32 c = 0; c < 3; ++c) SetBoneTexture(GetTextureId(t), c, texture);
  DynVboManager& buffers = DynVboManager::Get();
  const DynVboHandle h = buffers.Create(2);
  ID3D11Buffer* vb = device.CreateVertexBuffer(2 * 88);
  buffers.SetNativeBuffer(h, vb, -1);
  buffers.EnqueueUpload(h);
  FinishWriteCompositeMatrixBuffer();  // frame committed, not played
  buffers.Release(h);
  host.FireDeviceEvent(unity::kDeviceEventShutdown);
  EXPECT_EQ(CheckBoneTextureAvailable(t), -1);
  EXPECT_EQ(device.Calls().size(), 0u);  // the frame was consumed without touching the device
  FinishWriteCompositeMatrixBuffer();
  GetRenderEventFunc()(0);  // a fresh back-end plays the release; the unbound texture is skipped
  EXPECT_EQ(buffers.Create(1).index, h.index);
  texture->Release();
  vb->Release();
  EXPECT_TRUE(device.Faults().empty());
}

// A frame committed but never played when the plug-in is unloaded names the old engine's
// textures and buffers: the unload consumes it without touching the device and drops the
// bindings, so the next load's first render event plays only its own frame.
TEST_F(RenderExports, AnUnloadConsumesTheCommittedFrameSoTheNextLoadStartsClean) {
  d3d11::RecordingDevice device;
  host.SetD3D11Device(device.Device());
  Load(unity::kRendererD3D11);
  SetUnityEngineVersion(100);
  ID3D11Texture2D* texture = device.CreateTexture(128, 64);
  ASSERT_NE(SetTileInfo(16, 4, 128, texture), nullptr);
  const u32 t = CreateBoneTexture(4, 0);
  for (u32 c = 0; c < 3; ++c) SetBoneTexture(GetTextureId(t), c, texture);
  DynVboManager& buffers = DynVboManager::Get();
  const DynVboHandle h = buffers.Create(2);
  ID3D11Buffer* vb = device.CreateVertexBuffer(2 * 88);
  buffers.SetNativeBuffer(h, vb, -1);
  buffers.EnqueueUpload(h);
  FinishWriteCompositeMatrixBuffer();  // frame committed, not played
  buffers.Release(h);
  FinishWriteCompositeMatrixBuffer();  // the release, committed too
  device.ClearCalls();
  PluginUnload();
  EXPECT_EQ(device.Calls().size(), 0u);
  EXPECT_EQ(CheckBoneTextureAvailable(t), -1);
  EXPECT_EQ(buffers.Create(1).index, h.index);  // the release was played at the unload
  Load(unity::kRendererD3D11);
  GetRenderEventFunc()(0);  // nothing committed since the load: nothing reaches the device
  EXPECT_EQ(device.Calls().size(), 0u);
  texture->Release();
  vb->Release();
  EXPECT_TRUE(device.Faults().empty());
}

TEST_F(RenderExports, OcclusionQueriesThroughTheirRenderCallback) {
  d3d11::RecordingDevice device;
  device.SetQueryBehaviour(1, 77);
  host.SetD3D11Device(device.Device());
  Load(unity::kRendererD3D11);
  ID3D11Buffer* vertices = device.CreateVertexBuffer(96, false);
  ID3D11Buffer* indices = device.CreateVertexBuffer(72, false, D3D11_BIND_INDEX_BUFFER);
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto pass = [&](u32 count) {
    SetDefaultBoundMeshFromUnity(vertices, indices, count);
    EXPECT_EQ(OcclusionQueryBeginFromUnity(identity), 0);
    const u32 first = OcclusionQueryFromUnity(5, identity);
    OcclusionQueryFromUnity(6, identity);
    EXPECT_EQ(OcclusionQueryEndFromUnity(), 0);
    OcclusionQueryGetRenderEventFunc()(0);
    return first;
  };
  EXPECT_EQ(OcclusionQueryEndFromUnity(), -1);
  EXPECT_EQ(OcclusionQueryBeginFromUnity(nullptr), -1);
  EXPECT_EQ(pass(36), 0xFFFFFFFFu);  // no result yet: the first pass draws
  EXPECT_EQ(pass(36), 0xFFFFFFFFu);  // the second polls: not ready
  EXPECT_EQ(pass(36), 0xFFFFFFFFu);  // the third polls: ready, after this answer was given
  EXPECT_EQ(pass(36), 77u);
  EXPECT_EQ(device.Faults(), std::vector<std::string>{});
  // Counts past the index buffer or not a multiple of 3 skip the pass, logged once per mesh.
  device.ClearCalls();
  pass(37);
  pass(72);
  pass(72);
  FlushQueuedLogs();
  const std::string skipped = "Error! OcclusionQuery: proxy index count does not fit its index buffer; pass skipped";
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{skipped, skipped}));
  for (const std::string& c : device.Calls()) EXPECT_EQ(c.rfind("DrawIndexed", 0), std::string::npos) << c;
  host.FireDeviceEvent(unity::kDeviceEventShutdown);  // the queries go with the device
  vertices->Release();
  indices->Release();
  EXPECT_EQ(device.LiveObjects(), 2);
}
