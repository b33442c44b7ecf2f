/*
 * Carries out texture and vertex buffer updates and occlusion tests on the engine's Direct3D 11
 * device. ProcessDeviceEvent supplies the device, and without one the calls that need it do
 * nothing or return a null or failure value. Occlusion testing needs CreateOcclusionResources
 * first; then BeginOcclusionDraw sets the shared pipeline state and DrawOcclusionBox draws each
 * proxy, with BeginQuery and EndQuery around the draws to be counted. GetQueryResult is polled
 * later and does not wait for the GPU. All of this goes through the immediate context, which
 * Context() caches until the resources are released.
 */
#include "render/d3d11/render_api_d3d11.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#else
#include "platform/d3d11/d3d11_api.h"
#include "platform/os/dynamic_library.h"
#endif

#include "core/log/log.h"

namespace corvane {

// float4x4 constants are column-major, as the engine hands its matrices over: mul(M, v).
const char* const kOcclusionShaderSource =
    "cbuffer ViewProjection : register(b0) { float4x4 ViewProjMatrix; };\n"
    "cbuffer World : register(b1) { float4x4 WorldMatrix; };\n"
    "float4 VertexMain(float3 pos : POSITION) : SV_POSITION\n"
    "{\n"
    "\treturn mul(ViewProjMatrix, mul(WorldMatrix, float4(pos, 1)));\n"
    "}\n"
    "float4 PixelMain() : SV_TARGET\n"
    "{\n"
    "\treturn float4(1, 1, 1, 1);\n"
    "}\n";

namespace {

constexpr i32 kDepthBias = 167;

template <typename T>
void SafeRelease(T*& p) {
  // Taking the pointer by reference lets it be nulled here, so releasing the same field twice is
  // harmless.
  if (p) p->Release();
  p = nullptr;
}

// The debugger's output: on Windows the debugger itself, elsewhere the error stream.
void DebugOutput(const char* text) {
#if defined(_WIN32)
  OutputDebugStringA(text);
#else
  std::fputs(text, stderr);
#endif
}

#if !defined(_WIN32)
// Any address inside this module, to find the directory it was loaded from.
const char kModuleAnchor = 0;
#endif

// D3DCompile of the system's d3dcompiler_47, loaded once and kept.
pD3DCompile LoadCompiler() {
#if defined(_WIN32)
  // The static is set on the first call, so a failed load is remembered too and not tried again.
  static HMODULE module = LoadLibraryA("d3dcompiler_47.dll");
  return module ? reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile"))) : nullptr;
#else
  static pD3DCompile compile = [] {
    const std::string file = os::SharedLibraryFileName("d3dcompiler_47");
    os::DynamicLibrary library;
    // The order matters: a copy already in the process is preferred, then the one beside this
    // module, and last whatever the loader finds by the bare name.
    if (!library.OpenIfLoaded(file) && !library.Open(os::ModuleDirectoryOf(&kModuleAnchor) + file)) library.Open(file);
    auto fn = library.IsOpen() ? library.Function<pD3DCompile>("D3DCompile") : nullptr;
    // Without this the local library object would close the module on return and leave the
    // function pointer dangling.
    library.Abandon();  // kept loaded for the process
    return fn;
  }();
  return compile;
#endif
}

// Compiled byte code, or null (the compiler's messages are dropped).
ID3DBlob* Compile(const char* entry, const char* target) {
  pD3DCompile compile = LoadCompiler();
  if (!compile) return nullptr;
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = compile(kOcclusionShaderSource, std::strlen(kOcclusionShaderSource), "occlusion", nullptr,
                             nullptr, entry, target, 0, 0, &code, &errors);
  // Warnings can fill this blob even when the compile succeeds, so it is released on both paths.
  SafeRelease(errors);
  // The caller can therefore test the result for null alone. A blob that is returned belongs to
  // the caller, who releases it.
  if (FAILED(hr)) SafeRelease(code);
  return code;
}

}  // namespace

RenderAPI_D3D11::RenderAPI_D3D11() = default;

RenderAPI_D3D11::~RenderAPI_D3D11() { ReleaseResources(); }

// Drops what was made on the device, including the cached context, but leaves device_ itself to
// ProcessDeviceEvent. It may run repeatedly, since each field is nulled. Queries belong to the
// callers of CreateQuery and are not touched.
void RenderAPI_D3D11::ReleaseResources() {
  SafeRelease(viewProjBuffer_);
  SafeRelease(worldBuffer_);
  SafeRelease(vertexShader_);
  SafeRelease(pixelShader_);
  SafeRelease(inputLayout_);
  SafeRelease(rasterizer_);
  SafeRelease(blend_);
  SafeRelease(depthStencil_);
  SafeRelease(context_);
  occlusionReady_ = false;
}

void RenderAPI_D3D11::ProcessDeviceEvent(i32 eventType, unity::IUnityInterfaces* interfaces) {
  if (eventType == unity::kDeviceEventInitialize) {
    // A second initialise may bring another device: what was made on the old one goes.
    ReleaseResources();
    // Cleared before the interface checks, so an early return leaves no device rather than the
    // previous one.
    device_ = nullptr;
    if (!interfaces || !interfaces->GetInterface) return;
    auto* d3d = static_cast<unity::IUnityGraphicsD3D11*>(interfaces->GetInterface(&unity::kD3D11InterfaceGuid));
    if (d3d && d3d->GetDevice) device_ = static_cast<ID3D11Device*>(d3d->GetDevice());
    if (!device_) ManagedLog1("Error! RenderAPI_D3D11: the engine gave no Direct3D 11 device");
  } else if (eventType == unity::kDeviceEventShutdown) {
    ReleaseResources();
    device_ = nullptr;
  }
}

ID3D11DeviceContext* RenderAPI_D3D11::Context() {
  // GetImmediateContext adds a reference; ReleaseResources gives it back, and the next call here
  // fetches the context anew.
  if (!context_ && device_) device_->GetImmediateContext(&context_);
  return context_;
}

bool RenderAPI_D3D11::UsesReversedDepth() {
  // This one answer sets the depth comparison and the sign of the depth bias in
  // CreateOcclusionResources, so the two agree. It is false without a device.
  return device_ && device_->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0;
}

void RenderAPI_D3D11::UpdateTexture(void* nativeTexture, i32 width, i32 height, const void* data) {
  if (!device_ || !nativeTexture || !data || width <= 0 || height <= 0) return;
  ID3D11DeviceContext* context = nullptr;
  // Takes its own reference instead of the cached one, so it has to be released at the end of this
  // method.
  device_->GetImmediateContext(&context);
  if (!context) return;
  auto* resource = static_cast<ID3D11Resource*>(nativeTexture);
  ID3D11Texture2D* texture = nullptr;
  // QueryInterface turns down resources that are not 2D textures and adds a reference on success,
  // which is released below.
  if (SUCCEEDED(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture))) && texture) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    // A texture of another size is left untouched. The row pitch is 16 bytes per texel, four
    // floats: a 128 x 64 texture has rows of 2048 bytes and reads 131072 bytes from data.
    if (desc.Width == static_cast<UINT>(width) && desc.Height == static_cast<UINT>(height))
      context->UpdateSubresource(texture, 0, nullptr, data, static_cast<UINT>(width) * 16, 0);
  }
  SafeRelease(texture);
  SafeRelease(context);
}

