// Load, device events and back-end lifetime against the host stand-in, linked statically so
// the back-ends and managers can be inspected directly.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/base/teardown.h"
#include "core/log/log.h"
#include "core/memory/tracked_memory.h"
#include "plugin/pools/native_pools.h"
#include "core/scheduler/update_scheduler.h"
#include "plugin/startup/plugin.h"
#include "export/src/kinet_manager.h"
#include "platform/d3d11/recording_device.h"
#include "platform/unity/unity_host.h"
#include "render/avatar_renderer_manager.h"
#include "render/bone_texture_manager.h"
#include "render/occlusion_query_manager.h"
#include "render/render_api.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;
using corvanetest::LogCapture;

namespace {

class PluginTest : public ::testing::Test {
 protected:
  LogCapture log;
};

// The back-end the device events left current, or null.
const void* Backend() {
  auto lock = LockRenderBackend();
  return CurrentRenderBackend();
}

i32 BackendType() {
  auto lock = LockRenderBackend();
  return CurrentRenderBackend() ? CurrentRenderBackend()->RendererType() : -1;
}

TEST_F(PluginTest, LoadRunsItsStepsInOrder) {
  d3d11::RecordingDevice device;
  unity::UnityHost host(unity::kRendererD3D11);
  host.SetD3D11Device(device.Device());
  PluginLoad(host.Interfaces());
  // The Direct3D 11 back-end takes the engine's device at the initialise event.
  EXPECT_EQ(host.Calls(), (std::vector<std::string>{"GetInterface:graphics", "GetInterface:renderer",
                                                    "RegisterDeviceEventCallback", "GetRenderer",
                                                    "GetInterface:d3d11", "GetRendererRecord"}));
  EXPECT_EQ(CurrentRendererType(), unity::kRendererD3D11);
  {
    auto lock = LockRenderBackend();
    ASSERT_NE(CurrentRenderBackend(), nullptr);
    EXPECT_EQ(CurrentRenderBackend()->RendererType(), unity::kRendererD3D11);
    EXPECT_TRUE(CurrentRenderBackend()->UsesReversedDepth());  // the device's level 11.0
  }
  ASSERT_NE(OcclusionQueryManager::Instance(), nullptr);
  EXPECT_EQ(OcclusionQueryManager::Instance()->Capacity(), 500u);
  EXPECT_TRUE(AvatarRendererManager::Get().IsAttached());
  EXPECT_NE(host.RendererRecord().appendRecord, nullptr);
  EXPECT_NE(host.RendererRecord().endOfFrame, nullptr);
  ASSERT_NE(host.RendererRecord().sync, nullptr);
  host.RendererRecord().sync();
  EXPECT_EQ(host.RendererRecord().appendRecord(nullptr), nullptr);
  EXPECT_NE(KinetManager::Instance(), nullptr);
  EXPECT_EQ(host.DeviceCallbackCount(), 1u);
  EXPECT_EQ(EngineInterfaces(), host.Interfaces());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PluginTest, RendererTypesWithAndWithoutBackEnd) {
  struct Row {
    i32 type;
    bool backend;
  } rows[] = {{2, true}, {8, true}, {11, true}, {17, true}, {4, false}, {0, false}, {3, false}, {16, false}, {18, false}};
  for (const Row& r : rows) {
    RenderAPI* api = CreateRenderAPI(r.type);
    EXPECT_EQ(api != nullptr, r.backend) << r.type;
    if (api) {
      EXPECT_EQ(api->RendererType(), r.type);
    }
    delete api;
  }
  EXPECT_EQ(LiveRenderAPICount(), 0);
}

TEST_F(PluginTest, NullRendererLeavesNoBackEndAndNoOcclusionManager) {
  unity::UnityHost host(unity::kRendererNull);
  PluginLoad(host.Interfaces());
  auto lock = LockRenderBackend();
  EXPECT_EQ(CurrentRenderBackend(), nullptr);
  EXPECT_EQ(OcclusionQueryManager::Instance(), nullptr);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererNull);
}

