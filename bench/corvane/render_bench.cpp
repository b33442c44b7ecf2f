// The render thread's upload path: bone textures and dynamic vertex buffers written on the main
// thread, their frame closed by FinishWriteCompositeMatrixBuffer and played by a render event.
//   RenderUpload/textures/buffers/vertices: one frame through the Direct3D 11 back-end on the
//     recording device (resources keep their bytes); bytes_per_second counts every texture and
//     vertex-buffer byte uploaded, heap_calls_per_frame the general heap's calls.
//   MemcpyBaseline/...: a memcpy of the same bytes in the same blocks, the figure to compare with.
//   RenderUploadGL/...: the same frame on the OpenGL back-end, on llvmpipe (skipped without EGL).
// The upload is whole copies, so the goal is the back-end path at 0.8 x the memcpy figure or better.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d11/recording_device.h"
#include "platform/gl/egl_context.h"
#include "platform/unity/unity_host.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "render/d3d11/render_api_d3d11.h"
#include "render/dyn_vbo.h"
#include "render/opengl/render_api_opengl.h"
#include "render/render_command_stream.h"
#include "tests/support/counting_new.h"

extern "C" void FinishWriteCompositeMatrixBuffer();

namespace {

using namespace corvane;

constexpr u32 kTextureBytes = 128 * 64 * 16;

// The textures and buffers of one benchmark: n bone textures (entries filled with 16
// allocations of 128 bones), b buffers of v vertices, each bound to an engine resource.
struct Scene {
  Scene(i32 textures, i32 buffers, i32 vertices) : textureCount(textures), bufferCount(buffers), vertexCount(vertices) {
    BoneTextureManager& m = BoneTextureManager::Get();
    m.SetEngineVersion(100);
    for (i32 i = 0; i < 16 * textures; ++i) {
      BoneTexture t;
      m.CreateTexture(128, t);
      allocations.push_back(t);
    }
    for (i32 i = 0; i < buffers; ++i) handles.push_back(DynVboManager::Get().Create(static_cast<u64>(vertices)));
  }
  ~Scene() {
    for (const BoneTexture& t : allocations) BoneTextureManager::Get().ReleaseTexture(t);
    for (const DynVboHandle& h : handles) DynVboManager::Get().Release(h);
    FinishWriteCompositeMatrixBuffer();
    RenderCommandReader::Get().PlayCommittedFrames(nullptr, nullptr);
  }
  u64 FrameBytes() const {
    return static_cast<u64>(textureCount) * kTextureBytes + static_cast<u64>(bufferCount) * vertexCount * kDynVboVertexBytes;
  }
  // One frame: uploads queued, the frame closed and played.
  void Frame(RenderAPI& api) {
    for (const DynVboHandle& h : handles) DynVboManager::Get().EnqueueUpload(h);
    FinishWriteCompositeMatrixBuffer();
    RenderCommandReader::Get().PlayFrame(&api, nullptr);
  }
  i32 textureCount, bufferCount, vertexCount;
  std::vector<BoneTexture> allocations;
  std::vector<DynVboHandle> handles;
};

void Report(benchmark::State& state, u64 bytesPerFrame, u64 heapCalls) {
  state.SetBytesProcessed(static_cast<i64>(bytesPerFrame) * state.iterations());
  state.counters["heap_calls_per_frame"] =
      benchmark::Counter(static_cast<double>(heapCalls) / static_cast<double>(std::max<i64>(state.iterations(), 1)));
}

void BM_RenderUpload(benchmark::State& state) {
  d3d11::RecordingDevice device;
  device.SetRecordCalls(false);
  unity::UnityHost host(unity::kRendererD3D11);
  host.SetD3D11Device(device.Device());
  RenderAPI_D3D11 api;
  api.ProcessDeviceEvent(unity::kDeviceEventInitialize, host.Interfaces());
  {
    Scene scene(static_cast<i32>(state.range(0)), static_cast<i32>(state.range(1)), static_cast<i32>(state.range(2)));
    BoneTextureManager& m = BoneTextureManager::Get();
    // The default texture is skipped here, so both sides count the same blocks.
    std::vector<ID3D11Texture2D*> textures;
    for (i32 e = 0; e < scene.textureCount; ++e)
      for (u32 c = 0; c < 3; ++c) {
        textures.push_back(device.CreateTexture(128, 64));
        m.SetNativeTexture(static_cast<u32>(e), c, textures.back());
      }
    std::vector<ID3D11Buffer*> buffers;
    for (const DynVboHandle& h : scene.handles) {
      buffers.push_back(device.CreateVertexBuffer(static_cast<UINT>(scene.vertexCount) * kDynVboVertexBytes));
      DynVboManager::Get().SetNativeBuffer(h, buffers.back(), -1);
    }
    for (int i = 0; i < 3; ++i) scene.Frame(api);  // every copy once: capacities settle
    u64 heap = 0;
    for (auto _ : state) heap += testsupport::heapCallsOf([&] { scene.Frame(api); }).news;
    Report(state, scene.FrameBytes(), heap);
    for (u32 e = 0; e < static_cast<u32>(scene.textureCount); ++e)
      for (u32 c = 0; c < 3; ++c) m.SetNativeTexture(e, c, nullptr);
    for (auto* t : textures) t->Release();
    for (auto* b : buffers) b->Release();
  }
  api.ProcessDeviceEvent(unity::kDeviceEventShutdown, nullptr);
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const i32 textures = static_cast<i32>(state.range(0)), buffers = static_cast<i32>(state.range(1));
  const size_t vertexBytes = static_cast<size_t>(state.range(2)) * kDynVboVertexBytes;
  std::vector<std::vector<u8>> src, dst;
  for (i32 i = 0; i < textures; ++i) src.emplace_back(kTextureBytes, 1), dst.emplace_back(kTextureBytes, 0);
  for (i32 i = 0; i < buffers; ++i) src.emplace_back(vertexBytes, 1), dst.emplace_back(vertexBytes, 0);
  for (auto _ : state) {
    for (size_t i = 0; i < src.size(); ++i) std::memcpy(dst[i].data(), src[i].data(), src[i].size());
    benchmark::ClobberMemory();
  }
  Report(state, static_cast<u64>(textures) * kTextureBytes + static_cast<u64>(buffers) * vertexBytes, 0);
}

void BM_RenderUploadGL(benchmark::State& state) {
  gl::EglContext context;
  if (!context.Create(gl::ContextKind::kCore32) || !context.MakeCurrent()) {
    state.SkipWithError("no headless GL context");
    return;
  }
  RenderAPI_OpenGL api(unity::kRendererOpenGLCore);
  api.ProcessDeviceEvent(unity::kDeviceEventInitialize, nullptr);
  {
    Scene scene(static_cast<i32>(state.range(0)), static_cast<i32>(state.range(1)), static_cast<i32>(state.range(2)));
    BoneTextureManager& m = BoneTextureManager::Get();
    std::vector<GLuint> textures(static_cast<size_t>(scene.textureCount) * 3), buffers(scene.handles.size());
    glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
    for (size_t i = 0; i < textures.size(); ++i) {
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 128, 64, 0, GL_RGBA, GL_FLOAT, nullptr);
      m.SetNativeTexture(static_cast<u32>(i / 3), static_cast<u32>(i % 3), reinterpret_cast<void*>(uintptr_t{textures[i]}));
    }
    glGenBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    for (size_t i = 0; i < buffers.size(); ++i) {
      glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.vertexCount) * kDynVboVertexBytes, nullptr, GL_DYNAMIC_DRAW);
      DynVboManager::Get().SetNativeBuffer(scene.handles[i], reinterpret_cast<void*>(uintptr_t{buffers[i]}), -1);
    }
    for (int i = 0; i < 3; ++i) scene.Frame(api);
    u64 heap = 0;
    for (auto _ : state) {
      heap += testsupport::heapCallsOf([&] { scene.Frame(api); }).news;
      glFinish();
    }
    Report(state, scene.FrameBytes(), heap);
    for (u32 e = 0; e < static_cast<u32>(scene.textureCount); ++e)
      for (u32 c = 0; c < 3; ++c) m.SetNativeTexture(e, c, nullptr);
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
  }
  context.Destroy();
}

// textures, buffers, vertices per buffer.
void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"textures", "buffers", "vertices"});
  for (auto args : std::vector<std::vector<i64>>{{1, 1, 500}, {8, 64, 2000}, {64, 1024, 500}, {16, 256, 5000}}) b->Args(args);
}

BENCHMARK(BM_RenderUpload)->Apply(Sizes);
BENCHMARK(BM_MemcpyBaseline)->Apply(Sizes);
BENCHMARK(BM_RenderUploadGL)->Apply(Sizes);

}  // namespace
BENCHMARK_MAIN();
