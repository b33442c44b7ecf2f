// A module of its own that reaches the Pyxo SDK as the login library does: the server's handle
// when the process has it loaded already, otherwise CoLoadLibrary; then the class factory, an
// initialised SDK object and its serial number.
#include <cstring>
#include <string>

#include "fennick/thirdsdk/pyxo/pyxoglimmer.h"
#include "platform/com/bstr.h"
#include "platform/com/library_loader.h"

using namespace PyxoGlimmerLib;

// Writes the serial number into out; returns 1 when the server was loaded before this call,
// 0 when this call loaded it, -1 on failure.
extern "C" __attribute__((visibility("default"))) int32_t ProbeSerialNumber(const char* path, char* out,
                                                                            int32_t size) {
  try {
    const std::u16string wide = com::AnsiToWide(path);
    HMODULE module = GetModuleHandleW(wide.c_str());
    const int32_t loadedBefore = module ? 1 : 0;
    if (!module) module = CoLoadLibrary(wide.c_str(), 1);
    if (!module) return -1;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) return -1;
    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(CLSID_GlimmerSDK, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return -1;
    IGlimmerSDK* sdk = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IGlimmerSDK, reinterpret_cast<void**>(&sdk));
    factory->Release();
    if (FAILED(hr)) return -1;
    IGlimmerData* params = nullptr;
    sdk->CreateData(&params);
    sdk->Initialize(params, 0);
    params->Release();
    IGlimmerData* result = nullptr;
    std::string serial;
    if (SUCCEEDED(sdk->GenerateSerialNumber(nullptr, &result)) && result) {
      com::Bstr text;
      result->GetString(com::Bstr("result"), text.Out());
      serial = text.ToAnsi();
      result->Release();
    }
    sdk->Release();
    if (size <= 0 || static_cast<size_t>(size) <= serial.size()) return -1;
    std::memcpy(out, serial.c_str(), serial.size() + 1);
    return loadedBefore;
  } catch (...) {
    return -1;
  }
}
