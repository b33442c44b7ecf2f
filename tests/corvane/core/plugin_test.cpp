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

TEST_F(PluginTest, LoadRunsItsStepsInOrder) {
  unity::UnityHost host(unity::kRendererOpenGLCore);
  PluginLoad(host.Interfaces());
  EXPECT_EQ(host.Calls(), (std::vector<std::string>{"GetInterface:graphics", "GetInterface:renderer",
                                                    "RegisterDeviceEventCallback", "GetRenderer",
                                                    "GetInterface:probe", "GetRendererRecord"}));
  EXPECT_EQ(CurrentRendererType(), unity::kRendererOpenGLCore);
  {
    auto lock = LockRenderBackend();
    ASSERT_NE(CurrentRenderBackend(), nullptr);
    EXPECT_EQ(CurrentRenderBackend()->RendererType(), unity::kRendererOpenGLCore);
  }
  ASSERT_EQ(host.BackendEvents().size(), 1u);
  EXPECT_EQ(host.BackendEvents()[0].eventType, unity::kDeviceEventInitialize);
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
  EXPECT_EQ(LiveRenderAPICount(), 1);
  const void* first = host.BackendEvents().at(0).backend;
  host.SetRendererType(unity::kRendererOpenGLES30);
  host.FireDeviceEvent(unity::kDeviceEventInitialize);
  EXPECT_EQ(LiveRenderAPICount(), 1);
  EXPECT_EQ(host.DestroyedBackends(), std::vector<const void*>{first});
  EXPECT_EQ(CurrentRendererType(), unity::kRendererOpenGLES30);
  const auto events = host.BackendEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].rendererType, unity::kRendererOpenGLES30);
  EXPECT_EQ(events[1].eventType, unity::kDeviceEventInitialize);
}

TEST_F(PluginTest, ShutdownThenInitialiseBuildsAFreshBackEnd) {
  unity::UnityHost host(unity::kRendererD3D11);
  PluginLoad(host.Interfaces());
  host.FireDeviceEvent(unity::kDeviceEventBeforeReset);
  host.FireDeviceEvent(unity::kDeviceEventAfterReset);
  host.FireDeviceEvent(unity::kDeviceEventShutdown);
  EXPECT_EQ(LiveRenderAPICount(), 0);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererNull);
  host.FireDeviceEvent(unity::kDeviceEventAfterReset);  // no back-end: nothing to reach
  host.SetRendererType(unity::kRendererOpenGLES20);
  host.FireDeviceEvent(unity::kDeviceEventInitialize);
  EXPECT_EQ(CurrentRendererType(), unity::kRendererOpenGLES20);
  EXPECT_EQ(LiveRenderAPICount(), 1);
  const auto events = host.BackendEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1].eventType, unity::kDeviceEventBeforeReset);
  EXPECT_EQ(events[2].eventType, unity::kDeviceEventAfterReset);
  EXPECT_EQ(events[3].eventType, unity::kDeviceEventShutdown);  // reaches it before it goes
  EXPECT_EQ(events[4].rendererType, unity::kRendererOpenGLES20);
  EXPECT_NE(events[4].backend, nullptr);
  EXPECT_EQ(host.DestroyedBackends().size(), 1u);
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

// A back-end whose event handling throws: the engine's callback must not see the exception,
// start-up must go on, and a shutdown must still destroy the back-end.
struct ThrowingProbe : unity::IBackendProbe {
  static inline int destroyed = 0;
  ThrowingProbe() {
    OnDeviceEvent = [](const void*, i32, i32) { throw std::runtime_error("device lost"); };
    OnDestroyed = [](const void*) { ++destroyed; };
  }
};