void* RenderAPI_D3D11::BeginWriteTexture(void* nativeTexture) {
  ID3D11DeviceContext* context = Context();
  if (!context || !nativeTexture) return nullptr;
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Discard mapping needs a dynamic texture and gives up its old contents, so the caller must
  // write all of the texels it needs. EndWriteTexture has to follow when the result is not null.
  const HRESULT hr = context->Map(static_cast<ID3D11Resource*>(nativeTexture), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof(text), "d3d11: failed Map Textrue [D3D error was %x]", static_cast<unsigned>(hr));
    ManagedLog1(text);
    return nullptr;
  }
  return mapped.pData;
}

void RenderAPI_D3D11::EndWriteTexture(void* nativeTexture) {
  // Meant only for a texture that BeginWriteTexture mapped successfully; Unmap must pair with a
  // Map.
  if (ID3D11DeviceContext* context = Context(); context && nativeTexture)
    context->Unmap(static_cast<ID3D11Resource*>(nativeTexture), 0);
}

void RenderAPI_D3D11::UpdateVertexBuffer(void* nativeBuffer, const void* data, i32 size) {
  if (!nativeBuffer) {
    ManagedLog1("Fatal Error! d3dbuf = null when updating vertex buffer, pls call for dorvik");
    return;
  }
  auto* buffer = static_cast<ID3D11Buffer*>(nativeBuffer);
  D3D11_BUFFER_DESC desc;
  buffer->GetDesc(&desc);
  // Only whole-buffer updates are accepted: for a 4096-byte buffer, 4095 and 4097 are both
  // refused. The sign is tested before the cast, because -1 would turn into a huge unsigned size.
  if (!data || size < 0 || desc.ByteWidth != static_cast<UINT>(size)) {
    ManagedLog1("Fatal Error! dataSize != desc.ByteWidth when updating vertex buffer, pls call for dorvik");
    return;
  }
  ID3D11DeviceContext* context = Context();
  if (!context) return;
  // A no-overwrite map does not wait for the GPU, so the caller must make sure that no pending
  // draw still reads the buffer.
  D3D11_MAPPED_SUBRESOURCE mapped;
  // A failed map writes nothing.
  if (FAILED(context->Map(buffer, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped)) || !mapped.pData) return;
  std::memcpy(mapped.pData, data, static_cast<size_t>(size));
  context->Unmap(buffer, 0);
}

