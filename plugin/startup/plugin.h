#pragma once
// The plug-in's engine-facing state: the interfaces UnityPluginLoad received, the renderer
// type, the render back-end and the engine callback slot, and the load, unload and
// graphics-device event steps.
#include <mutex>

#include "common/base/types.h"
#include "platform/unity/unity_interfaces.h"

namespace corvane {

class RenderAPI;

// Room the occlusion-query manager is made with.
inline constexpr u32 kOcclusionQueryCapacity = 500;

// UnityPluginLoad. A null registry or a missing interface is logged; start-up goes on.
void PluginLoad(unity::IUnityInterfaces* interfaces);
// UnityPluginUnload: the engine stops calling in (the device-event callback is unregistered,
// the avatar renderers' frame callbacks are taken back), the render back-end that the device
// events kept is destroyed and the engine's interfaces are forgotten; the pools, managers and
// workers stay until the image is unloaded. A later UnityPluginLoad takes the interfaces and
// registers the callbacks again, makes a back-end and keeps what exists.
void PluginUnload();
// Frees everything the library made since it was loaded, in reverse order of creation: the
// workers are stopped and joined first, then the steps of base::AtTeardown run (the back-end
// and the engine's callbacks, the animation manager, the render managers, the pools with their
// objects, the log store and queue, the scheduler, the frame memory). Run when the image is
// unloaded.
void ReleaseLibraryState();
// The image is being unloaded: from now on the library's clean-up calls nothing of the engine's.
void ForgetEngineAtImageUnload();
// The graphics-device event callback handed to the engine; it throws nothing back.
void OnGraphicsDeviceEvent(i32 eventType) noexcept;

// SetUnityCallbacks: non-null a .. e fill log slots 1 .. 5; f goes into the engine callback
// slot and is returned.
void* SetEngineCallbacks(void* a, void* b, void* c, void* d, void* e, void* f);
void* EngineCallbackSlot();

unity::IUnityInterfaces* EngineInterfaces();
unity::IUnityGraphics* EngineGraphics();
unity::IEngineRenderer* EngineRendererInterface();
i32 CurrentRendererType();

// One mutex guards creating, replacing, destroying and using the render back-end.
std::unique_lock<std::mutex> LockRenderBackend();
// With the lock held: the current back-end, or null.
RenderAPI* CurrentRenderBackend();
// With the lock held: makes a back-end for the renderer type the graphics interface reports
// when there is none, as at the initialise event; the back-end or null.
RenderAPI* EnsureRenderBackend();

}  // namespace corvane
