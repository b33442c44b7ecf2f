/*
 * Plays a Direct3D 11 device without a GPU: each object keeps its contents in ordinary memory, and
 * the device and context write a line of text for the calls they get and a fault for misuse.
 * RecordingDevice owns one RecDevice and one RecContext, and the objects they make hold a plain
 * pointer back to it for logging, forced failures and the count of live objects. State set on the
 * context is remembered so that DrawIndexed can judge whether it is complete. Objects must
 * therefore be released before the RecordingDevice is destroyed.
 */
#include "platform/d3d11/recording_device.h"

#include <cstring>
#include <string>

namespace d3d11 {

namespace {

// Takes an unsigned value, so signed arguments such as DepthBias and baseVertex go through
// std::to_string directly; here -1 would print as 18446744073709551615.
std::string Num(u64 v) { return std::to_string(v); }

// Supplies the reference counting once for any interface I. The second base gives the objects a
// common side that does not depend on I: the count, the kind name used in faults and the owning
// device.
template <typename I>
class Object : public I, public RecordedObject {
 public:
  Object(RecordingDevice* d, const char* k) {
    device = d;
    kind = k;
    // Paired with Died in the destructor, so objects that were never released can be told from the
    // balance of the two.
    d->Born();
  }
  ~Object() override { device->Died(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = Query(riid);
    // A failed query leaves *out null and the count unchanged; a successful one adds a reference
    // the caller must release.
    if (!*out) return E_NOINTERFACE;
    ++refs;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (refs == 0) {
      device->Fault("Release of a dead " + kind);
      return 0;
    }
    // The result is copied to a local because refs no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // By default an object answers to no identifier at all. Buffer and Texture override this for
  // their own interface alone, so even a query for a base interface ends in E_NOINTERFACE.
  virtual void* Query(REFIID) { return nullptr; }
};

// The storage is ByteWidth bytes, zeroed by the vector and never resized, so a pointer handed out
// by Map stays good for the buffer's life.
struct Buffer final : Object<ID3D11Buffer> {
  Buffer(RecordingDevice* d, const D3D11_BUFFER_DESC& desc) : Object(d, "buffer"), desc(desc), bytes(desc.ByteWidth) {}
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* out) override { *out = desc; }
  // The cast to the interface has to come before the conversion to void*, because the caller reads
  // the pointer back as an ID3D11Buffer* and the object has more than one base.
  void* Query(REFIID riid) override { return riid == IID_ID3D11Buffer ? static_cast<ID3D11Buffer*>(this) : nullptr; }
  D3D11_BUFFER_DESC desc;
  std::vector<u8> bytes;
  bool mapped = false;
};

// A format not listed gives 0, and a texture of such a format then has no storage and a row size
// of 0.
u32 TexelBytes(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return 16;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return 12;
    case DXGI_FORMAT_R16_UINT:
      return 2;
    default:
      return 0;
  }
}

// Storage for a single image with tightly packed rows; mip levels and array size are not counted.
// Width is widened first so that the product is not cut to 32 bits. A 4x2 texture of four floats
// per texel takes 4 * 2 * 16 = 128 bytes.
struct Texture final : Object<ID3D11Texture2D> {
  Texture(RecordingDevice* d, const D3D11_TEXTURE2D_DESC& desc)
      : Object(d, "texture"), desc(desc), bytes(static_cast<size_t>(desc.Width) * desc.Height * TexelBytes(desc.Format)) {}
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* out) override { *out = desc; }
  void* Query(REFIID riid) override {
    return riid == IID_ID3D11Texture2D ? static_cast<ID3D11Texture2D*>(this) : nullptr;
  }
  D3D11_TEXTURE2D_DESC desc;
  std::vector<u8> bytes;
  bool mapped = false;
};

// Moves from new to begun to ended, and back to begun when it is reused. polls counts the GetData
// calls answered with S_FALSE since the last Begin.
struct RecQuery final : Object<ID3D11Query> {
  explicit RecQuery(RecordingDevice* d) : Object(d, "query") {}
  int state = 0;  // 0 new, 1 begun, 2 ended
  u32 polls = 0;
};

// For objects that need no behaviour beyond reference counting. The state objects and the input
// layout leave code empty.
template <typename I>
struct Plain final : Object<I> {
  Plain(RecordingDevice* d, const char* k) : Object<I>(d, k) {}
  std::string code;  // shaders: the entry point they were compiled from
};

// Byte code the stand-in compiler made for target and entry, or false.
bool ReadBytecode(const void* code, SIZE_T length, const char* targetPrefix, std::string* entry) {
  // The layout is the magic, the target, a zero byte, the entry point and another zero byte. The
  // magic's own terminator is not part of it, hence the minus one.
  const size_t magic = sizeof(kStandInBytecodeMagic) - 1;
  if (!code || length < magic + 2) return false;
  const char* p = static_cast<const char*>(code);
  if (std::memcmp(p, kStandInBytecodeMagic, magic) != 0) return false;
  // Built with an explicit length, since the text contains zero bytes that would otherwise end it
  // early.
  const std::string rest(p + magic, length - magic);
  const size_t nul = rest.find('\0');
  // The prefix tells vertex from pixel code. With "vs_4_0_level_9_3", a zero, "main" and a zero,
  // nul is 16 and the next zero is at 21, so the entry is the 21 - 16 - 1 = 4 characters from 17.
  if (nul == std::string::npos || rest.compare(0, std::strlen(targetPrefix), targetPrefix) != 0) return false;
  *entry = rest.substr(nul + 1, rest.find('\0', nul + 1) - nul - 1);
  return !entry->empty();
}

class RecContext;

// Creates the recorded objects. Descriptions are checked against what this back-end is expected to
// ask for, which is narrower than what Direct3D allows.
class RecDevice final : public Object<ID3D11Device> {
 public:
  explicit RecDevice(RecordingDevice* d) : Object(d, "device") {}
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                         ID3D11Buffer** out) override {
    if (!desc || !out) return E_INVALIDARG;
    // Recorded before the forced failure and the checks, so a refused call still shows up in the
    // record.
    device->Call("CreateBuffer " + Num(desc->ByteWidth) + " usage=" + Num(desc->Usage) + " bind=" + Num(desc->BindFlags));
    if (device->ShouldFail("CreateBuffer")) return E_FAIL;
    // A constant buffer must have a size divisible by 16 and no other bind flag: 64 bytes pass, 20
    // are refused. For other buffers only a size of zero is refused.
    if (desc->ByteWidth == 0 ||
        ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && (desc->ByteWidth % 16 != 0 || desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER))) {
      device->Fault("CreateBuffer: bad description");
      return E_INVALIDARG;
    }
    auto* b = new Buffer(device, *desc);
    // Copies the full ByteWidth, so the source must hold that much. Without initial data the
    // buffer stays zeroed.
    if (initial && initial->pSysMem) std::memcpy(b->bytes.data(), initial->pSysMem, b->bytes.size());
    *out = b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                                               ID3D11VertexShader** out) override {
    std::string entry;
    device->Call("CreateVertexShader");
    // Tests out first and the byte code last; any target starting with "vs_" is accepted. On
    // failure *out is left as it was.
    if (!out || device->ShouldFail("CreateVertexShader") || !ReadBytecode(code, length, "vs_", &entry)) {
      device->Fault("CreateVertexShader: not vertex-shader byte code");
      return E_INVALIDARG;
    }
    auto* s = new Plain<ID3D11VertexShader>(device, "vertex shader");
    s->code = entry;
    *out = s;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                                              ID3D11PixelShader** out) override {
    std::string entry;
    device->Call("CreatePixelShader");
    if (!out || device->ShouldFail("CreatePixelShader") || !ReadBytecode(code, length, "ps_", &entry)) {
      device->Fault("CreatePixelShader: not pixel-shader byte code");
      return E_INVALIDARG;
    }
    auto* s = new Plain<ID3D11PixelShader>(device, "pixel shader");
    s->code = entry;
    *out = s;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* e, UINT count, const void* code,
                                              SIZE_T length, ID3D11InputLayout** out) override {
    std::string entry;
    device->Call("CreateInputLayout " + Num(count));
    // Accepts exactly one element, POSITION0 as three floats at the start of slot 0. The null and
    // count tests come first so that e is not read when it is missing, and the code must be a
    // vertex shader's.
    const bool ok = e && count == 1 && e->SemanticName && std::strcmp(e->SemanticName, "POSITION") == 0 &&
                    e->SemanticIndex == 0 && e->Format == DXGI_FORMAT_R32G32B32_FLOAT && e->InputSlot == 0 &&
                    e->AlignedByteOffset == 0 && e->InputSlotClass == D3D11_INPUT_PER_VERTEX_DATA &&
                    ReadBytecode(code, length, "vs_", &entry);
    if (!out || !ok) {
      device->Fault("CreateInputLayout: bad elements or byte code");
      return E_INVALIDARG;
    }
    *out = new Plain<ID3D11InputLayout>(device, "input layout");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* d, ID3D11RasterizerState** out) override {
    if (!d || !out) return E_INVALIDARG;
    // The state descriptions are written to the record rather than judged, so a test can compare
    // them as text. The depth bias is printed signed.
    device->Call("CreateRasterizerState fill=" + Num(d->FillMode) + " cull=" + Num(d->CullMode) + " ccw=" +
                 Num(d->FrontCounterClockwise) + " bias=" + std::to_string(d->DepthBias) + " clip=" + Num(d->DepthClipEnable));
    *out = new Plain<ID3D11RasterizerState>(device, "rasterizer state");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** out) override {
    if (!d || !out) return E_INVALIDARG;
    device->Call("CreateBlendState blend=" + Num(d->RenderTarget[0].BlendEnable) +
                 " mask=" + Num(d->RenderTarget[0].RenderTargetWriteMask));
    *out = new Plain<ID3D11BlendState>(device, "blend state");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d,
                                                    ID3D11DepthStencilState** out) override {
    if (!d || !out) return E_INVALIDARG;
    device->Call("CreateDepthStencilState depth=" + Num(d->DepthEnable) + " write=" + Num(d->DepthWriteMask) +
                 " func=" + Num(d->DepthFunc) + " stencil=" + Num(d->StencilEnable));
    *out = new Plain<ID3D11DepthStencilState>(device, "depth-stencil state");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* d, ID3D11Query** out) override {
    if (!d || !out) return E_INVALIDARG;
    device->Call("CreateQuery " + Num(d->Query));
    *out = nullptr;
    // *out is already null here, so a caller that looks at the pointer instead of the result also
    // sees the failure.
    if (device->ShouldFail("CreateQuery")) return E_FAIL;
    if (d->Query != D3D11_QUERY_OCCLUSION || d->MiscFlags != 0) {
      device->Fault("CreateQuery: not a plain occlusion query");
      return E_INVALIDARG;
    }
    *out = new RecQuery(device);
    return S_OK;
  }
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return device->Level(); }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** out) override;
};

