// The engine's editor loads and unloads the plug-in many times in one process. Each cycle
// here opens libCorvane.so, starts it, uses the core (timers, workers running frames, logs
// from another thread, the managed log store, the dumps, a device event), unloads it through
// UnityPluginUnload, which only stops the device events: the live objects' exports still
// answer and frames still run. Closing the image frees everything; it must really go away,
// and the heap must end each cycle where the previous one ended.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <thread>

#include "platform/unity/unity_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CORVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define CORVANE_LEAK_CHECK 1
#endif
#endif

namespace {

template <typename F>
F Symbol(void* image, const char* name) {
  return reinterpret_cast<F>(dlsym(image, name));
}

void NoLog(const char*) {}

// One load/use/unload/close cycle; false (with a message) when a step failed.
::testing::AssertionResult Cycle() {
  unity::UnityHost host(unity::kRendererD3D11);  // records every call: one per cycle
  void* image = dlopen(CORVANE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!image) return ::testing::AssertionFailure() << dlerror();
  auto load = Symbol<void (*)(unity::IUnityInterfaces*)>(image, "UnityPluginLoad");
  auto unload = Symbol<void (*)()>(image, "UnityPluginUnload");
  auto callbacks = Symbol<void* (*)(void*, void*, void*, void*, void*, void*)>(image, "SetUnityCallbacks");
  auto createTimer = Symbol<unsigned (*)()>(image, "CreateTimer");
  auto startTimer = Symbol<unsigned (*)(unsigned)>(image, "StartTimerRecord");
  auto releaseTimer = Symbol<unsigned (*)(unsigned)>(image, "ReleaseTimer");
  auto elapsed = Symbol<float (*)(unsigned)>(image, "GetTimeElapse");
  auto restart = Symbol<void (*)()>(image, "RestartThread");
  auto post = Symbol<void (*)(unsigned char)>(image, "PostUpdateAnimationSystem");
  auto waitAll = Symbol<void (*)()>(image, "WaitAllWorkerUpdated");
  auto addLog = Symbol<unsigned (*)(const char*, const char*, const char*, unsigned, unsigned)>(image, "AddCSharpLog");
  auto dumpInstances = Symbol<unsigned (*)()>(image, "DumpAllNativeInstances");
  auto dumpMemories = Symbol<unsigned (*)()>(image, "DumpAllNativeMemories");
  if (!load || !unload || !callbacks || !createTimer || !startTimer || !releaseTimer || !elapsed || !restart || !post ||
      !waitAll || !addLog || !dumpInstances || !dumpMemories)
    return ::testing::AssertionFailure() << "an export is missing";

  callbacks(reinterpret_cast<void*>(&NoLog), reinterpret_cast<void*>(&NoLog), reinterpret_cast<void*>(&NoLog),
            nullptr, nullptr, nullptr);
  load(host.Interfaces());
  restart();
  for (int frame = 0; frame < 3; ++frame) {
    post(0);
    waitAll();
  }
  unsigned kept[8];
  for (unsigned& t : kept) startTimer(t = createTimer());  // left for the unload to free
  releaseTimer(kept[0]);
  std::thread([&] { releaseTimer(createTimer()); }).join();  // logs wait in the queue
  addLog("group", "first", "second", 1, 2);
  dumpInstances();
  dumpMemories();
  // The engine shuts its device down before it unloads the plug-in.
  host.FireDeviceEvent(unity::kDeviceEventInitialize);
  host.FireDeviceEvent(unity::kDeviceEventShutdown);
  unload();
  if (host.DeviceCallbackCount() != 0) return ::testing::AssertionFailure() << "device callback still registered";
  if (host.RendererRecord().sync) return ::testing::AssertionFailure() << "renderer record still calls in";
  // Nothing else went: the kept timers answer, a frame runs, and a new timer is made.
  for (unsigned i = 1; i < 8; ++i)
    if (elapsed(kept[i]) < 0.0f) return ::testing::AssertionFailure() << "timer " << i << " went with the unload";
  if (elapsed(kept[0]) != -1.0f) return ::testing::AssertionFailure() << "a released timer answers";
  post(0);
  waitAll();
  if (createTimer() == ~0u) return ::testing::AssertionFailure() << "no timer after the unload";
  dumpInstances();
  if (dlclose(image) != 0) return ::testing::AssertionFailure() << dlerror();
  if (void* still = dlopen(CORVANE_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still);
    return ::testing::AssertionFailure() << "the image stayed mapped after its last close";
  }
  return ::testing::AssertionSuccess();
}

size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(LoadUnload, FiftyCyclesLeaveTheHeapFlat) {
  // The first cycles warm the loader's and the C library's own caches.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Cycle()) << "cycle " << i;
  const size_t before = HeapInUse();
  for (int i = 5; i < 50; ++i) ASSERT_TRUE(Cycle()) << "cycle " << i;
  const size_t after = HeapInUse();
  // A leak of one singleton per cycle would be kilobytes each time; allow loader noise only.
  const long long grown = static_cast<long long>(after) - static_cast<long long>(before);
  std::printf("heap growth over 45 cycles: %lld bytes\n", grown);
  EXPECT_LT(grown, 16 * 1024) << "heap grew by " << grown << " bytes over 45 cycles";
#ifdef CORVANE_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable blocks";
#endif
}

}  // namespace
