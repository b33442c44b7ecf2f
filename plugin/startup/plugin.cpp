#include "plugin/startup/plugin.h"

#include <atomic>

#include "common/base/teardown.h"
#include "core/frame/tagged_frame_allocator.h"
#include "core/log/log.h"
#include "core/pool/pool_singleton.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/kinet_runtime.h"
#include "plugin/startup/render_events.h"
#include "render/avatar_renderer.h"
#include "render/avatar_renderer_manager.h"
#include "render/occlusion_query_manager.h"
#include "render/render_api.h"

namespace corvane {

namespace {
std::atomic<unity::IUnityInterfaces*> gInterfaces{nullptr};
std::atomic<unity::IUnityGraphics*> gGraphics{nullptr};
std::atomic<unity::IEngineRenderer*> gEngineRenderer{nullptr};
std::atomic<i32> gRendererType{unity::kRendererNull};

// The device-event thread and the render thread both create back-ends, so one
// mutex guards the pointer and every use of the back-end.
constinit std::mutex gBackendMutex;
RenderAPI* gBackend = nullptr;

void NoEngineCallback() {}
std::atomic<void*> gEngineCallbackSlot{reinterpret_cast<void*>(&NoEngineCallback)};

i32 QueryRendererType() {
  unity::IUnityGraphics* g = gGraphics.load(std::memory_order_acquire);
  if (!g || !g->GetRenderer) return unity::kRendererNull;
  return g->GetRenderer();
}

// Lock held. A replaced back-end is destroyed, not leaked.
void ReplaceBackend(RenderAPI* next) {
  RenderAPI* old = gBackend;
  gBackend = next;
  delete old;
}

// Logging can throw too (the text is copied); the failure is then only dropped.
void LogDeviceEventFailure() noexcept {
  try {
    ManagedLog1("Error! OnGraphicsDeviceEvent: the render back-end failed");
  } catch (...) {
  }
}

// Lock held: the event reaches the back-end, and the occlusion-query manager then exists.
// A back-end that throws is logged, so that a shutdown still destroys it.
void ForwardToBackend(i32 eventType) noexcept {
  if (!gBackend) return;
  try {
    gBackend->ProcessDeviceEvent(eventType, gInterfaces.load(std::memory_order_acquire));
    OcclusionQueryManager::Get(kOcclusionQueryCapacity);
  } catch (...) {
    LogDeviceEventFailure();
  }
}

// Lock held: a back-end for the renderer type the engine reports now. If making it throws,
// the earlier back-end and renderer type stay.
void CreateBackendForCurrentRenderer() {
  const i32 type = QueryRendererType();
  RenderAPI* next = CreateRenderAPI(type);
  gRendererType.store(type, std::memory_order_release);
  ReplaceBackend(next);
}

template <typename T>
T* FindInterface(unity::IUnityInterfaces* interfaces, const unity::InterfaceGuid& guid, const char* missing) {
  if (!interfaces || !interfaces->GetInterface) return nullptr;
  auto* found = static_cast<T*>(interfaces->GetInterface(&guid));
  // Engine interfaces are checked before use.
  if (!found) ManagedLog1(missing);
  return found;
}

void UnregisterDeviceEventCallback() {
  unity::IUnityGraphics* g = gGraphics.load(std::memory_order_acquire);
  if (g && g->UnregisterDeviceEventCallback) g->UnregisterDeviceEventCallback(&OnGraphicsDeviceEvent);
}

// What a load took from the engine and made for it, let go in one step of the library's
// unload. It is registered last in a load, so it runs first: the engine stops calling in
// before anything it could call goes.
std::atomic<bool> gEngineStepRegistered{false};
// False once the image itself is being unloaded: at process exit the engine's objects may be
// gone already, so nothing of the engine's is called then, and the back-end (whose
// destruction talks to the device) is left as it is.
std::atomic<bool> gEngineReachable{true};

// The engine stops calling in (device events, the avatar renderers' frame callbacks), the
// back-end that served its device goes, and the engine's interfaces are forgotten: they may go
// with the engine. `callEngine` false (the image's unload at process exit): nothing of the
// engine's is called, only the pointers are dropped.
void LetGoOfTheEngine(bool callEngine) {
  if (callEngine) {
    UnregisterDeviceEventCallback();
    // The avatar renderers' engine objects are the engine's: no renderer refers to one past
    // this point, so freeing the renderers later touches nothing of the engine's.
    if (NativeObjectPool<AvatarRenderer>* renderers = PoolSingleton<AvatarRenderer>::pool.load(std::memory_order_acquire)) {
      UpdateScheduler::SyncWithWorkers();
      renderers->ForEach([](AvatarRenderer& r) { r.ReleaseEngineObject(); });
    }
    if (AvatarRendererManager* m = AvatarRendererManager::Instance()) m->Detach();
    std::lock_guard<std::mutex> lock(gBackendMutex);
    // As when the device goes: the committed frames name this engine's textures and buffers,
    // so they are consumed now (releases played, uploads skipped) and the bindings dropped;
    // a later load must not upload an old frame into a device it never saw.
    ForgetDeviceResources(gBackend);
    ReplaceBackend(nullptr);
  }
  gRendererType.store(unity::kRendererNull, std::memory_order_release);
  gEngineRenderer.store(nullptr, std::memory_order_release);
  gGraphics.store(nullptr, std::memory_order_release);
  gInterfaces.store(nullptr, std::memory_order_release);
}

void ReleaseEngineState() {
  gEngineStepRegistered.store(false, std::memory_order_release);
  LetGoOfTheEngine(gEngineReachable.load(std::memory_order_acquire));
  gEngineCallbackSlot.store(reinterpret_cast<void*>(&NoEngineCallback), std::memory_order_release);
}

// Registers the engine step when the load ends, however it ends.
struct EngineStepAtLoadEnd {
  ~EngineStepAtLoadEnd() {
    if (!gEngineStepRegistered.exchange(true, std::memory_order_acq_rel)) base::AtTeardown(&ReleaseEngineState);
  }
};
}  // namespace

void PluginLoad(unity::IUnityInterfaces* interfaces) {
  // A repeated load must not leave the callback registered twice.
  UnregisterDeviceEventCallback();
  EngineStepAtLoadEnd registerWhenDone;
  gInterfaces.store(interfaces, std::memory_order_release);
  if (!interfaces || !interfaces->GetInterface) ManagedLog1("Error! UnityPluginLoad: interface registry is null");
  auto* graphics = FindInterface<unity::IUnityGraphics>(interfaces, unity::kGraphicsInterfaceGuid,
                                                        "Error! UnityPluginLoad: graphics interface not found");
  gGraphics.store(graphics, std::memory_order_release);
  auto* engineRenderer = FindInterface<unity::IEngineRenderer>(
      interfaces, unity::kEngineRendererInterfaceGuid, "Error! UnityPluginLoad: engine renderer interface not found");
  gEngineRenderer.store(engineRenderer, std::memory_order_release);
  if (graphics && graphics->RegisterDeviceEventCallback) graphics->RegisterDeviceEventCallback(&OnGraphicsDeviceEvent);
  // A back-end that cannot be made must not stop the rest of start-up.
  try {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    CreateBackendForCurrentRenderer();
    ForwardToBackend(unity::kDeviceEventInitialize);
  } catch (...) {
    LogDeviceEventFailure();
  }
  gEngineCallbackSlot.store(reinterpret_cast<void*>(&NoEngineCallback), std::memory_order_release);
  CreateTaggedFrameAllocatorRegistry();
  GetUpdateScheduler();  // its workers start with RestartThread
  // The manager exists from here on, attached or not (a missing interface is logged above).
  AvatarRendererManager& avatarRenderers = AvatarRendererManager::Get();
  if (engineRenderer) avatarRenderers.Attach(engineRenderer);
  InitKinetRuntime();
  UpdateScheduler::SyncWithWorkers();
}

// The engine stops calling in; the pools, managers and workers stay, so a managed call that
// arrives after the unload still finds its objects, and the image's unload frees them. The
// render back-end lives by the device events: with none to come it goes now, while the engine
// and its device are known to be there (at the image's unload they may be gone).
void PluginUnload() { LetGoOfTheEngine(true); }

void ForgetEngineAtImageUnload() { gEngineReachable.store(false, std::memory_order_release); }

void OnGraphicsDeviceEvent(i32 eventType) noexcept {
  // The engine calls this directly: nothing may be thrown back into it.
  try {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    // A device that goes takes its textures and buffers along: the frames that name them are
    // consumed first, then the bindings go.
    if (eventType == unity::kDeviceEventShutdown || (eventType == unity::kDeviceEventInitialize && gBackend))
      ForgetDeviceResources(gBackend);
    if (eventType == unity::kDeviceEventInitialize) CreateBackendForCurrentRenderer();
    ForwardToBackend(eventType);
    if (eventType == unity::kDeviceEventShutdown) {
      ReplaceBackend(nullptr);
      gRendererType.store(unity::kRendererNull, std::memory_order_release);
    }
  } catch (...) {
    LogDeviceEventFailure();
  }
}

void* SetEngineCallbacks(void* a, void* b, void* c, void* d, void* e, void* f) {
  // The first five arguments connect the log slots.
  void* logs[5] = {a, b, c, d, e};
  for (int i = 0; i < 5; ++i)
    if (logs[i]) SetLogSlot(i + 1, reinterpret_cast<LogCallback>(logs[i]));
  gEngineCallbackSlot.store(f, std::memory_order_release);
  return f;
}

void* EngineCallbackSlot() { return gEngineCallbackSlot.load(std::memory_order_acquire); }

unity::IUnityInterfaces* EngineInterfaces() { return gInterfaces.load(std::memory_order_acquire); }
unity::IUnityGraphics* EngineGraphics() { return gGraphics.load(std::memory_order_acquire); }
unity::IEngineRenderer* EngineRendererInterface() { return gEngineRenderer.load(std::memory_order_acquire); }
i32 CurrentRendererType() { return gRendererType.load(std::memory_order_acquire); }

std::unique_lock<std::mutex> LockRenderBackend() { return std::unique_lock<std::mutex>(gBackendMutex); }
RenderAPI* CurrentRenderBackend() { return gBackend; }

RenderAPI* EnsureRenderBackend() {
  if (!gBackend) {
    CreateBackendForCurrentRenderer();
    ForwardToBackend(unity::kDeviceEventInitialize);
  }
  return gBackend;
}

}  // namespace corvane