// Keeps what is bound as plain pointers without taking references, so the caller must keep the
// index buffer alive for as long as draws use it.
class RecContext final : public Object<ID3D11DeviceContext> {
 public:
  explicit RecContext(RecordingDevice* d) : Object(d, "context") {}
  void STDMETHODCALLTYPE VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) override {
    device->Call("VSSetConstantBuffers " + Num(start) + " " + Num(count));
    // One constant buffer per call is expected; binding several at once is a fault even if all are
    // valid.
    if (!b || count != 1 || !b[0] || !(dynamic_cast<Buffer*>(b[0])->desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER))
      device->Fault("VSSetConstantBuffers: not a constant buffer");
  }
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT) override {
    device->Call("PSSetShader");
    pixel_ = s;
  }
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) override {
    device->Call("VSSetShader");
    vertex_ = s;
  }
  void STDMETHODCALLTYPE DrawIndexed(UINT count, UINT start, INT base) override {
    device->Call("DrawIndexed " + Num(count) + " " + Num(start) + " " + std::to_string(base));
    // The null test on indices_ comes before its size is read. Indices are 16 bits, hence the
    // factor 2, and the sum is done in 64 bits so it cannot wrap: 36 indices at byte offset 8 need
    // 80 bytes.
    if (!vertex_ || !pixel_ || !layout_ || !indices_ || topology_ != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST ||
        u64{count} * 2 + indexOffset_ > indices_->bytes.size())
      device->Fault("DrawIndexed: incomplete state or indices past the index buffer");
  }
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* r, UINT sub, D3D11_MAP type, UINT, D3D11_MAPPED_SUBRESOURCE* out) override {
    // Asks first so that the text is not built when nobody records; the state and draw calls build
    // theirs regardless.
    if (device->RecordsCalls()) device->Call("Map " + Num(type));
    if (!r || !out || sub != 0) return E_INVALIDARG;
    // Only the two modes meant for dynamic resources count as writing here; a plain
    // D3D11_MAP_WRITE is refused.
    const bool write = type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE;
    if (auto* b = dynamic_cast<Buffer*>(r)) {
      // Needs dynamic usage, CPU write access and no Map still open. The pointer handed out is the
      // buffer's own storage, so even after a discard the old bytes are still there.
      if (!write || b->desc.Usage != D3D11_USAGE_DYNAMIC || !(b->desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) || b->mapped) {
        device->Fault("Map: buffer not mappable for writing");
        return E_INVALIDARG;
      }
      b->mapped = true;
      *out = {b->bytes.data(), b->desc.ByteWidth, b->desc.ByteWidth};
      return S_OK;
    }
    if (auto* t = dynamic_cast<Texture*>(r)) {
      // Textures take the discard mode alone. One of default usage, which is what CreateTexture
      // makes, is refused.
      if (type != D3D11_MAP_WRITE_DISCARD || t->desc.Usage != D3D11_USAGE_DYNAMIC || t->mapped) {
        device->Fault("Map: texture not mappable for writing");
        return E_INVALIDARG;
      }
      t->mapped = true;
      // Rows are packed without padding: a width of 4 at 16 bytes per texel gives a pitch of 64.
      const UINT pitch = t->desc.Width * TexelBytes(t->desc.Format);
      *out = {t->bytes.data(), pitch, pitch * t->desc.Height};
      return S_OK;
    }
    return E_INVALIDARG;
  }
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* r, UINT) override {
    if (device->RecordsCalls()) device->Call("Unmap");
    // Points at the flag of whichever kind the resource is and stays null for anything else, which
    // then counts as not mapped.
    bool* mapped = nullptr;
    if (auto* b = dynamic_cast<Buffer*>(r)) mapped = &b->mapped;
    if (auto* t = dynamic_cast<Texture*>(r)) mapped = &t->mapped;
    if (!mapped || !*mapped) device->Fault("Unmap: not mapped");
    if (mapped) *mapped = false;
  }
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* l) override {
    device->Call("IASetInputLayout");
    layout_ = l;
  }
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* b, const UINT* strides,
                                            const UINT* offsets) override {
    device->Call("IASetVertexBuffers " + Num(start) + " " + Num(count) + " stride=" + Num(strides ? strides[0] : 0) +
                 " offset=" + Num(offsets ? offsets[0] : 0));
    if (!b || !b[0] || !(dynamic_cast<Buffer*>(b[0])->desc.BindFlags & D3D11_BIND_VERTEX_BUFFER))
      device->Fault("IASetVertexBuffers: not a vertex buffer");
  }
  void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* b, DXGI_FORMAT f, UINT offset) override {
    device->Call("IASetIndexBuffer " + Num(f) + " " + Num(offset));
    // The buffer and offset are stored even when the check below records a fault, so a later draw
    // is judged by this latest call.
    indices_ = b ? dynamic_cast<Buffer*>(b) : nullptr;
    indexOffset_ = offset;
    if (!indices_ || f != DXGI_FORMAT_R16_UINT || !(indices_->desc.BindFlags & D3D11_BIND_INDEX_BUFFER))
      device->Fault("IASetIndexBuffer: not a 16-bit index buffer");
  }
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY t) override {
    device->Call("IASetPrimitiveTopology " + Num(t));
    topology_ = t;
  }
  void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* a) override {
    device->Call("Begin");
    auto* q = dynamic_cast<RecQuery*>(a);
    // A query that has ended may begin again, which restarts its poll count; one still open may
    // not. The state is set to begun even after a fault.
    if (!q || q->state == 1) device->Fault("Begin: not a query, or begun twice");
    if (q) {
      q->state = 1;
      q->polls = 0;
    }
  }
  void STDMETHODCALLTYPE End(ID3D11Asynchronous* a) override {
    device->Call("End");
    auto* q = dynamic_cast<RecQuery*>(a);
    if (!q || q->state != 1) device->Fault("End: query not begun");
    if (q) q->state = 2;
  }
  HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* a, void* data, UINT size, UINT flags) override {
    device->Call("GetData " + Num(size) + " " + Num(flags));
    auto* q = dynamic_cast<RecQuery*>(a);
    // The caller's variable must be exactly 8 bytes, since that is how much is copied out below.
    if (!q || q->state != 2 || !data || size != sizeof(UINT64)) {
      device->Fault("GetData: query not ended or wrong size");
      return E_INVALIDARG;
    }
    // Imitates a GPU that lags behind: with NotReadyPolls at 2, the first two calls after End give
    // S_FALSE and the third gives the sample count. At 0 the first call succeeds.
    if (q->polls < device->NotReadyPolls()) {
      ++q->polls;
      return S_FALSE;
    }
    const UINT64 samples = device->Samples();
    std::memcpy(data, &samples, sizeof(samples));
    return S_OK;
  }
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState*) override { device->Call("RSSetState"); }
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState*, const FLOAT factor[4], UINT mask) override {
    device->Call(std::string("OMSetBlendState ") + (factor ? "factor" : "null") + " " + Num(mask));
  }
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState*, UINT ref) override {
    device->Call("OMSetDepthStencilState " + Num(ref));
  }
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* r, UINT sub, const D3D11_BOX* box, const void* data,
                                           UINT rowPitch, UINT) override {
    if (device->RecordsCalls()) device->Call("UpdateSubresource " + Num(rowPitch));
    // Only updates of the whole first subresource are modelled, so a box is refused.
    if (!r || !data || sub != 0 || box) {
      device->Fault("UpdateSubresource: bad arguments");
      return;
    }
    if (auto* b = dynamic_cast<Buffer*>(r)) {
      if (b->desc.Usage != D3D11_USAGE_DEFAULT) device->Fault("UpdateSubresource: buffer not of default usage");
      // Reads the buffer's whole size from data, whatever the row pitch says.
      std::memcpy(b->bytes.data(), data, b->bytes.size());
    } else if (auto* t = dynamic_cast<Texture*>(r)) {
      const UINT row = t->desc.Width * TexelBytes(t->desc.Format);
      if (t->desc.Usage != D3D11_USAGE_DEFAULT || rowPitch < row) {
        device->Fault("UpdateSubresource: texture not of default usage or row pitch too small");
        return;
      }
      // Source rows are rowPitch apart and stored rows are packed, so they are copied one by one:
      // with a row of 64 and a pitch of 80, row 1 is read at byte 80 and written at byte 64.
      for (UINT y = 0; y < t->desc.Height; ++y)
        std::memcpy(t->bytes.data() + static_cast<size_t>(y) * row, static_cast<const u8*>(data) + static_cast<size_t>(y) * rowPitch, row);
    }
  }

 private:
  ID3D11VertexShader* vertex_ = nullptr;
  ID3D11PixelShader* pixel_ = nullptr;
  ID3D11InputLayout* layout_ = nullptr;
  Buffer* indices_ = nullptr;
  UINT indexOffset_ = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
};