void RenderAPI_D3D11::CreateOcclusionResources() {
  // Once the resources are ready this returns at once; after a failure the next call tries
  // everything again.
  if (!device_ || occlusionReady_) return;
  // Clears the pieces an earlier failed attempt left behind, which the Create calls below would
  // otherwise overwrite and leak.
  ReleaseResources();
  bool ok = true;
  // 64 bytes hold one float4x4, 16 floats of 4 bytes. Default usage fits the UpdateSubresource
  // calls that fill both buffers.
  D3D11_BUFFER_DESC constants = {64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ok = SUCCEEDED(device_->CreateBuffer(&constants, nullptr, &viewProjBuffer_)) && viewProjBuffer_;
  ok = ok && SUCCEEDED(device_->CreateBuffer(&constants, nullptr, &worldBuffer_)) && worldBuffer_;

  // The vertex byte code must live until the input layout is made, because CreateInputLayout
  // checks the layout against the shader's input signature.
  ID3DBlob* vs = Compile(kOcclusionVertexEntry, kOcclusionVertexTarget);
  if (!vs || FAILED(device_->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &vertexShader_)) ||
      !vertexShader_) {
    DebugOutput("Failed to create vertex shader.\n");
    ok = false;
  }
  ID3DBlob* ps = Compile(kOcclusionPixelEntry, kOcclusionPixelTarget);
  if (!ps || FAILED(device_->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &pixelShader_)) ||
      !pixelShader_) {
    DebugOutput("Failed to create pixel shader.\n");
    ok = false;
  }
  if (vertexShader_) {
    // Only a three-float position at the start of each vertex is read; the stride given to
    // BeginOcclusionDraw skips other attributes.
    const D3D11_INPUT_ELEMENT_DESC position = {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // With ok tested last the call still runs after an earlier failure, and that failure is kept.
    // The states below follow the same pattern.
    ok = SUCCEEDED(device_->CreateInputLayout(&position, 1, vs->GetBufferPointer(), vs->GetBufferSize(), &inputLayout_)) &&
         inputLayout_ && ok;
  }
  SafeRelease(vs);
  SafeRelease(ps);

  const bool reversed = UsesReversedDepth();
  D3D11_RASTERIZER_DESC raster = {};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_NONE;
  raster.FrontCounterClockwise = 0;  // clockwise front faces
  // With reversed depth nearer means larger, so moving towards the viewer takes a positive bias
  // there and a negative one otherwise.
  raster.DepthBias = reversed ? kDepthBias : -kDepthBias;  // towards the viewer
  raster.DepthClipEnable = 1;
  ok = SUCCEEDED(device_->CreateRasterizerState(&raster, &rasterizer_)) && rasterizer_ && ok;

  D3D11_DEPTH_STENCIL_DESC depth = {};
  depth.DepthEnable = 1;
  // The proxies test against the scene's depth but never write it, so one box cannot hide another
  // or later geometry.
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  // Example with reversed depth: a proxy at 0.6 in front of a surface at 0.5 passes, one at 0.4
  // fails. Equal depth counts as visible in both modes.
  depth.DepthFunc = reversed ? D3D11_COMPARISON_GREATER_EQUAL : D3D11_COMPARISON_LESS_EQUAL;
  depth.StencilEnable = 0;
  ok = SUCCEEDED(device_->CreateDepthStencilState(&depth, &depthStencil_)) && depthStencil_ && ok;

  D3D11_BLEND_DESC blend = {};
  blend.RenderTarget[0].BlendEnable = 0;
  blend.RenderTarget[0].RenderTargetWriteMask = 0;  // no colour is written
  ok = SUCCEEDED(device_->CreateBlendState(&blend, &blend_)) && blend_ && ok;

  ok = Context() && ok;
  if (!ok) ManagedLog1("Error! RenderAPI_D3D11: occlusion resources could not be made; occlusion is off");
  // While this is false both occlusion draw methods return early, so a partly built set of
  // resources is never bound.
  occlusionReady_ = ok;
}

