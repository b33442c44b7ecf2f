// Start-up through the built libCorvane.so in a fresh process, as the engine loads it: the
// loading thread is the main thread, UnityPluginLoad against the host stand-in, device
// events, the log slots connected through SetUnityCallbacks, and the core's exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d11/recording_device.h"
#include "platform/unity/unity_host.h"
#include "tests/support/library_under_test.h"

namespace {

using LoadFn = void (*)(unity::IUnityInterfaces*);
using VoidFn = void (*)();
using CallbacksFn = void* (*)(void*, void*, void*, void*, void*, void*);
using U32Fn = unsigned (*)();
using U32U32Fn = unsigned (*)(unsigned);
using F32U32Fn = float (*)(unsigned);
using MemUsedFn = unsigned long long (*)(int);
using MemCopyFn = unsigned (*)(const void*, void*, int, int, int);
using AddLogFn = unsigned (*)(const char*, const char*, const char*, unsigned, unsigned);

std::mutex gMutex;
std::vector<std::pair<int, std::string>> gLines;
void Slot1(const char* t) {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.emplace_back(1, t);
}
void Slot2(const char* t) {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.emplace_back(2, t);
}
void Slot3(const char* t) {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.emplace_back(3, t);
}
std::vector<std::string> General() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> out;
  for (auto& [slot, text] : gLines)
    if (slot == 2) out.push_back(text);
  return out;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's log slots of an earlier test's load have nothing to say to this one.
    {
      std::lock_guard<std::mutex> lock(gMutex);
      gLines.clear();
    }
    ASSERT_TRUE(lib.loaded()) << lib.error();
    load = lib.Get<LoadFn>("UnityPluginLoad");
    unload = lib.Get<VoidFn>("UnityPluginUnload");
    callbacks = lib.Get<CallbacksFn>("SetUnityCallbacks");
    ASSERT_TRUE(load && unload && callbacks);
  }
  // The engine unloads the plug-in before it closes it; the close then finds nothing left.
  void TearDown() override {
    if (unload) unload();
  }
  void Connect() {
    callbacks(reinterpret_cast<void*>(&Slot1), reinterpret_cast<void*>(&Slot2), reinterpret_cast<void*>(&Slot3),
              nullptr, nullptr, nullptr);
  }
  template <typename F>
  F Get(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  unity::UnityHost host{unity::kRendererNull};
  testsupport::LibraryUnderTest lib{CORVANE_PATH};
  LoadFn load = nullptr;
  VoidFn unload = nullptr;
  CallbacksFn callbacks = nullptr;
};

TEST_F(Startup, EveryExportOfTheCoreIsThere) {
  for (const char* name : {"UnityPluginLoad", "UnityPluginUnload", "SetUnityCallbacks", "SetUnityEngineVersion",
                           "RebindThreadsToCPUCores", "DumpAllNativeInstances", "DumpAllNativeMemories",
                           "GetMemoryUsed", "MemCopy", "AddCSharpLog", "ClearCSharpLog", "CreateTimer",
                           "StartTimerRecord", "GetTimeElapse", "ReleaseTimer"})
    EXPECT_NE(lib.Get<void*>(name), nullptr) << name;
  for (const char* internal : {"OnGraphicsDeviceEvent", "ManagedLog1", "IsMainThread", "TrackedAlloc"})
    EXPECT_EQ(lib.Get<void*>(internal), nullptr) << internal;
}

TEST_F(Startup, LoadWithTheNullRendererAndUnload) {
  load(host.Interfaces());
  EXPECT_EQ(host.Calls(), (std::vector<std::string>{"GetInterface:graphics", "GetInterface:renderer",
                                                    "RegisterDeviceEventCallback", "GetRenderer",
                                                    "GetRendererRecord"}));
  EXPECT_NE(host.RendererRecord().sync, nullptr);
  EXPECT_EQ(host.CountCalls("GetInterface:d3d11"), 0u);  // no back-end for the null renderer
  EXPECT_EQ(host.DeviceCallbackCount(), 1u);
  unload();
  EXPECT_EQ(host.DeviceCallbackCount(), 0u);
}

