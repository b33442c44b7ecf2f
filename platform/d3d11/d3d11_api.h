/*
 * Gives the render back-end what it needs to fill in a description, create an object from it
 * through ID3D11Device, and then bind, draw with or read that object through ID3D11DeviceContext.
 * Objects come back through out pointers and live by the reference count of IUnknown, from which
 * the interfaces defined here derive. The interfaces carry a subset of the real methods, so their
 * virtual tables do not line up with the system's: an object must be implemented against these
 * same declarations, as the recording device does.
 */
#pragma once
// The part of the Direct3D 11 interfaces the render back-end calls, declared as the Windows SDK
// declares them (names, argument types and values), for platforms without the SDK. On Windows
// the back-end includes <d3d11.h> and <d3dcompiler.h> instead.
#include <cstddef>
#include <cstdint>

using HRESULT = int32_t;  // LONG: 32 bits on Windows
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using ULONG = uint32_t;
using UINT64 = unsigned long long;
using FLOAT = float;
using SIZE_T = size_t;
using LPCSTR = const char*;
using LPCVOID = const void*;

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif
#ifndef WINAPI
#define WINAPI
#endif

inline constexpr HRESULT S_OK = 0;
// A success code too: SUCCEEDED(S_FALSE) is true because 1 >= 0. Code that must know whether a
// result has arrived, as after GetData, has to compare with S_OK.
inline constexpr HRESULT S_FALSE = 1;
// Failure codes have the top bit set, so the cast to a signed 32-bit value makes them negative:
// 0x80004005 becomes -2147467259, which FAILED sees as below zero.
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// The argument appears once in each macro, so a call with side effects can be wrapped directly.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
// Compares by value, so two copies of an identifier match wherever they are stored; QueryInterface
// implementations need this because riid arrives as a reference to the caller's copy.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// These identifiers are what a QueryInterface call is matched against, so a changed digit makes
// the query end in E_NOINTERFACE.
inline constexpr IID IID_ID3D11Texture2D = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
inline constexpr IID IID_ID3D11Buffer = {0x48570b85, 0xd1ee, 0x4fcd, {0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37}};

