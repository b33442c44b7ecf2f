#pragma once
// A host implementation of the engine's plug-in interface for tests and the demo host: a
// registry with the graphics interface, the engine renderer interface and the back-end probe,
// a settable renderer type, device events fired to the registered callbacks, and a record of
// every call the plug-in made. One host is active at a time (the interfaces carry no context).
#include <mutex>
#include <string>
#include <vector>

#include "platform/unity/backend_probe.h"
#include "platform/unity/unity_interfaces.h"

namespace unity {

class UnityHost {
 public:
  struct BackendEvent {
    const void* backend;
    i32 rendererType;
    i32 eventType;
  };

  explicit UnityHost(i32 rendererType = kRendererNull);
  ~UnityHost();
  UnityHost(const UnityHost&) = delete;
  UnityHost& operator=(const UnityHost&) = delete;

  // What UnityPluginLoad receives.
  IUnityInterfaces* Interfaces() { return &registry_; }

  void SetRendererType(i32 type);
  i32 RendererType() const;

  // Makes an interface unavailable (GetInterface returns null for it) or available again.
  void RemoveInterface(const InterfaceGuid& guid);
  void RestoreDefaultInterfaces();

  // Calls every registered device-event callback with the event, on the calling thread.
  void FireDeviceEvent(i32 eventType);
  size_t DeviceCallbackCount() const;

  // Calls the plug-in made, in order: "GetInterface:graphics", "GetInterface:renderer",
  // "GetInterface:probe", "GetInterface:other", "GetRenderer", "RegisterDeviceEventCallback",
  // "UnregisterDeviceEventCallback", "GetRendererRecord", "CreateEngineObject",
  // "ReceiveFrameList", "GetNativeTexture".
  std::vector<std::string> Calls() const;
  size_t CountCalls(const std::string& name) const;
  void ClearCalls();

  // The engine renderer record the plug-in installs its frame callbacks into.
  const EngineRendererRecord& RendererRecord() const { return record_; }

  // What back-ends reported through the probe.
  std::vector<BackendEvent> BackendEvents() const;
  std::vector<const void*> DestroyedBackends() const;

  static UnityHost* Active();

 private:
  struct Entry {
    InterfaceGuid guid;
    IUnityInterface* ptr;
  };
  static IUnityInterface* GetInterfaceThunk(const InterfaceGuid* guid);
  static void RegisterInterfaceThunk(const InterfaceGuid* guid, IUnityInterface* ptr);
  static i32 GetRendererThunk();
  static void RegisterCallbackThunk(DeviceEventCallback callback);
  static void UnregisterCallbackThunk(DeviceEventCallback callback);
  static EngineRendererRecord* GetRendererRecordThunk();
  static EngineRendererObject* CreateEngineObjectThunk(u32 creationArgument);
  static void ReceiveFrameListThunk(const void* frameList);
  static void* GetNativeTextureThunk(u32 textureId);
  static void OnBackendEventThunk(const void* backend, i32 rendererType, i32 eventType);
  static void OnBackendDestroyedThunk(const void* backend);

  void Record(const char* call);

  mutable std::mutex mutex_;
  IUnityInterfaces registry_;
  IUnityGraphics graphics_;
  IEngineRenderer renderer_;
  IBackendProbe probe_;
  EngineRendererRecord record_{};
  std::vector<Entry> entries_;
  std::vector<DeviceEventCallback> callbacks_;
  std::vector<std::string> calls_;
  std::vector<BackendEvent> backendEvents_;
  std::vector<const void*> destroyed_;
  std::vector<EngineRendererObject*> objects_;
  i32 rendererType_;
  u32 nextEngineId_ = 1;
};

}  // namespace unity