TEST_F(Startup, TheLoadingThreadStaysTheMainThread) {
  Connect();
  std::thread([&] { load(host.Interfaces()); }).join();  // the engine may call from elsewhere
  auto createTimer = Get<U32Fn>("CreateTimer");
  auto dumpInstances = Get<U32Fn>("DumpAllNativeInstances");
  ASSERT_NE(createTimer(), 0xFFFFFFFFu);
  EXPECT_TRUE(General().empty());  // created on the main thread: no message
  unsigned offThread = 0;
  std::thread([&] { offThread = createTimer(); }).join();
  EXPECT_EQ(offThread, 0x00010000u);  // carried out anyway
  EXPECT_TRUE(General().empty());     // the text waits for the main thread
  EXPECT_EQ(dumpInstances(), 0u);
  const auto lines = General();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Error! Create() can onlybe called in mainthread");
  EXPECT_EQ(lines[1], "Type: SkeletonInstance Count: 0");
  EXPECT_EQ(lines[7], "Type: NativeStringInstance Count: 0");
}

TEST_F(Startup, DeviceEventsReplaceAndDestroyBackEnds) {
  d3d11::RecordingDevice device;
  host.SetD3D11Device(device.Device());
  host.SetRendererType(unity::kRendererD3D11);
  load(host.Interfaces());
  EXPECT_EQ(host.CountCalls("GetInterface:d3d11"), 1u);  // the Direct3D 11 back-end took the device

  host.SetRendererType(unity::kRendererOpenGLCore);
  std::thread([&] { host.FireDeviceEvent(0); }).join();  // the engine's own thread
  host.FireDeviceEvent(1);
  host.SetRendererType(unity::kRendererD3D11);
  host.FireDeviceEvent(0);
  EXPECT_EQ(host.CountCalls("GetInterface:d3d11"), 2u);
  host.SetRendererType(unity::kRendererOpenGLES30);
  host.FireDeviceEvent(0);
  EXPECT_EQ(host.CountCalls("GetInterface:d3d11"), 2u);
  unload();
  // Every back-end that went released what it held of the device.
  EXPECT_EQ(device.LiveObjects(), 2);
  EXPECT_TRUE(device.Faults().empty());
}

TEST_F(Startup, NullRegistryIsLoggedAndTheLibraryStillWorks) {
  Connect();
  load(nullptr);
  EXPECT_EQ(General(), std::vector<std::string>{"Error! UnityPluginLoad: interface registry is null"});
  auto createTimer = Get<U32Fn>("CreateTimer");
  EXPECT_EQ(createTimer(), 0u);
  unload();
}

TEST_F(Startup, SetUnityCallbacksReturnsItsSixthArgument) {
  int marker = 0;
  EXPECT_EQ(callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, &marker), &marker);
  EXPECT_EQ(callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  Get<U32Fn>("DumpAllNativeMemories")();  // no slot connected: nowhere to go
  EXPECT_TRUE(General().empty());
  Connect();
  Get<U32Fn>("DumpAllNativeMemories")();
  const auto lines = General();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Type: AvatarAnimationData,Size: 0.000000 KB\n");
  EXPECT_EQ(lines[7].rfind("Type: Misc,Size: ", 0), 0u);
  lib.Get<void (*)(unsigned)>("SetUnityEngineVersion")(2019);
  lib.Get<void (*)()>("RebindThreadsToCPUCores")();
}

TEST_F(Startup, TimersThroughTheExports) {
  Connect();
  load(host.Interfaces());
  auto create = Get<U32Fn>("CreateTimer");
  auto start = Get<U32U32Fn>("StartTimerRecord");
  auto elapse = Get<F32U32Fn>("GetTimeElapse");
  auto release = Get<U32U32Fn>("ReleaseTimer");
  const unsigned t = create();
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(start(t), 0u);
  const float ms = elapse(t);
  EXPECT_GE(ms, 0.0f);
  EXPECT_LT(ms, 1000.0f);
  EXPECT_EQ(release(t), 0u);
  EXPECT_EQ(start(t), 0xFFFFFFFFu);
  EXPECT_EQ(elapse(t), -1.0f);
  EXPECT_EQ(release(t), 0xFFFFFFFFu);
  EXPECT_EQ(General(), std::vector<std::string>{"Error! id have been already released(id: 0size: 1"});
  EXPECT_EQ(create(), 1u);
}

