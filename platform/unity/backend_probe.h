#pragma once
// A host-side interface of the stand-in: render back-ends that have no real device to talk to
// report what they are asked to do here, so that a host can see back-ends come and go.
// An engine without it simply returns null for its identifier.
#include "platform/unity/unity_interfaces.h"

namespace unity {

struct IBackendProbe : IUnityInterface {
  void (*OnDeviceEvent)(const void* backend, i32 rendererType, i32 eventType);
  void (*OnDestroyed)(const void* backend);
};

inline constexpr InterfaceGuid kBackendProbeGuid{0x436F7276616E6550ull, 0x726F626542616B31ull};

}  // namespace unity