TEST_F(PluginTest, ASecondInitialiseReplacesAndDestroysTheBackEnd) {
  unity::UnityHost host(unity::kRendererD3D11);
  PluginLoad(host.Interfaces());
  log.Clear();  // no device was given: logged
  EXPECT_EQ(LiveRenderAPICount(), 1);
  const void* first = Backend();
  host.SetRendererType(unity::kRendererOpenGLES30);
  host.FireDeviceEvent(unity::kDeviceEventInitialize);
  EXPECT_EQ(LiveRenderAPICount(), 1);  // the first one was destroyed
  EXPECT_NE(Backend(), nullptr);
  EXPECT_NE(Backend(), first);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererOpenGLES30);
  EXPECT_EQ(BackendType(), unity::kRendererOpenGLES30);
}

TEST_F(PluginTest, ShutdownThenInitialiseBuildsAFreshBackEnd) {
  d3d11::RecordingDevice device;
  unity::UnityHost host(unity::kRendererD3D11);
  host.SetD3D11Device(device.Device());
  PluginLoad(host.Interfaces());
  host.FireDeviceEvent(unity::kDeviceEventBeforeReset);
  host.FireDeviceEvent(unity::kDeviceEventAfterReset);
  host.FireDeviceEvent(unity::kDeviceEventShutdown);
  EXPECT_EQ(LiveRenderAPICount(), 0);
  EXPECT_EQ(Backend(), nullptr);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererNull);
  EXPECT_EQ(device.LiveObjects(), 2);  // the device and its context: the back-end kept nothing
  host.FireDeviceEvent(unity::kDeviceEventAfterReset);  // no back-end: nothing to reach
  host.SetRendererType(unity::kRendererOpenGLES20);
  host.FireDeviceEvent(unity::kDeviceEventInitialize);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererOpenGLES20);
  EXPECT_EQ(BackendType(), unity::kRendererOpenGLES20);
  EXPECT_EQ(LiveRenderAPICount(), 1);
  EXPECT_EQ(host.CountCalls("GetInterface:d3d11"), 1u);  // only the first initialise was Direct3D 11
}

TEST_F(PluginTest, DeviceEventsFromAnotherThreadAndTheRenderThreadShareTheLock) {
  unity::UnityHost host(unity::kRendererOpenGLCore);
  PluginLoad(host.Interfaces());
  std::thread engine([&] {
    for (int i = 0; i < 200; ++i) {
      host.FireDeviceEvent(unity::kDeviceEventShutdown);
      host.FireDeviceEvent(unity::kDeviceEventInitialize);
    }
  });
  std::thread render([&] {
    for (int i = 0; i < 200; ++i) {
      auto lock = LockRenderBackend();
      if (RenderAPI* api = EnsureRenderBackend()) api->OnFrameEnd(1);
    }
  });
  engine.join();
  render.join();
  EXPECT_EQ(LiveRenderAPICount(), 1);
}

TEST_F(PluginTest, MissingRegistryOrInterfacesAreLoggedAndStartUpGoesOn) {
  PluginLoad(nullptr);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Error! UnityPluginLoad: interface registry is null"});
  EXPECT_NE(KinetManager::Instance(), nullptr);  // the later steps still ran
  ASSERT_NE(AvatarRendererManager::Instance(), nullptr);  // made, though it has nothing to attach to
  EXPECT_FALSE(AvatarRendererManager::Instance()->IsAttached());
  PluginUnload();  // no graphics interface: nothing to unregister

  log.Clear();
  unity::UnityHost host(unity::kRendererD3D11);
  host.RemoveInterface(unity::kGraphicsInterfaceGuid);
  host.RemoveInterface(unity::kEngineRendererInterfaceGuid);
  PluginLoad(host.Interfaces());
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Error! UnityPluginLoad: graphics interface not found",
                                                   "Error! UnityPluginLoad: engine renderer interface not found"}));
  auto lock = LockRenderBackend();
  EXPECT_EQ(CurrentRenderBackend(), nullptr);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererNull);
}

