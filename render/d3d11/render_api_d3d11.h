#pragma once
// The Direct3D 11 back-end (renderer type 2) on the engine's device. Written once against the
// SDK's interfaces: on Windows <d3d11.h>, elsewhere platform/d3d11's declaration of the same
// subset (and its recording device in tests). The occlusion shaders are HLSL text compiled at
// first use through D3DCompile, loaded at run time (d3dcompiler_47).
#include "render/render_api.h"

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11Buffer;
struct ID3D11VertexShader;
struct ID3D11PixelShader;
struct ID3D11InputLayout;
struct ID3D11RasterizerState;
struct ID3D11BlendState;
struct ID3D11DepthStencilState;

namespace corvane {

// The occlusion shaders, as the compiler is given them.
extern const char* const kOcclusionShaderSource;
inline constexpr const char* kOcclusionVertexEntry = "VertexMain";
inline constexpr const char* kOcclusionPixelEntry = "PixelMain";
inline constexpr const char* kOcclusionVertexTarget = "vs_4_0_level_9_3";
inline constexpr const char* kOcclusionPixelTarget = "ps_4_0_level_9_3";

class RenderAPI_D3D11 final : public RenderAPI {
 public:
  RenderAPI_D3D11();
  // Releases what the shutdown event releases.
  ~RenderAPI_D3D11() override;

  // Initialise takes the engine's device; shutdown releases every object the back-end made.
  void ProcessDeviceEvent(i32 eventType, unity::IUnityInterfaces* interfaces) override;
  // Feature level 10.0 and above.
  bool UsesReversedDepth() override;
  // Whole-texture update of subresource 0 with a row pitch of width x 16 bytes; a texture of
  // another size is left as it is.
  void UpdateTexture(void* nativeTexture, i32 width, i32 height, const void* data) override;
  void* BeginWriteTexture(void* nativeTexture) override;
  void EndWriteTexture(void* nativeTexture) override;
  void Reserved7() override {}
  // Write-no-overwrite map of a buffer whose byte width equals size; a null buffer or another
  // size writes nothing and is logged.
  void UpdateVertexBuffer(void* nativeBuffer, const void* data, i32 size) override;
  void OnFrameEnd(u32) override {}
  bool Reserved10() override { return false; }
  // Constant buffers, shaders, input layout and states, each checked: a failure is logged
  // and leaves occlusion off.
  void CreateOcclusionResources() override;
  u32 GetVertexBufferSize(void* nativeBuffer) override;
  void BeginOcclusionDraw(const f32* viewProjection, void* indexBuffer, void* vertexBuffer, u32 stride) override;
  void DrawOcclusionBox(const f32* world, u32 indexCount) override;
  void* CreateQuery() override;
  void ReleaseQuery(void* query) override;
  void BeginQuery(void* query) override;
  void EndQuery(void* query) override;
  // Read without flushing: 0xFFFFFFFF while not ready (or on a failed read).
  u32 GetQueryResult(void* query) override;
  bool OcclusionReady() const override { return occlusionReady_; }
  i32 RendererType() const override { return unity::kRendererD3D11; }

  ID3D11Device* Device() const { return device_; }

 private:
  void ReleaseResources();
  ID3D11DeviceContext* Context();

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Buffer* viewProjBuffer_ = nullptr;
  ID3D11Buffer* worldBuffer_ = nullptr;
  ID3D11VertexShader* vertexShader_ = nullptr;
  ID3D11PixelShader* pixelShader_ = nullptr;
  ID3D11InputLayout* inputLayout_ = nullptr;
  ID3D11RasterizerState* rasterizer_ = nullptr;
  ID3D11BlendState* blend_ = nullptr;
  ID3D11DepthStencilState* depthStencil_ = nullptr;
  bool occlusionReady_ = false;
};

}  // namespace corvane
