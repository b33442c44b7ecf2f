// The render thread's partners all at once, for ThreadSanitizer: the main thread writes frames
// (uploads, releases, bone textures, renderer setters, frame ends), a render thread plays them
// through the render event, an engine thread fires device events that replace and destroy the
// back-end, and engine threads without a scheduler slot append renderer records.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d11/recording_device.h"
#include "platform/unity/unity_host.h"
#include "plugin/pools/native_pools.h"
#include "plugin/startup/plugin.h"
#include "plugin/startup/render_events.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "render/dyn_vbo.h"
#include "render/render_command_ring.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;

extern "C" {
void FinishWriteCompositeMatrixBuffer();
u32 CreateAvatarRendererNative(u32);
void SetAvatarRendererLayer(u32, u32);
void SetAvatarRendererPosition(u32, f32, f32, f32);
void* SetBoneTexture(u32, u32, void*);
void* SetTileInfo(u32, u32, u32, void*);
u32 CreateBoneTextureNative(u32, u8);
u32 GetTextureId(u32);
}

TEST(RenderStress, MainRenderEngineAndWorkerThreadsTogether) {
  corvanetest::LogCapture log;
  d3d11::RecordingDevice device;
  unity::UnityHost host(unity::kRendererD3D11);
  host.SetD3D11Device(device.Device());
  PluginLoad(host.Interfaces());
  ID3D11Texture2D* texture = device.CreateTexture(128, 64);
  ASSERT_NE(SetTileInfo(16, 4, 128, texture), nullptr);
  const u32 boneTexture = CreateBoneTextureNative(16, 0);
  for (u32 c = 0; c < 3; ++c) SetBoneTexture(GetTextureId(boneTexture), c, texture);
  const u32 renderer = CreateAvatarRendererNative(1);
  ASSERT_NE(renderer, 0xFFFFFFFFu);
  AvatarRenderer* avatar = GetAvatarRendererPool().Find(renderer);
  ASSERT_NE(avatar, nullptr);

  // Engine buffers of 1 .. 50 vertices, made before the threads start (the recording device
  // is used by one thread at a time: the render thread, under the back-end lock).
  std::vector<ID3D11Buffer*> engineBuffers;
  for (u32 n = 1; n <= 50; ++n) engineBuffers.push_back(device.CreateVertexBuffer(n * 88));

  std::atomic<bool> mainDone{false};
  std::atomic<bool> stop{false};
  std::thread render([&] {
    for (;;) {
      const bool done = mainDone.load(std::memory_order_acquire);
      PlayRenderCommandsEvent(0);
      if (done && !GetRenderCommandRing().HasCommittedBytes()) break;
    }
  });
  std::thread engine([&] {
    for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
      host.FireDeviceEvent(i % 2 ? unity::kDeviceEventInitialize : unity::kDeviceEventShutdown);
      std::this_thread::yield();
    }
    host.FireDeviceEvent(unity::kDeviceEventInitialize);
  });
  // Engine threads without a scheduler slot append records of the renderer.
  std::vector<std::thread> appenders;
  std::atomic<u32> appended{0};
  for (int t = 0; t < 2; ++t)
    appenders.emplace_back([&] {
      while (!stop.load(std::memory_order_acquire)) {
        // The engine passes the renderer pointer its object holds.
        if (host.RendererRecord().appendRecord(avatar)) appended.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::yield();
      }
    });

  DynVboManager& buffers = DynVboManager::Get();
  std::mt19937 rng(11);
  std::vector<DynVboHandle> live;
  for (int frame = 0; frame < 400; ++frame) {
    for (int k = 0; k < 3; ++k) {
      const u32 n = 1 + rng() % 50;
      const DynVboHandle h = buffers.Create(n);
      buffers.SetNativeBuffer(h, engineBuffers[n - 1], -1);
      live.push_back(h);
    }
    for (const DynVboHandle& h : live) buffers.EnqueueUpload(h);
    while (live.size() > 6) {
      const size_t i = rng() % live.size();
      buffers.Release(live[i]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
    SetAvatarRendererLayer(renderer, static_cast<u32>(frame));
    SetAvatarRendererPosition(renderer, static_cast<f32>(frame), 0, 0);
    FinishWriteCompositeMatrixBuffer();
    host.RendererRecord().endOfFrame();
  }
  for (const DynVboHandle& h : live) buffers.Release(h);
  FinishWriteCompositeMatrixBuffer();
  mainDone.store(true, std::memory_order_release);
  render.join();
  stop.store(true, std::memory_order_release);
  engine.join();
  for (std::thread& t : appenders) t.join();
  EXPECT_FALSE(GetRenderCommandRing().HasCommittedBytes());
  EXPECT_EQ(host.Frames().size(), 400u);
  EXPECT_GT(appended.load(), 0u);
  PluginUnload();
  texture->Release();
  for (ID3D11Buffer* b : engineBuffers) b->Release();
  EXPECT_EQ(device.LiveObjects(), 2);
  EXPECT_TRUE(device.Faults().empty());
}