// An engine whose Direct3D 11 interface throws when the back-end asks it for the device: the
// engine's callback must not see the exception, start-up must go on, and a shutdown must still
// destroy the back-end.
struct ThrowingD3D11 : unity::IUnityGraphicsD3D11 {
  ThrowingD3D11() {
    GetDevice = []() -> void* { throw std::runtime_error("device lost"); };
  }
};

TEST_F(PluginTest, ABackEndThatThrowsStaysInsideTheLibrary) {
  static_assert(noexcept(OnGraphicsDeviceEvent(0)), "the engine's callback throws nothing");
  unity::UnityHost host(unity::kRendererD3D11);
  ThrowingD3D11 d3d11;
  host.Interfaces()->RegisterInterface(&unity::kD3D11InterfaceGuid, &d3d11);
  const std::string failure = "Error! OnGraphicsDeviceEvent: the render back-end failed";

  PluginLoad(host.Interfaces());
  EXPECT_NE(KinetManager::Instance(), nullptr);  // start-up ran to its end
  EXPECT_TRUE(AvatarRendererManager::Get().IsAttached());
  EXPECT_EQ(log.Texts(), std::vector<std::string>{failure});

  struct Row {
    i32 event;
    bool fails;  // only the initialise event asks for the device
    i32 liveAfter;
    i32 rendererAfter;
  } rows[] = {
      {unity::kDeviceEventBeforeReset, false, 1, unity::kRendererD3D11},
      {unity::kDeviceEventAfterReset, false, 1, unity::kRendererD3D11},
      {unity::kDeviceEventShutdown, false, 0, unity::kRendererNull},
      {unity::kDeviceEventInitialize, true, 1, unity::kRendererD3D11},
      {unity::kDeviceEventInitialize, true, 1, unity::kRendererD3D11},  // replaces, still one
  };
  for (const Row& r : rows) {
    log.Clear();
    host.FireDeviceEvent(r.event);
    EXPECT_EQ(log.Texts(), r.fails ? std::vector<std::string>{failure} : std::vector<std::string>{}) << r.event;
    EXPECT_EQ(LiveRenderAPICount(), r.liveAfter) << r.event;
    EXPECT_EQ(CurrentRendererType(), r.rendererAfter) << r.event;
  }
}

