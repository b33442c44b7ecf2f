// Corvane: loaded as the engine loads it, started with the stand-in interface registry and
// the null renderer, then driven through the core's exports the way the managed game does.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/dynamic_library.h"
#include "platform/os/thread.h"
#include "platform/d3d11/recording_device.h"
#include "platform/unity/unity_host.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/host.h"

namespace {

// Global because the log callbacks are plain function pointers without a context argument. Steps
// that check log output clear it first, so indices count from that step.
std::vector<std::string> gGeneral;  // what reached log slot 2

void PrintWarning(const char* text) { std::printf("    [log 1] %s\n", text); }
void PrintGeneral(const char* text) {
  // The text is stored untrimmed, so the checks compare exactly what the plug-in sent. Only the
  // printed copy loses its trailing newlines, which keeps the console to one line per message.
  gGeneral.emplace_back(text);
  std::string line(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  std::printf("    [log 2] %s\n", line.c_str());
}
void PrintCloth(const char* text) { std::printf("    [log 3] %s\n", text); }

// The position is the argument passed to GetMemoryUsed, so the order matters and the length must
// match the loop bound of 9.
const char* const kCategories[9] = {"AvatarAnimationData", "AvatarAnimator", "Skeleton",
                                    "SkinMesh",            "Cloth",          "BoneTexCpuBuffer",
                                    "TaggedFrame",         "Misc",           "(unused ninth entry)"};

// Returns 0 only if every check passed. A library that won't open or a missing export returns 1 at
// once, since nothing after that point could run.
int RunCorvane(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  // Counts a failed check and carries on, so one run reports all mismatches.
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };

  // Declared before the engine and the recording device, so it is destroyed after both of them.
  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return 1;
  auto load = lib.Function<void (*)(unity::IUnityInterfaces*)>("UnityPluginLoad");
  auto unload = lib.Function<void (*)()>("UnityPluginUnload");
  auto setCallbacks = lib.Function<void* (*)(void*, void*, void*, void*, void*, void*)>("SetUnityCallbacks");
  auto setVersion = lib.Function<void (*)(unsigned)>("SetUnityEngineVersion");
  auto createTimer = lib.Function<unsigned (*)()>("CreateTimer");
  auto startTimer = lib.Function<unsigned (*)(unsigned)>("StartTimerRecord");
  auto elapse = lib.Function<float (*)(unsigned)>("GetTimeElapse");
  auto releaseTimer = lib.Function<unsigned (*)(unsigned)>("ReleaseTimer");
  auto addLog = lib.Function<unsigned (*)(const char*, const char*, const char*, unsigned, unsigned)>("AddCSharpLog");
  auto clearLog = lib.Function<unsigned (*)()>("ClearCSharpLog");
  auto memoryUsed = lib.Function<unsigned long long (*)(int)>("GetMemoryUsed");
  auto dumpInstances = lib.Function<unsigned (*)()>("DumpAllNativeInstances");
  auto dumpMemories = lib.Function<unsigned (*)()>("DumpAllNativeMemories");
  // All pointers are tested before the first call, because calling through a null one would crash
  // instead of reporting a failure.
  if (!load || !unload || !setCallbacks || !setVersion || !createTimer || !startTimer || !elapse || !releaseTimer ||
      !addLog || !clearLog || !memoryUsed || !dumpInstances || !dumpMemories) {
    std::printf("  an export is missing\n");
    return 1;
  }
  std::printf("  loaded %s on thread %u\n", ctx.LibraryPath("Corvane").c_str(), os::CurrentThreadId());

  unity::UnityHost engine(unity::kRendererNull);
  load(engine.Interfaces());
  std::printf("  UnityPluginLoad with renderer type %d; the plug-in called:", engine.RendererType());
  for (const std::string& c : engine.Calls()) std::printf(" %s", c.c_str());
  std::printf("\n");
  check(engine.DeviceCallbackCount() == 1, "the device-event callback is registered");
  check(engine.CountCalls("GetInterface:d3d11") == 0, "the null renderer gets no render back-end");
  check(engine.RendererRecord().sync != nullptr, "the avatar renderer manager installed its frame callbacks");

  int marker = 0;
  // Only the address of marker matters: it is a unique value that shows the sixth argument comes
  // back unchanged.
  void* returned = setCallbacks(reinterpret_cast<void*>(&PrintWarning), reinterpret_cast<void*>(&PrintGeneral),
                                reinterpret_cast<void*>(&PrintCloth), nullptr, nullptr, &marker);
  check(returned == &marker, "SetUnityCallbacks connects log slots 1-3 and returns its sixth argument");
  setVersion(2021);

  std::printf("  timers: create three, release the first, create again, release a stale handle\n");
  const unsigned t0 = createTimer(), t1 = createTimer(), t2 = createTimer();
  std::printf("    handles 0x%08X 0x%08X 0x%08X\n", t0, t1, t2);
  // The third handle, for example, is index 2 with version 0: 2 << 16 | 0 = 0x00020000.
  check(t0 == 0x00000000u && t1 == 0x00010000u && t2 == 0x00020000u, "handles are index << 16 | version");
  check(releaseTimer(t0) == 0, "ReleaseTimer releases a live timer");
  const unsigned t3 = createTimer();
  std::printf("    reused handle 0x%08X\n", t3);
  // Slot 0 is reused with its version raised from 0 to 1, giving 0 << 16 | 1. From here t0 is
  // stale although its index is in use again.
  check(t3 == 0x00000001u, "the freed slot comes back with the next version");
  gGeneral.clear();
  check(releaseTimer(t0) == 0xFFFFFFFFu, "a stale handle is refused");
  // The match is exact, including spacing and the unclosed bracket. The size is still 3 because t3
  // took over slot 0 instead of adding a fourth.
  check(!gGeneral.empty() && gGeneral.back() == "Error! version not match (id: 0size: 3",
        "and logged with its index and the slot count");

  startTimer(t1);
  os::SleepMilliseconds(25);
  const float ms = elapse(t1);
  std::printf("  timer 0x%08X measured %.2f ms over a 25 ms sleep\n", t1, ms);
  // The lower bound allows 1 ms of timer slack and the upper one a slow scheduler. A result in the
  // wrong unit, such as 0.025 or 25000, fails.
  check(ms >= 24.0f && ms < 1000.0f, "GetTimeElapse measures the interval");
  check(elapse(t0) == -1.0f, "GetTimeElapse of a stale handle is -1");

  // Starts at the success value, so the check passes only if the worker really stored the failure
  // value. The join makes the result safe to read.
  unsigned offThread = 0;
  check(addLog("startup", "demo", "first entry", 1, 2) == 0, "AddCSharpLog on the main thread");
  check(addLog("startup", "demo", "second entry", 3, 4) == 0, "AddCSharpLog into the same group");
  std::thread([&] { offThread = addLog("worker", "demo", "refused", 0, 0); }).join();
  check(offThread == 0xFFFFFFFFu, "AddCSharpLog off the main thread adds nothing and fails");
  check(clearLog() == 0, "ClearCSharpLog empties the store");

  // Starts at the failure value, the reverse of the previous test, so a call that never ran can't
  // pass.
  unsigned offTimer = 0xFFFFFFFFu;
  std::thread([&] { offTimer = createTimer(); }).join();
  check(offTimer != 0xFFFFFFFFu, "CreateTimer off the main thread is carried out (its message waits)");

  std::printf("  GetMemoryUsed:\n");
  for (int i = 0; i < 9; ++i) std::printf("    %d %-22s %llu KB\n", i, kCategories[i], memoryUsed(i));
  // Index 9 is the first one past the table. The expected value is 32 one-bits widened to 64, not
  // a 64-bit -1.
  check(memoryUsed(9) == 0xFFFFFFFFull, "GetMemoryUsed(9) is the failure value");

  std::printf("  DumpAllNativeInstances (the queued off-thread message comes first):\n");
  // Cleared just before the dump so that entry 0 is the worker's queued message and the pool lines
  // start at entry 1.
  gGeneral.clear();
  dumpInstances();
  // The size is tested first, so a short log fails the check instead of being indexed out of
  // range.
  check(gGeneral.size() == 8 && gGeneral[0] == "Error! Create() can onlybe called in mainthread",
        "the worker's message reached the log on the next main-thread call");
  check(gGeneral.size() == 8 && gGeneral[1] == "Type: SkeletonInstance Count: 0", "one line per reported pool");
  std::printf("  DumpAllNativeMemories:\n");
  dumpMemories();

  std::printf("  device events: the engine switches to Direct3D 11 (a recording device), then shuts it down\n");
  d3d11::RecordingDevice device;
  // Device and renderer type are both set before the event fires, so they are in place when the
  // plug-in's callback runs.
  engine.SetD3D11Device(device.Device());
  engine.SetRendererType(unity::kRendererD3D11);
  engine.FireDeviceEvent(unity::kDeviceEventInitialize);
  check(engine.CountCalls("GetInterface:d3d11") == 1, "an initialise event builds a back-end that takes the engine's device");
  engine.FireDeviceEvent(unity::kDeviceEventShutdown);
  check(device.LiveObjects() == 2, "the shutdown event destroys it, holding nothing of the device");
  // The recording device was declared after the engine and is destroyed before it, so the engine's
  // pointer is dropped here rather than left dangling.
  engine.SetD3D11Device(nullptr);
  engine.SetRendererType(unity::kRendererNull);

  // t0 is left out because t3 now owns its slot. The handle made on the worker thread is released
  // here like the others.
  for (unsigned h : {t1, t2, t3, offTimer}) releaseTimer(h);
  unload();
  check(engine.DeviceCallbackCount() == 0, "UnityPluginUnload unregisters the device-event callback");
  setCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("corvane", 10, RunCorvane);