// Defined out here because it needs RecContext complete. Every call returns the same context with
// one more reference.
void RecDevice::GetImmediateContext(ID3D11DeviceContext** out) {
  if (!out) return;
  auto* c = static_cast<RecContext*>(device->ContextObject());
  c->AddRef();
  *out = c;
}

}  // namespace

// The objects call back into this one while they are being built, so they are made in the body,
// after the members are set up. They are stored as interface pointers and must be cast back
// through the same interface type.
RecordingDevice::RecordingDevice(D3D_FEATURE_LEVEL level) : level_(level) {
  device_ = static_cast<ID3D11Device*>(new RecDevice(this));
  context_ = static_cast<ID3D11DeviceContext*>(new RecContext(this));
}

// Drops just the references held here. An object that someone still holds would later report its
// end to a device that no longer exists, so callers must release theirs first.
RecordingDevice::~RecordingDevice() {
  static_cast<RecContext*>(static_cast<ID3D11DeviceContext*>(context_))->Release();
  static_cast<RecDevice*>(static_cast<ID3D11Device*>(device_))->Release();
}

// Lends the pointer without adding a reference, unlike GetImmediateContext.
ID3D11Device* RecordingDevice::Device() { return static_cast<ID3D11Device*>(device_); }
void* RecordingDevice::ContextObject() { return static_cast<RecContext*>(static_cast<ID3D11DeviceContext*>(context_)); }