TEST_F(PluginTest, UnloadStopsDeviceEventsAndTheImageUnloadFreesEverything) {
  d3d11::RecordingDevice device;
  unity::UnityHost host(unity::kRendererD3D11);
  host.SetD3D11Device(device.Device());
  PluginLoad(host.Interfaces());
  PluginLoad(host.Interfaces());  // a repeated load registers once
  EXPECT_EQ(host.DeviceCallbackCount(), 1u);
  EXPECT_EQ(LiveRenderAPICount(), 1);
  const NativeHandle timer = GetTimerPool().Create();
  ASSERT_NE(GetTimerPool().Find(timer), nullptr);
  PluginUnload();
  EXPECT_EQ(host.DeviceCallbackCount(), 0u);
  EXPECT_EQ(host.CountCalls("UnregisterDeviceEventCallback"), 2u);  // one by the second load
  // The back-end goes with the device events; nothing else is torn down: a managed call
  // after the unload still finds its objects.
  EXPECT_EQ(LiveRenderAPICount(), 0);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererNull);
  EXPECT_NE(GetTimerPool().Find(timer), nullptr);
  EXPECT_NE(KinetManager::Instance(), nullptr);
  EXPECT_NE(AvatarRendererManager::Instance(), nullptr);
  EXPECT_NE(UpdateScheduler::Existing(), nullptr);
  // The engine no longer calls in, and its interfaces, which may go with it, are forgotten.
  EXPECT_EQ(host.RendererRecord().sync, nullptr);
  EXPECT_EQ(EngineInterfaces(), nullptr);
  EXPECT_EQ(EngineGraphics(), nullptr);
  host.FireDeviceEvent(unity::kDeviceEventInitialize);  // no longer reaches the library
  EXPECT_EQ(LiveRenderAPICount(), 0);
  PluginUnload();  // twice: still only the callback
  EXPECT_EQ(GetTimerPool().CountLive(), 1);

  // A later load keeps what exists and registers the callback again.
  PluginLoad(host.Interfaces());
  EXPECT_EQ(host.DeviceCallbackCount(), 1u);
  EXPECT_EQ(LiveRenderAPICount(), 1);
  EXPECT_NE(host.RendererRecord().sync, nullptr);
  EXPECT_NE(GetTimerPool().Find(timer), nullptr);
  PluginUnload();
  // A load by another engine after the unload calls only the new one.
  unity::UnityHost other(unity::kRendererD3D11);
  other.SetD3D11Device(device.Device());
  PluginLoad(other.Interfaces());
  EXPECT_EQ(other.DeviceCallbackCount(), 1u);
  EXPECT_NE(other.RendererRecord().sync, nullptr);
  EXPECT_EQ(host.CountCalls("UnregisterDeviceEventCallback"), 3u);
  PluginUnload();

  // The image's unload frees everything, in reverse order of creation.
  ReleaseLibraryState();
  EXPECT_EQ(LiveRenderAPICount(), 0);
  EXPECT_EQ(OcclusionQueryManager::Instance(), nullptr);
  EXPECT_EQ(AvatarRendererManager::Instance(), nullptr);
  EXPECT_EQ(BoneTextureManager::Instance(), nullptr);
  EXPECT_EQ(KinetManager::Instance(), nullptr);
  EXPECT_EQ(UpdateScheduler::Existing(), nullptr);
  EXPECT_EQ(EngineInterfaces(), nullptr);
  EXPECT_EQ(base::TeardownStepCount(), 0u);
  EXPECT_EQ(CategoryBytes(kCategoryTaggedFrame), 0u);
  EXPECT_EQ(GetTimerPool().Find(timer), nullptr);
  EXPECT_EQ(GetTimerPool().CountLive(), 0);  // the timer went with its pool
  EXPECT_TRUE(log.Lines().empty());
}

void LogA(const char*) {}
void LogB(const char*) {}

TEST_F(PluginTest, SetUnityCallbacksFillsLogSlotsAndReturnsTheSixth) {
  int marker = 0;
  EXPECT_EQ(SetEngineCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, &marker), &marker);
  EXPECT_EQ(EngineCallbackSlot(), &marker);
  ManagedLog1("still captured");  // null arguments leave the slots as they were
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"still captured"});
  SetEngineCallbacks(reinterpret_cast<void*>(&LogA), reinterpret_cast<void*>(&LogB), nullptr, nullptr, nullptr, nullptr);
  ManagedLog1("to LogB");
  EXPECT_EQ(log.Texts().size(), 1u);
  // A later load resets the engine slot to its function that does nothing.
  unity::UnityHost host;
  PluginLoad(host.Interfaces());
  EXPECT_NE(EngineCallbackSlot(), nullptr);
  EXPECT_NE(EngineCallbackSlot(), &marker);
}

TEST_F(PluginTest, EngineVersionGoesToTheBoneTextureManager) {
  EXPECT_EQ(BoneTextureManager::Instance(), nullptr);
  BoneTextureManager::Get().SetEngineVersion(2021);
  EXPECT_EQ(BoneTextureManager::Instance(), &BoneTextureManager::Get());
  EXPECT_EQ(BoneTextureManager::Get().EngineVersion(), 2021u);
}

TEST_F(PluginTest, AttachHappensOnce) {
  unity::UnityHost host;
  AvatarRendererManager& m = AvatarRendererManager::Get();
  EXPECT_FALSE(m.Attach(nullptr));
  EXPECT_EQ(log.Texts().size(), 1u);
  auto* renderer = static_cast<unity::IEngineRenderer*>(host.Interfaces()->GetInterface(&unity::kEngineRendererInterfaceGuid));
  EXPECT_TRUE(m.Attach(renderer));
  EXPECT_TRUE(m.Attach(renderer));
  EXPECT_EQ(host.CountCalls("GetRendererRecord"), 1u);
  EXPECT_EQ(m.EngineRenderer(), renderer);
}

}  // namespace