// The major version sits in the top hex digit and the minor in the next, 0x9300 being 9.3, so
// levels can be ordered with plain comparisons.
enum D3D_FEATURE_LEVEL { D3D_FEATURE_LEVEL_9_3 = 0x9300, D3D_FEATURE_LEVEL_10_0 = 0xa000, D3D_FEATURE_LEVEL_11_0 = 0xb000 };
enum DXGI_FORMAT { DXGI_FORMAT_UNKNOWN = 0, DXGI_FORMAT_R32G32B32A32_FLOAT = 2, DXGI_FORMAT_R32G32B32_FLOAT = 6, DXGI_FORMAT_R16_UINT = 57 };
enum D3D11_USAGE { D3D11_USAGE_DEFAULT = 0, D3D11_USAGE_IMMUTABLE = 1, D3D11_USAGE_DYNAMIC = 2, D3D11_USAGE_STAGING = 3 };
// Separate bits that may be combined, except that a constant buffer must carry its bit alone.
enum D3D11_BIND_FLAG {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
};
enum D3D11_CPU_ACCESS_FLAG { D3D11_CPU_ACCESS_WRITE = 0x10000, D3D11_CPU_ACCESS_READ = 0x20000 };
// Consecutive values, not bits, so compare them whole. WRITE_DISCARD gives up the old contents;
// WRITE_NO_OVERWRITE keeps them, and the caller promises not to touch data the GPU may still be
// using.
enum D3D11_MAP { D3D11_MAP_READ = 1, D3D11_MAP_WRITE = 2, D3D11_MAP_READ_WRITE = 3, D3D11_MAP_WRITE_DISCARD = 4, D3D11_MAP_WRITE_NO_OVERWRITE = 5 };
// Numbering starts at 2 here and at 1 for the cull, comparison, stencil and blend enums, so a
// zeroed description does not hold a valid value for them and those fields must be set explicitly.
enum D3D11_FILL_MODE { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
enum D3D11_DEPTH_WRITE_MASK { D3D11_DEPTH_WRITE_MASK_ZERO = 0, D3D11_DEPTH_WRITE_MASK_ALL = 1 };
enum D3D11_COMPARISON_FUNC {
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_LESS = 2,
  D3D11_COMPARISON_EQUAL = 3,
  D3D11_COMPARISON_LESS_EQUAL = 4,
  D3D11_COMPARISON_GREATER = 5,
  D3D11_COMPARISON_NOT_EQUAL = 6,
  D3D11_COMPARISON_GREATER_EQUAL = 7,
  D3D11_COMPARISON_ALWAYS = 8
};
enum D3D11_STENCIL_OP { D3D11_STENCIL_OP_KEEP = 1 };
enum D3D11_BLEND { D3D11_BLEND_ZERO = 1, D3D11_BLEND_ONE = 2 };
enum D3D11_BLEND_OP { D3D11_BLEND_OP_ADD = 1 };
enum D3D11_INPUT_CLASSIFICATION { D3D11_INPUT_PER_VERTEX_DATA = 0, D3D11_INPUT_PER_INSTANCE_DATA = 1 };
enum D3D11_QUERY { D3D11_QUERY_EVENT = 0, D3D11_QUERY_OCCLUSION = 1 };
// Without this flag a GetData poll may flush the queued commands to the GPU; with it, something
// else has to flush or the result may never arrive.
enum D3D11_ASYNC_GETDATA_FLAG { D3D11_ASYNC_GETDATA_DONOTFLUSH = 0x1 };
enum D3D11_PRIMITIVE_TOPOLOGY { D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4 };

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};
// One mip level means the top image alone, while 0 asks for the full chain down to 1x1. A texture
// without multisampling has SampleDesc {1, 0}.
struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};
// Field order matters, since the recording device fills this by position. ByteWidth must be a
// multiple of 16 for a constant buffer.
struct D3D11_BUFFER_DESC {
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  UINT StructureByteStride;
};
// The pitches have a meaning for textures; for a buffer only pSysMem is read, and it must point to
// at least ByteWidth bytes.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};
// Step from row to row by RowPitch, not by width times texel size, because a driver may pad the
// rows.
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};
// The three lower bounds come first, then the upper ones, which are exclusive: left 2 and right 5
// cover the columns 2, 3 and 4.
struct D3D11_BOX {
  UINT left, top, front, right, bottom, back;
};
struct D3D11_QUERY_DESC {
  D3D11_QUERY Query;
  UINT MiscFlags;
};
struct D3D11_INPUT_ELEMENT_DESC {
  LPCSTR SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D11_INPUT_CLASSIFICATION InputSlotClass;
  UINT InstanceDataStepRate;
};
// FrontCounterClockwise decides which winding counts as front, so changing it swaps what
// D3D11_CULL_FRONT and D3D11_CULL_BACK remove. DepthBias is a signed integer, not a distance.
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode;
  D3D11_CULL_MODE CullMode;
  BOOL FrontCounterClockwise;
  INT DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  BOOL ScissorEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
};
struct D3D11_DEPTH_STENCILOP_DESC {
  D3D11_STENCIL_OP StencilFailOp;
  D3D11_STENCIL_OP StencilDepthFailOp;
  D3D11_STENCIL_OP StencilPassOp;
  D3D11_COMPARISON_FUNC StencilFunc;
};
struct D3D11_DEPTH_STENCIL_DESC {
  BOOL DepthEnable;
  D3D11_DEPTH_WRITE_MASK DepthWriteMask;
  D3D11_COMPARISON_FUNC DepthFunc;
  BOOL StencilEnable;
  uint8_t StencilReadMask;
  uint8_t StencilWriteMask;
  D3D11_DEPTH_STENCILOP_DESC FrontFace;
  D3D11_DEPTH_STENCILOP_DESC BackFace;
};
// The write mask has one bit per channel, red 1, green 2, blue 4 and alpha 8: 15 writes all four,
// and 0 leaves the colour untouched, as an occlusion test wants.
struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable;
  D3D11_BLEND SrcBlend;
  D3D11_BLEND DestBlend;
  D3D11_BLEND_OP BlendOp;
  D3D11_BLEND SrcBlendAlpha;
  D3D11_BLEND DestBlendAlpha;
  D3D11_BLEND_OP BlendOpAlpha;
  uint8_t RenderTargetWriteMask;
};
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable;
  // While this is false, RenderTarget[0] applies to all eight targets and the other entries are
  // ignored.
  BOOL IndependentBlendEnable;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