// Works once: a match clears the name, so the next call of that kind goes through. The names asked
// about are CreateBuffer, CreateVertexShader, CreatePixelShader and CreateQuery; another name
// stays set and fails nothing.
bool RecordingDevice::ShouldFail(const char* call) {
  if (failNext_ != call) return false;
  failNext_.clear();
  return true;
}

// Builds the texture directly, so no call is recorded and a forced failure does not apply. Its
// contents start as zeros and can be filled through UpdateSubresource.
ID3D11Texture2D* RecordingDevice::CreateTexture(UINT width, UINT height, DXGI_FORMAT format) {
  D3D11_TEXTURE2D_DESC d = {};
  d.Width = width;
  d.Height = height;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc = {1, 0};
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  return new Texture(this, d);
}

// The caller chooses the bind flags, so index buffers can be made here too. A dynamic buffer also
// gets CPU write access, without which Map would refuse it; a default one is filled by
// UpdateSubresource. The checks in CreateBuffer are skipped.
ID3D11Buffer* RecordingDevice::CreateVertexBuffer(UINT bytes, bool dynamic, UINT bind) {
  D3D11_BUFFER_DESC d = {bytes, dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT, bind,
                         dynamic ? static_cast<UINT>(D3D11_CPU_ACCESS_WRITE) : 0u, 0, 0};
  return new Buffer(this, d);
}

// The pointer must have been an ID3D11Resource* before it became a void*, as the first cast relies
// on it. The result refers to the live storage, so it shows later writes and ends with the
// resource. Null or another kind of resource gives an empty vector, static so that the reference
// outlasts the call.
const std::vector<u8>& RecordingDevice::Bytes(void* resource) const {
  static const std::vector<u8> none;
  auto* unknown = static_cast<IUnknown*>(static_cast<ID3D11Resource*>(resource));
  if (auto* b = dynamic_cast<Buffer*>(unknown)) return b->bytes;
  if (auto* t = dynamic_cast<Texture*>(unknown)) return t->bytes;
  return none;
}

}  // namespace d3d11