u32 RenderAPI_D3D11::GetVertexBufferSize(void* nativeBuffer) {
  if (!nativeBuffer) return 0;
  D3D11_BUFFER_DESC desc;
  static_cast<ID3D11Buffer*>(nativeBuffer)->GetDesc(&desc);
  return desc.ByteWidth;
}

void RenderAPI_D3D11::BeginOcclusionDraw(const f32* viewProjection, void* indexBuffer, void* vertexBuffer, u32 stride) {
  ID3D11DeviceContext* context = Context();
  if (!occlusionReady_ || !context || !viewProjection) return;
  // State shared by all boxes is set once here; DrawOcclusionBox then changes only the world
  // matrix.
  context->OMSetDepthStencilState(depthStencil_, 0);
  context->RSSetState(rasterizer_);
  context->OMSetBlendState(blend_, nullptr, 0xFFFFFFFFu);
  // Reads 16 floats in column-major order, as the shader multiplies the matrix from the left.
  context->UpdateSubresource(viewProjBuffer_, 0, nullptr, viewProjection, 64, 0);
  context->VSSetConstantBuffers(0, 1, &viewProjBuffer_);
  context->VSSetShader(vertexShader_, nullptr, 0);
  context->PSSetShader(pixelShader_, nullptr, 0);
  context->IASetInputLayout(inputLayout_);
  // The proxy is a triangle list; the engine's topology is not relied on.
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The proxy's indices must be 16 bits wide, starting at byte 0 of the buffer.
  context->IASetIndexBuffer(static_cast<ID3D11Buffer*>(indexBuffer), DXGI_FORMAT_R16_UINT, 0);
  ID3D11Buffer* vertices = static_cast<ID3D11Buffer*>(vertexBuffer);
  const UINT strides = stride;
  const UINT offsets = 0;
  context->IASetVertexBuffers(0, 1, &vertices, &strides, &offsets);
}

void RenderAPI_D3D11::DrawOcclusionBox(const f32* world, u32 indexCount) {
  ID3D11DeviceContext* context = Context();
  if (!occlusionReady_ || !context || !world) return;
  // The update is ordered with the draws on the context, so one buffer serves all boxes: a draw
  // issued earlier still uses its own matrix.
  context->UpdateSubresource(worldBuffer_, 0, nullptr, world, 64, 0);
  // Slot 1 matches register b1 in the shader source; slot 0 keeps the view-projection matrix.
  context->VSSetConstantBuffers(1, 1, &worldBuffer_);
  context->DrawIndexed(indexCount, 0, 0);
}

void* RenderAPI_D3D11::CreateQuery() {
  if (!device_) return nullptr;
  // An occlusion query counts the samples that pass the depth and stencil tests, so it works
  // although no colour is written.
  const D3D11_QUERY_DESC desc = {D3D11_QUERY_OCCLUSION, 0};
  ID3D11Query* query = nullptr;
  if (FAILED(device_->CreateQuery(&desc, &query))) {
    SafeRelease(query);
    return nullptr;
  }
  // The caller owns the query and gives it back through ReleaseQuery.
  return query;
}

void RenderAPI_D3D11::ReleaseQuery(void* query) {
  if (query) static_cast<ID3D11Query*>(query)->Release();
}

void RenderAPI_D3D11::BeginQuery(void* query) {
  if (ID3D11DeviceContext* context = Context(); context && query) context->Begin(static_cast<ID3D11Query*>(query));
}

void RenderAPI_D3D11::EndQuery(void* query) {
  if (ID3D11DeviceContext* context = Context(); context && query) context->End(static_cast<ID3D11Query*>(query));
}

u32 RenderAPI_D3D11::GetQueryResult(void* query) {
  ID3D11DeviceContext* context = Context();
  // All bits set means that there is no result, whether it is still pending, failed or could not
  // be asked for. Callers must tell it apart from 0, which means that no sample passed.
  if (!context || !query) return 0xFFFFFFFFu;
  UINT64 samples = 0;
  // The do-not-flush flag keeps polling from submitting the queued commands, so a result may stay
  // pending until they are flushed elsewhere.
  const HRESULT hr = context->GetData(static_cast<ID3D11Query*>(query), &samples, sizeof(samples),
                                      D3D11_ASYNC_GETDATA_DONOTFLUSH);
  // A pending query returns S_FALSE, which SUCCEEDED would accept, so the comparison has to be
  // with S_OK itself.
  if (hr != S_OK) return 0xFFFFFFFFu;
  return static_cast<u32>(samples);
}

}  // namespace corvane
