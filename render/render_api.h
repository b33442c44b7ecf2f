#pragma once
// The graphics back-end of the render thread: one object at a time, chosen by the engine's
// renderer type. Virtual operations in slot order.
#include "common/base/types.h"
#include "platform/unity/unity_interfaces.h"

namespace corvane {

class RenderAPI {
 public:
  virtual ~RenderAPI();
  virtual void ProcessDeviceEvent(i32 eventType, unity::IUnityInterfaces* interfaces) = 0;
  virtual bool UsesReversedDepth() = 0;
  virtual void UpdateTexture(void* nativeTexture, i32 width, i32 height, const void* data) = 0;
  virtual void* BeginWriteTexture(void* nativeTexture) = 0;
  virtual void EndWriteTexture(void* nativeTexture) = 0;
  virtual void Reserved7() = 0;  // no effect in any back-end
  virtual void UpdateVertexBuffer(void* nativeBuffer, const void* data, i32 size) = 0;
  virtual void OnFrameEnd(u32) {}
  virtual bool Reserved10() { return false; }
  virtual void CreateOcclusionResources() {}
  virtual u32 GetVertexBufferSize(void*) { return 0; }
  virtual void BeginOcclusionDraw(const f32*, void*, void*, u32) {}
  virtual void DrawOcclusionBox(const f32*, u32) {}
  virtual void* CreateQuery() { return nullptr; }
  virtual void ReleaseQuery(void*) {}
  virtual void BeginQuery(void*) {}
  virtual void EndQuery(void*) {}
  virtual u32 GetQueryResult(void*) { return 0xFFFFFFFFu; }
  // After the last box of an occlusion pass: the device state the pass changed is restored.
  virtual void EndOcclusionDraw() {}
  // Whether CreateOcclusionResources made everything the pass needs.
  virtual bool OcclusionReady() const { return false; }

  // The renderer type the back-end was made for.
  virtual i32 RendererType() const = 0;

 protected:
  RenderAPI();
};

// A new back-end for renderer type 2 (Direct3D 11) or 8, 11, 17 (OpenGL ES 2.0, ES 3.0,
// core); null for any other type. The caller owns it.
RenderAPI* CreateRenderAPI(i32 rendererType);

// Back-ends alive in the process.
i32 LiveRenderAPICount();

}  // namespace corvane
