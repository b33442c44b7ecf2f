#pragma once
// A host implementation of the engine's plug-in interface for tests and the demo host: a
// registry with the graphics interface, the engine renderer interface and the Direct3D 11
// interface (a device the host is given), a settable renderer type, device events fired to the
// registered callbacks, a texture-id table, the frame lists the plug-in hands over (decoded
// when they arrive) and a record of every call the plug-in made. One host is active at a time
// (the interfaces carry no context).
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "platform/unity/unity_interfaces.h"

namespace unity {

class UnityHost {
 public:
  // One record of a frame list, as the engine reads it.
  struct DecodedRecord {
    i32 worker;
    u32 type;
    const void* payload;
    u8 head[16];  // the payload's first bytes, copied on arrival (zero without a payload)
  };
  struct DecodedRenderer {
    u32 id;
    std::vector<DecodedRecord> records;  // list 0 .. 3, each in append order
  };
  struct DecodedFrame {
    std::vector<u32> newIds, removedIds;
    std::vector<DecodedRenderer> live;
  };
  // Reads a frame list (56 bytes: counts and pointers of new, removed and live ids, then one
  // record-list header per live id) and walks every renderer's four record lists.
  static DecodedFrame DecodeFrameList(const void* frameList);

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

  // The device the Direct3D 11 interface hands out (null: none).
  void SetD3D11Device(void* device);
  // The engine's texture-id table: GetNativeTexture(id) answers texture (null removes it).
  void SetTexture(u32 id, void* texture);
  // Frame lists received so far, decoded.
  std::vector<DecodedFrame> Frames() const;

  // Calls the plug-in made, in order: "GetInterface:graphics", "GetInterface:renderer",
  // "GetInterface:d3d11", "GetInterface:other", "GetRenderer", "RegisterDeviceEventCallback",
  // "UnregisterDeviceEventCallback", "GetRendererRecord", "CreateEngineObject",
  // "ReceiveFrameList", "GetNativeTexture".
  std::vector<std::string> Calls() const;
  size_t CountCalls(const std::string& name) const;
  void ClearCalls();

  // The engine renderer record the plug-in installs its frame callbacks into.
  const EngineRendererRecord& RendererRecord() const { return record_; }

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
  static void* GetD3D11DeviceThunk();

  void Record(const char* call);

  mutable std::mutex mutex_;
  IUnityInterfaces registry_;
  IUnityGraphics graphics_;
  IEngineRenderer renderer_;
  IUnityGraphicsD3D11 d3d11_;
  void* d3d11Device_ = nullptr;
  std::vector<std::pair<u32, void*>> textures_;
  std::vector<DecodedFrame> frames_;
  EngineRendererRecord record_{};
  std::vector<Entry> entries_;
  std::vector<DeviceEventCallback> callbacks_;
  std::vector<std::string> calls_;
  std::vector<EngineRendererObject*> objects_;
  i32 rendererType_;
  u32 nextEngineId_ = 1;
};

}  // namespace unity
