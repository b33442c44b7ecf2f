#include "tests/platform/loginsdk/pyxo_client.h"

#include "platform/com/bstr.h"

namespace pyxotest {

HRESULT Sink::OnGlimmerNotify(i32 code, IGlimmerData* result) {
  Event e{code, os::CurrentThreadName(), ""};
  if (result) {
    for (const auto& name : texts) {
      e.values += (e.values.empty() ? "" : " ") + name + "=" + ReadText(result, name.c_str());
    }
    for (const auto& name : ints) {
      i32 value = -12345;
      result->GetInt(com::Bstr(name), &value);
      e.values += (e.values.empty() ? "" : " ") + name + "=" + std::to_string(value);
    }
  } else {
    e.values = "null";
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  if (hook) hook(code, result);
  return S_OK;
}

std::string ReadText(IGlimmerData* data, const char* name) {
  com::Bstr value;
  if (FAILED(data->GetString(com::Bstr(name), value.Out()))) return "<none>";
  return value.ToAnsi();
}

std::u16string Wide(const std::string& path) { return com::AnsiToWide(path); }

bool Client::Create(const std::string& path) {
  module = CoLoadLibrary(Wide(path).c_str(), 1);
  if (!module) {
    hr = E_HANDLE;
    return false;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject) {
    hr = E_NOINTERFACE;
    return false;
  }
  IClassFactory* factory = nullptr;
  hr = getClassObject(PyxoGlimmerLib::CLSID_GlimmerSDK, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory) return false;
  hr = factory->CreateInstance(nullptr, PyxoGlimmerLib::IID_IGlimmerSDK, reinterpret_cast<void**>(&sdk));
  factory->Release();
  return SUCCEEDED(hr) && sdk;
}

bool Client::Advise() {
  if (FAILED(SinkObject::CreateInstance(&sink))) return false;
  sink->AddRef();  // the test's own reference, released in Close
  IConnectionPointContainer* container = nullptr;
  hr = sdk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return false;
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(PyxoGlimmerLib::IID_IGlimmerCallback, &point);
  container->Release();
  if (FAILED(hr)) return false;
  hr = point->Advise(static_cast<IGlimmerCallback*>(sink), &cookie);
  point->Release();
  return SUCCEEDED(hr);
}

void Client::Unadvise() {
  if (!sdk || cookie == 0) return;
  IConnectionPointContainer* container = nullptr;
  if (FAILED(sdk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return;
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(container->FindConnectionPoint(PyxoGlimmerLib::IID_IGlimmerCallback, &point))) {
    point->Unadvise(cookie);
    point->Release();
  }
  container->Release();
  cookie = 0;
}

void Client::Close() {
  Unadvise();
  if (sdk) sdk->Release();
  sdk = nullptr;
  if (sink) sink->Release();
  sink = nullptr;
}

}  // namespace pyxotest