// Passed as an array without a count, so the last entry must have both pointers null.
struct D3D_SHADER_MACRO {
  LPCSTR Name;
  LPCSTR Definition;
};

// Each AddRef must be paired with one Release, and the Release that brings the count to zero
// destroys the object. There is no virtual destructor here, so an object must not be deleted
// through an interface pointer.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
struct ID3D11DeviceChild : IUnknown {};
struct ID3D11Resource : ID3D11DeviceChild {};
struct ID3D11Buffer : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
struct ID3D11Texture2D : ID3D11Resource {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
// The common base that Begin, End and GetData take, so a query can be passed to them without a
// cast.
struct ID3D11Asynchronous : ID3D11DeviceChild {};
struct ID3D11Query : ID3D11Asynchronous {};
struct ID3D11VertexShader : ID3D11DeviceChild {};
struct ID3D11PixelShader : ID3D11DeviceChild {};
struct ID3D11InputLayout : ID3D11DeviceChild {};
struct ID3D11RasterizerState : ID3D11DeviceChild {};
struct ID3D11BlendState : ID3D11DeviceChild {};
struct ID3D11DepthStencilState : ID3D11DeviceChild {};
struct ID3D11ClassLinkage : ID3D11DeviceChild {};
struct ID3D11ClassInstance : ID3D11DeviceChild {};
// The buffer pointer belongs to the blob and dies with its last reference, so create shaders and
// input layouts from it before releasing it.
struct ID3D10Blob : IUnknown {
  virtual void* STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};
using ID3DBlob = ID3D10Blob;
struct ID3DInclude;

// Declared ahead because GetImmediateContext in ID3D11Device names it before its definition.
struct ID3D11DeviceContext;

struct ID3D11Device : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                                 ID3D11Buffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                       ID3D11VertexShader** shader) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                      ID3D11PixelShader** shader) = 0;
  // Takes the vertex shader's byte code as well, since the elements are matched against that
  // shader's inputs; keep the code until this call is done.
  virtual HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                                      const void* bytecode, SIZE_T length, ID3D11InputLayout** layout) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                          ID3D11RasterizerState** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                            ID3D11DepthStencilState** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
  virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
  // The context comes back with a reference added, which the caller has to release.
  virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) = 0;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances,
                                             UINT count) = 0;
  virtual void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances,
                                             UINT count) = 0;
  // baseVertex is signed and added to each index before the vertex is fetched: index 3 with a base
  // of 100 reads vertex 103.
  virtual void STDMETHODCALLTYPE DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) = 0;
  // The mapped pointer is valid until Unmap, which has to come before the GPU uses the resource.
  virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  virtual void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* layout) = 0;
  virtual void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers,
                                                    const UINT* strides, const UINT* offsets) = 0;
  virtual void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
  virtual void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* async) = 0;
  virtual void STDMETHODCALLTYPE End(ID3D11Asynchronous* async) = 0;
  // Returns S_FALSE, with nothing usable in data, until the GPU has finished the query.
  virtual HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) = 0;
  virtual void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* state) = 0;
  // A null blendFactor stands for {1, 1, 1, 1}. A sample turned off in sampleMask is not written,
  // so the usual mask is all ones.
  virtual void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask) = 0;
  virtual void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;
  // A null box replaces the whole subresource. The data is copied during the call, so the caller
  // may reuse its memory afterwards.
  virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                                   const void* data, UINT rowPitch, UINT depthPitch) = 0;
};

// d3dcompiler_47's entry point.
using pD3DCompile = HRESULT(WINAPI*)(LPCVOID source, SIZE_T sourceSize, LPCSTR sourceName,
                                     const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entryPoint,
                                     LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code, ID3DBlob** errors);
