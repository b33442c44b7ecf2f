// The stand-in of d3dcompiler_47: D3DCompile checks the text it is given (the entry point is
// defined in it, the target is a shader model 4 level 9.3 vertex or pixel target, the
// vertex shader reads POSITION and both constant buffers, the pixel shader writes SV_TARGET)
// and hands back byte code the recording device recognises.
#include <cstring>
#include <string>

#include "common/base/export.h"
#include "platform/d3d11/d3d11_api.h"
#include "platform/d3d11/recording_device.h"

namespace {
class Blob final : public ID3D10Blob {
 public:
  explicit Blob(std::string bytes) : bytes_(std::move(bytes)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void* STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  std::string bytes_;
  ULONG refs_ = 1;
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
}  // namespace

RUNTIME_EXPORT HRESULT D3DCompile(LPCVOID source, SIZE_T size, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*,
                                             LPCSTR entry, LPCSTR target, UINT, UINT, ID3DBlob** code, ID3DBlob** errors) {
  if (errors) *errors = nullptr;
  if (!code) return E_INVALIDARG;
  *code = nullptr;
  if (!source || !entry || !target) return E_INVALIDARG;
  const std::string text(static_cast<const char*>(source), size);
  const std::string t(target);
  const bool vertex = t == "vs_4_0_level_9_3";
  const bool pixel = t == "ps_4_0_level_9_3";
  bool ok = (vertex || pixel) && Has(text, (std::string(entry) + "(").c_str());
  if (vertex) ok = ok && Has(text, "POSITION") && Has(text, "SV_POSITION") && Has(text, "register(b0)") && Has(text, "register(b1)");
  if (pixel) ok = ok && Has(text, "SV_TARGET");
  if (!ok) {
    if (errors) *errors = new Blob("error X3501: entry point or target not found");
    return E_FAIL;
  }
  std::string bytes = d3d11::kStandInBytecodeMagic;
  bytes += t;
  bytes.push_back('\0');
  bytes += entry;
  bytes.push_back('\0');
  *code = new Blob(bytes);
  return S_OK;
}