TEST_F(PluginTest, ABackEndThatThrowsStaysInsideTheLibrary) {
  static_assert(noexcept(OnGraphicsDeviceEvent(0)), "the engine's callback throws nothing");
  unity::UnityHost host(unity::kRendererD3D11);
  ThrowingProbe probe;
  host.Interfaces()->RegisterInterface(&unity::kBackendProbeGuid, &probe);
  const std::string failure = "Error! OnGraphicsDeviceEvent: the render back-end failed";

  PluginLoad(host.Interfaces());
  EXPECT_NE(KinetManager::Instance(), nullptr);  // start-up ran to its end
  EXPECT_TRUE(AvatarRendererManager::Get().IsAttached());
  EXPECT_EQ(log.Texts(), std::vector<std::string>{failure});

  struct Row {
    i32 event;
    i32 liveAfter;
    i32 rendererAfter;
  } rows[] = {
      {unity::kDeviceEventBeforeReset, 1, unity::kRendererD3D11},
      {unity::kDeviceEventAfterReset, 1, unity::kRendererD3D11},
      {unity::kDeviceEventShutdown, 0, unity::kRendererNull},
      {unity::kDeviceEventInitialize, 1, unity::kRendererD3D11},
      {unity::kDeviceEventInitialize, 1, unity::kRendererD3D11},  // replaces, still one
  };
  for (const Row& r : rows) {
    log.Clear();
    host.FireDeviceEvent(r.event);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{failure}) << r.event;
    EXPECT_EQ(LiveRenderAPICount(), r.liveAfter) << r.event;
    EXPECT_EQ(CurrentRendererType(), r.rendererAfter) << r.event;
  }
  EXPECT_EQ(ThrowingProbe::destroyed, 2);  // by the shutdown, and by the replacing initialise
}

TEST_F(PluginTest, UnloadFreesWhatTheLoadMadeAndALaterLoadStartsAfresh) {
  unity::UnityHost host(unity::kRendererD3D11);
  PluginLoad(host.Interfaces());
  PluginLoad(host.Interfaces());  // a repeated load registers once
  EXPECT_EQ(host.DeviceCallbackCount(), 1u);
  EXPECT_EQ(LiveRenderAPICount(), 1);
  const NativeHandle timer = GetTimerPool().Create();
  ASSERT_NE(GetTimerPool().Find(timer), nullptr);
  PluginUnload();
  EXPECT_EQ(host.DeviceCallbackCount(), 0u);
  EXPECT_EQ(host.CountCalls("UnregisterDeviceEventCallback"), 2u);  // one by the second load
  EXPECT_EQ(LiveRenderAPICount(), 0);
  EXPECT_EQ(host.RendererRecord().appendRecord, nullptr);
  EXPECT_EQ(host.RendererRecord().endOfFrame, nullptr);
  EXPECT_EQ(host.RendererRecord().sync, nullptr);
  EXPECT_EQ(OcclusionQueryManager::Instance(), nullptr);
  EXPECT_EQ(AvatarRendererManager::Instance(), nullptr);
  EXPECT_EQ(BoneTextureManager::Instance(), nullptr);
  EXPECT_EQ(KinetManager::Instance(), nullptr);
  EXPECT_EQ(UpdateScheduler::Existing(), nullptr);
  EXPECT_EQ(EngineInterfaces(), nullptr);
  EXPECT_EQ(base::TeardownStepCount(), 0u);
  EXPECT_EQ(CategoryBytes(kCategoryTaggedFrame), 0u);
  PluginUnload();  // nothing left to free

  PluginLoad(host.Interfaces());
  EXPECT_EQ(host.DeviceCallbackCount(), 1u);
  EXPECT_EQ(LiveRenderAPICount(), 1);
  EXPECT_NE(UpdateScheduler::Existing(), nullptr);
  EXPECT_NE(host.RendererRecord().sync, nullptr);
  EXPECT_EQ(GetTimerPool().Find(timer), nullptr);
  EXPECT_EQ(GetTimerPool().CountLive(), 0);  // the timer went with its pool
  PluginUnload();
  EXPECT_EQ(LiveRenderAPICount(), 0);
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
