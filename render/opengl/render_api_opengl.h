#pragma once
// The OpenGL back-end (renderer types 8 ES 2.0, 11 ES 3.0, 17 core) on the engine's current
// context, with entry points beyond OpenGL 1.1 loaded through GLEW. The entry points are
// loaded at the initialise event when a context is current there, else at the first
// render-thread operation; until they are, every operation is refused without a GL call
// (logged once). Every operation restores the GL state it changes.
#include "render/render_api.h"

namespace corvane {

class RenderAPI_OpenGL final : public RenderAPI {
 public:
  explicit RenderAPI_OpenGL(i32 rendererType);
  ~RenderAPI_OpenGL() override;

  void ProcessDeviceEvent(i32 eventType, unity::IUnityInterfaces* interfaces) override;
  bool UsesReversedDepth() override { return false; }
  // Replaces level 0 of the 2D texture from (0, 0) with width x height RGBA float texels
  // (exactly width x height x 16 bytes of data). The core profile checks the texture's size
  // first: a texture of another size is left as it is.
  void UpdateTexture(void* nativeTexture, i32 width, i32 height, const void* data) override;
  void* BeginWriteTexture(void*) override { return nullptr; }
  void EndWriteTexture(void*) override {}
  void Reserved7() override {}
  // Replaces the buffer's bytes from offset 0; a null buffer or a size other than the
  // buffer's writes nothing and is logged.
  void UpdateVertexBuffer(void* nativeBuffer, const void* data, i32 size) override;
  void OnFrameEnd(u32) override {}
  bool Reserved10() override { return false; }
  // Compiles and links the occlusion program; a failure is logged and disables occlusion.
  void CreateOcclusionResources() override;
  u32 GetVertexBufferSize(void* nativeBuffer) override;
  void BeginOcclusionDraw(const f32* viewProjection, void* indexBuffer, void* vertexBuffer, u32 stride) override;
  void DrawOcclusionBox(const f32* world, u32 indexCount) override;
  // Samples-passed queries (core), any-samples-passed (ES 3.0); ES 2.0 has none, and its
  // queries read visible (1).
  void* CreateQuery() override;
  void ReleaseQuery(void* query) override;
  void BeginQuery(void* query) override;
  void EndQuery(void* query) override;
  u32 GetQueryResult(void* query) override;
  void EndOcclusionDraw() override;
  bool OcclusionReady() const override { return occlusionReady_; }
  i32 RendererType() const override { return type_; }

  // Whether the entry points are loaded (for tests).
  bool IsLoaded() const { return loaded_; }

 private:
  // Loads the entry points when a context is current; false (logged once) otherwise.
  bool Ready();
  bool TryLoad();

  i32 type_;
  u32 vertexShader_ = 0;
  u32 fragmentShader_ = 0;
  u32 program_ = 0;
  i32 viewProjLocation_ = -1;
  i32 worldLocation_ = -1;
  u32 vertexArray_ = 0;  // core profile: attributes need a vertex array object
  bool loaded_ = false;
  bool refusalLogged_ = false;
  bool occlusionTried_ = false;
  bool occlusionReady_ = false;
  // State the occlusion pass changes, restored by EndOcclusionDraw.
  struct SavedState {
    bool active = false;
    u8 cull = 0, blend = 0, depthTest = 0, polygonOffsetFill = 0, depthMask = 0;
    u8 colourMask[4] = {};
    i32 depthFunc = 0, program = 0, arrayBuffer = 0, elementBuffer = 0, vertexArray = 0;
    f32 offsetFactor = 0, offsetUnits = 0;
    i32 attribEnabled = 0, attribSize = 0, attribType = 0, attribNormalized = 0, attribStride = 0;
    i32 attribBuffer = 0;
    void* attribPointer = nullptr;
  } saved_;
};

}  // namespace corvane