// Four threads at once, each with timers of its own, through the exports: every call
// succeeds, the off-thread calls are logged once the main thread logs, and no timer is lost.
TEST_F(Startup, TimersFromFourThreadsAtOnce) {
  Connect();
  load(host.Interfaces());
  auto create = Get<U32Fn>("CreateTimer");
  auto start = Get<U32U32Fn>("StartTimerRecord");
  auto elapse = Get<F32U32Fn>("GetTimeElapse");
  auto release = Get<U32U32Fn>("ReleaseTimer");
  auto dumpInstances = Get<U32Fn>("DumpAllNativeInstances");
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      unsigned timers[3];
      for (int r = 0; r < kRounds; ++r) {
        for (unsigned& h : timers) {
          h = create();
          if (h == 0xFFFFFFFFu || start(h) != 0u || elapse(h) < 0.0f) failures.fetch_add(1);
        }
        for (unsigned h : timers)
          if (release(h) != 0u || elapse(h) != -1.0f) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Every slot went back: twelve timers at most were alive at once.
  const unsigned next = create();
  EXPECT_LT(next >> 16, 12u);
  EXPECT_EQ(release(next), 0u);
  dumpInstances();
  const auto lines = General();
  size_t creates = 0, releases = 0;
  for (const std::string& l : lines) {
    creates += l == "Error! Create() can onlybe called in mainthread";
    releases += l == "Error! Release() can onlybe called in mainthread";
  }
  EXPECT_GT(creates, 0u);
  EXPECT_GT(releases, 0u);
  EXPECT_EQ(lines.back(), "Type: NativeStringInstance Count: 0");
}

// A timer slot released and reused until its 16-bit version would wrap: the first handle
// never names a later timer.
TEST_F(Startup, StaleTimerHandleStaysDeadAfterEveryVersion) {
  load(host.Interfaces());
  auto create = Get<U32Fn>("CreateTimer");
  auto elapse = Get<F32U32Fn>("GetTimeElapse");
  auto release = Get<U32U32Fn>("ReleaseTimer");
  const unsigned first = create();
  ASSERT_EQ(first, 0u);
  unsigned h = first;
  for (unsigned v = 0; v < 0xFFFF; ++v) {
    ASSERT_EQ(release(h), 0u);
    h = create();
    ASSERT_NE(h, 0xFFFFFFFFu);
    ASSERT_EQ(elapse(first), -1.0f) << "after " << v + 1 << " reuses";
  }
  EXPECT_EQ(h, 0x00010000u);  // slot 0 retired after version 0xFFFE
  EXPECT_EQ(release(first), 0xFFFFFFFFu);
  EXPECT_GE(elapse(h), 0.0f);
}

TEST_F(Startup, ManagedLogStoreAndMemoryExports) {
  load(host.Interfaces());
  auto add = Get<AddLogFn>("AddCSharpLog");
  auto clear = Get<U32Fn>("ClearCSharpLog");
  auto used = Get<MemUsedFn>("GetMemoryUsed");
  auto copy = Get<MemCopyFn>("MemCopy");
  EXPECT_EQ(add("group", "a", "b", 1, 2), 0u);
  EXPECT_EQ(add(nullptr, nullptr, nullptr, 0, 0), 0u);
  unsigned offThread = 0;
  std::thread([&] { offThread = add("group", "a", "b", 1, 2); }).join();
  EXPECT_EQ(offThread, 0xFFFFFFFFu);
  EXPECT_EQ(clear(), 0u);
  EXPECT_EQ(used(8), 0u);
  EXPECT_EQ(used(9), 0xFFFFFFFFu);
  EXPECT_EQ(used(-1), 0xFFFFFFFFu);
  for (int i = 0; i < 8; ++i) EXPECT_LT(used(i), 0xFFFFFFFFull);
  const unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char dst[8] = {};
  EXPECT_EQ(copy(src, dst, 1, 1, 8), 0u);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[3], 8);
  EXPECT_EQ(copy(src, dst, 0, 0, 8), 0xFFFFFFFFu);
}

}  // namespace
