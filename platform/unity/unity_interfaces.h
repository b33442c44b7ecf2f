#pragma once
// The engine's native plug-in interface as the plug-in sees it: the interface registry, the
// graphics interface, renderer types and device events, and the engine renderer interface
// through which the avatar renderer manager talks to the engine's renderer objects.
// Plain C layouts of function pointers, so that any engine (or our host) can fill them in.
#include "common/base/types.h"

namespace unity {

// A 16-byte interface identifier, high half first.
struct InterfaceGuid {
  u64 high;
  u64 low;
};
inline constexpr bool operator==(const InterfaceGuid& a, const InterfaceGuid& b) {
  return a.high == b.high && a.low == b.low;
}

// Every engine interface is an opaque table reached through the registry.
struct IUnityInterface {};

// The interface registry. Its first operation returns an interface by identifier, or null.
struct IUnityInterfaces {
  IUnityInterface* (*GetInterface)(const InterfaceGuid* guid);
  void (*RegisterInterface)(const InterfaceGuid* guid, IUnityInterface* ptr);
};

// Renderer types, in the engine's numbering.
enum RendererType : i32 {
  kRendererD3D11 = 2,
  kRendererNull = 4,
  kRendererOpenGLES20 = 8,
  kRendererOpenGLES30 = 11,
  kRendererOpenGLCore = 17,
};

// Graphics-device events.
enum DeviceEventType : i32 {
  kDeviceEventInitialize = 0,
  kDeviceEventShutdown = 1,
  kDeviceEventBeforeReset = 2,
  kDeviceEventAfterReset = 3,
};

using DeviceEventCallback = void (*)(i32 eventType);

// The graphics interface; operations in slot order.
struct IUnityGraphics : IUnityInterface {
  i32 (*GetRenderer)();
  void (*RegisterDeviceEventCallback)(DeviceEventCallback callback);
  void (*UnregisterDeviceEventCallback)(DeviceEventCallback callback);
};

inline constexpr InterfaceGuid kGraphicsInterfaceGuid{0x7CBA0A9CA4DDB544ull, 0x8C5AD4926EB17B11ull};
inline constexpr InterfaceGuid kEngineRendererInterfaceGuid{0x828461AAD0F44387ull, 0xB6905C2E85646A2Eull};
inline constexpr InterfaceGuid kD3D11InterfaceGuid{0xAAB37EF87A87D748ull, 0xBF76967F07EFB177ull};

// The engine's Direct3D 11 interface: its first operation gives the engine's ID3D11Device.
struct IUnityGraphicsD3D11 : IUnityInterface {
  void* (*GetDevice)();
};

// The engine's per-renderer object: its first u32 is the engine id.
struct EngineRendererObject {
  u32 engineId;
  u32 creationArgument;
  void* renderer;       // the plug-in's renderer, set by the plug-in
  void* cullingRecord;  // engine-side culling data, may be null
};

// The engine's renderer record: the plug-in installs its three frame callbacks here, in order.
struct EngineRendererRecord {
  void* (*appendRecord)(void* renderer);  // engine worker threads: a new record of the renderer
  void (*endOfFrame)();                   // the engine's frame end
  void (*sync)();                         // the engine waits for the plug-in's frame work
};

// The engine renderer interface; operations in slot order.
struct IEngineRenderer : IUnityInterface {
  EngineRendererRecord* (*GetRendererRecord)();
  EngineRendererObject* (*CreateEngineObject)(u32 creationArgument);
  void (*ReceiveFrameList)(const void* frameList);
  void* (*GetNativeTexture)(u32 textureId);
};

}  // namespace unity
