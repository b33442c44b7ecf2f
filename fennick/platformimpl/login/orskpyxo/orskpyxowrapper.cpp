#include "fennick/platformimpl/login/orskpyxo/orskpyxowrapper.h"

#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "fennick/platformimpl/login/orskpyxo/orskloginpyxo.h"
#include "platform/com/bstr.h"
#include "platform/os/dynamic_library.h"

namespace Nimbra::ORSK {

using PyxoGlimmerLib::IGlimmerData;
using PyxoGlimmerLib::IGlimmerSDK;

namespace {

constexpr u32 kPathCapacity = 260;

std::string Narrow(const std::u16string& wide) { return com::WideToAnsi(wide); }

// Reads a text member; empty when the SDK leaves it null or empty.
std::string GetText(IGlimmerData* data, const char* name) {
  if (!data) return {};
  com::Bstr key(name);
  com::Bstr value;
  data->GetString(key, value.Out());
  return value.ToAnsi();
}

// Reads an integer member into a variable that keeps its preset when the SDK leaves it.
i32 GetInt(IGlimmerData* data, const char* name, i32 preset) {
  i32 value = preset;
  if (!data) return value;
  com::Bstr key(name);
  data->GetInt(key, &value);
  return value;
}

void SetText(IGlimmerData* data, const char* name, const std::string& value) {
  com::Bstr key(name);
  com::Bstr text(value);
  data->SetString(key, text);
}

const char* QrStateName(i32 state, bool* error) {
  *error = true;
  switch (state) {
    case PyxoGlimmerLib::Glimmer_QrScanResult_Unknown: return "Glimmer_QrScanResult_Unknown";
    case PyxoGlimmerLib::Glimmer_QrScanResult_UnScan: *error = false; return "Glimmer_QrScanResult_UnScan";
    case PyxoGlimmerLib::Glimmer_QrScanResult_Scanned: *error = false; return "Glimmer_QrScanResult_Scanned";
    case PyxoGlimmerLib::Glimmer_QrScanResult_Success: *error = false; return "Glimmer_QrScanResult_Success";
    case PyxoGlimmerLib::Glimmer_QrScanResult_Expired: return "Glimmer_QrScanResult_Expired";
    case PyxoGlimmerLib::Glimmer_QrScanResult_Cancel: return "Glimmer_QrScanResult_Cancel";
    case PyxoGlimmerLib::Glimmer_QrScanResult_Failed: return "Glimmer_QrScanResult_Failed";
    default: return nullptr;
  }
}

// A directory from one of the wide directory getters, with its trailing separator.
std::u16string Directory(u32 (*getter)(OLECHAR*, u32)) {
  OLECHAR buffer[kPathCapacity] = {};
  const u32 length = getter(buffer, kPathCapacity);
  if (length == 0 || length >= kPathCapacity) return {};
  std::u16string dir(buffer, length);
  dir.push_back(com::kPathSeparator);
  return dir;
}

std::u16string ExecutableDirectory() {
  OLECHAR buffer[kPathCapacity] = {};
  const u32 length = GetModuleFileNameW(nullptr, buffer, kPathCapacity);
  if (length == 0 || length >= kPathCapacity) return {};
  std::u16string path(buffer, length);
  const size_t cut = path.find_last_of(com::kPathSeparator);
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

}  // namespace

HRESULT CSink::OnGlimmerNotify(i32 code, IGlimmerData* result) {
  try {
    std::vector<PyxoGlimmerCallback*> listeners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listeners = listeners_;
    }
    for (PyxoGlimmerCallback* listener : listeners) listener->OnPyxoGlimmerCallback(code, result);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

void CSink::AddListener(PyxoGlimmerCallback* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.push_back(listener);
}

// Never destroyed: the SDK's thread may deliver to the sink until the process ends, and the
// SDK's own statics may be gone before ours, so nothing calls into it at exit.
ORSKPyxoWrapper* ORSKPyxoWrapper::GetInstance() {
  static ORSKPyxoWrapper* const instance = new ORSKPyxoWrapper();
  return instance;
}

void ORSKPyxoWrapper::SetListener(ORSKLoginPyxo* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = listener;
}

ORSKPyxoWrapper::Snapshot ORSKPyxoWrapper::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Snapshot{initialised_, sdk_, listener_};
}

HMODULE ORSKPyxoWrapper::SSO_SafeCoLoadLibrary(const std::u16string& name) {
  if (name.find(com::kPathSeparator) != std::u16string::npos) {
    HMODULE module = CoLoadLibrary(name.c_str(), 1);
    if (!module) ORSK_LOGE("CoLoadLibrary: %s failed error(%d)!", Narrow(name).c_str(), static_cast<int>(GetLastError()));
    return module;
  }
  const std::u16string dirs[] = {Directory(&GetSystemDirectoryW), Directory(&GetWindowsDirectoryW),
                                 ExecutableDirectory()};
  for (const std::u16string& dir : dirs) {
    if (dir.empty() || dir.size() + name.size() >= kPathCapacity) continue;
    const std::u16string path = dir + name;
    if (HMODULE module = CoLoadLibrary(path.c_str(), 1)) return module;
    ORSK_LOGE("CoLoadLibrary: %s failed error(%d)!", Narrow(path).c_str(), static_cast<int>(GetLastError()));
  }
  return nullptr;
}

HRESULT ORSKPyxoWrapper::CreateObjectFromDllFile(const std::u16string& file, IGlimmerSDK** out) {
  if (!out) {
    ORSK_LOGE("CreateObjectFromDllFile: ppObject nullptr!");
    return E_POINTER;
  }
  *out = nullptr;
  HMODULE module = GetModuleHandleW(file.c_str());
  if (!module) module = SSO_SafeCoLoadLibrary(file);
  if (!module) {
    ORSK_LOGE("CreateObjectFromDllFile: Load Library failed!");
    return E_HANDLE;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject) {
    ORSK_LOGE("CreateObjectFromDllFile: DllGetClassObject failed!");
    return E_NOINTERFACE;
  }
  IClassFactory* factory = nullptr;
  getClassObject(PyxoGlimmerLib::CLSID_GlimmerSDK, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (!factory) {
    ORSK_LOGE("CreateObjectFromDllFile: IID_IClassFactory failed!");
    return E_NOINTERFACE;
  }
  const HRESULT hr = factory->CreateInstance(nullptr, PyxoGlimmerLib::IID_IGlimmerSDK, reinterpret_cast<void**>(out));
  factory->Release();
  return hr;
}

IGlimmerData* ORSKPyxoWrapper::NewData(IGlimmerSDK* sdk) {
  IGlimmerData* data = nullptr;
  if (sdk) sdk->CreateData(&data);
  return data;
}

HRESULT ORSKPyxoWrapper::AdviseSink(IGlimmerSDK* sdk, IUnknown* sink, DWORD* cookie) {
  if (!sdk) return E_INVALIDARG;
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = sdk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr) || !container) return FAILED(hr) ? hr : E_NOINTERFACE;
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(PyxoGlimmerLib::IID_IGlimmerCallback, &point);
  if (SUCCEEDED(hr) && point) {
    hr = point->Advise(sink, cookie);
    point->Release();
  } else if (SUCCEEDED(hr)) {
    hr = E_NOINTERFACE;
  }
  container->Release();
  return hr;
}

HRESULT ORSKPyxoWrapper::UnadviseSink(IGlimmerSDK* sdk, DWORD cookie) {
  if (!sdk) return E_INVALIDARG;
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = sdk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr) || !container) return FAILED(hr) ? hr : E_NOINTERFACE;
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(PyxoGlimmerLib::IID_IGlimmerCallback, &point);
  if (SUCCEEDED(hr) && point) {
    hr = point->Unadvise(cookie);
    point->Release();
  }
  container->Release();
  return hr;
}

bool ORSKPyxoWrapper::InitGlimmer(const std::string& appId, const std::string& appKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  ORSK_LOGI("Init Glimmer");
  if (initialised_) {
    ORSK_LOGI("Had already inited!");
    return false;
  }
  const std::string path = ORSKFileUtils::GetInstance()->GetModuleDir() + os::SharedLibraryFileName("PyxoGlimmer");
  ORSK_LOGI("Init Glimmer from path:%s", path.c_str());
  const std::u16string widePath = com::AnsiToWide(path);
  ORSK_LOGI("Start load PyxoGlimmer from path:%s", path.c_str());
  IGlimmerSDK* sdk = nullptr;
  if (FAILED(CreateObjectFromDllFile(widePath, &sdk)) || !sdk) {
    ORSK_LOGE("Create Glimmer instance failed!");
    ORSK_LOGE("Init Glimmer failed");
    return false;
  }
  if (sdk_) sdk_->Release();  // the object of an earlier initialisation
  sdk_ = sdk;  // kept until the library unloads
  ORSK_LOGI("Create Glimmer instance succeed");
  ATL::CComObject<CSink>* sink = nullptr;
  if (SUCCEEDED(ATL::CComObject<CSink>::CreateInstance(&sink)) && sink) {
    ORSK_LOGI("Create CComObject succeed");
    DWORD cookie = 0;
    const HRESULT hr = AdviseSink(sdk, sink, &cookie);
    ORSK_LOGI("Advise, result: %d", static_cast<int>(cookie));
    if (FAILED(hr)) {
      ORSK_LOGE("Advise, result: %d error!", static_cast<int>(cookie));
      sink->AddRef();
      sink->Release();  // nobody holds it: this frees it
    } else {
      ORSK_LOGI("Advise, result: %d succ!", static_cast<int>(cookie));
      sink->AddListener(this);
      sink_ = sink;  // the connection point holds its reference
      cookie_ = cookie;
    }
  }
  IGlimmerData* params = NewData(sdk);
  if (!params) {
    ORSK_LOGE("Init Glimmer failed");
    return false;
  }
  SetText(params, "AppId", appId);
  SetText(params, "AppKey", appKey);
  if (FAILED(sdk->Initialize(params, 0))) {
    params->Release();
    ORSK_LOGE("Init Glimmer failed");
    return false;
  }
  initialised_ = true;
  ORSK_LOGI("Init Glimmer succeed");
  params->Release();
  return true;
}

bool ORSKPyxoWrapper::UnInitGlimmer() {
  IGlimmerSDK* sdk = nullptr;
  DWORD cookie = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ORSK_LOGI("UnInit Glimmer");
    if (!initialised_) {
      ORSK_LOGI("Glimmer didn't init, no need to uninit");
      return false;
    }
    if (FAILED(sdk_->Uninitialize(nullptr, nullptr))) {
      ORSK_LOGE("UnInit Glimmer failed");
      return false;
    }
    initialised_ = false;
    ORSK_LOGI("Uninit Glimmer succeed");
    sdk = sdk_;
    cookie = cookie_;
    sink_ = nullptr;
    cookie_ = 0;
  }
  // Outside the lock: a notification being delivered may still be reading the wrapper.
  if (cookie) UnadviseSink(sdk, cookie);
  sdk->Terminate(0, 0);
  return true;
}

bool ORSKPyxoWrapper::GetGenerateSerialNumber(std::string& out) {
  ORSK_LOGI("Ask Pyxo Glimmer for generate serial number");
  const Snapshot state = Take();
  if (!state.initialised) {
    ORSK_LOGE("PyxoGlimmer init failed!");
    return false;
  }
  IGlimmerData* result = nullptr;
  if (FAILED(state.sdk->GenerateSerialNumber(nullptr, &result)) || !result) {
    if (result) result->Release();
    ORSK_LOGE("Get generate serial number failed!");
    return false;
  }
  out = GetText(result, "result");
  ORSK_LOGI("Get generate serial number:%s", out.c_str());
  result->Release();
  return true;
}

bool ORSKPyxoWrapper::StartQrCodeLogin(const std::string& preCode) {
  ORSK_LOGI("Start QrCode login, pre_code:%s", "");
  const Snapshot state = Take();
  if (!state.initialised) {
    ORSK_LOGE("PyxoGlimmer init failed!");
    return false;
  }
  IGlimmerData* params = NewData(state.sdk);
  if (!params) {
    ORSK_LOGE("Call Glimmer LoginByQRCode failed");
    return false;
  }
  if (!preCode.empty()) SetText(params, "PreCode", preCode);
  {
    com::Bstr size("Size");
    params->SetInt(size, 300);
    com::Bstr saved("bSaved");
    params->SetBool(saved, 1);
  }
  IGlimmerData* out = nullptr;
  const HRESULT hr = state.sdk->LoginByQRCode(params, &out);
  if (out) out->Release();
  params->Release();
  if (FAILED(hr)) {
    ORSK_LOGE("Call Glimmer LoginByQRCode failed");
    return false;
  }
  ORSK_LOGI("Call Glimmer LoginByQRCode success");
  return true;
}

bool ORSKPyxoWrapper::AutoLogin(const std::string& openid) {
  ORSK_LOGI("Start Pyxo auto login, openid:%s", openid.c_str());
  const Snapshot state = Take();
  if (!state.initialised) {
    ORSK_LOGE("PyxoGlimmer init failed!");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    autoLoginOpenid_ = openid;
  }
  const HRESULT hr = state.sdk->GetLocalLoginList(nullptr, nullptr);
  ORSK_LOGI("Call PyxoGlimmer GetLocalLoginList result:%d", static_cast<int>(hr));
  if (hr == PyxoGlimmerLib::GLIMMER_E_NOT_INITIALIZED) {
    ORSK_LOGE("PyxoGlimmer init failed!");
    return false;
  }
  return true;
}

bool ORSKPyxoWrapper::GetLoginRecord() {
  ORSK_LOGI("Request Pyxo login record");
  const Snapshot state = Take();
  if (!state.initialised) {
    ORSK_LOGE("PyxoGlimmer init failed!");
    return false;
  }
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = clientToken_;
  }
  IGlimmerData* params = NewData(state.sdk);
  HRESULT hr = E_FAIL;
  if (params) {
    SetText(params, "ctk", token);
    hr = state.sdk->RefreshClientTempKey(params, nullptr);
    params->Release();
  }
  if (FAILED(hr)) {
    ORSK_LOGE("Call Glimmer RefreshClientTempKey failed");
    return false;
  }
  ORSK_LOGI("Call Glimmer RefreshClientTempKey success");
  return true;
}

void ORSKPyxoWrapper::Logout() {
  ORSK_LOGI("Start Pyxo logout");
  const Snapshot state = Take();
  if (!state.initialised) {
    ORSK_LOGE("PyxoGlimmer init failed!");
    return;
  }
  state.sdk->Logout(nullptr, nullptr);
  ORSK_LOGI("Pyxo logout done");
}

void ORSKPyxoWrapper::NotifyLogin(ORSKLoginPyxo* listener, i32 code, const std::string& message,
                                  const std::string& openid, const std::string& token) {
  if (!listener) return;
  PlatformLoginResult result;
  result.retCode = code;
  result.retMsg = message;
  result.channel = kChannelPyxo;
  result.openid = openid;
  result.token = token;
  listener->OnInnerLoginNotify(result);
}

void ORSKPyxoWrapper::HandleLoginSuccess(IGlimmerData* result, ORSKLoginPyxo* listener) {
  const std::string openid = GetText(result, "openid");
  const std::string ctk = GetText(result, "ctk");
  if (!ctk.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    clientToken_ = ctk;
  }
  ORSK_LOGI("Pyxo login succeed, openid:%s", openid.c_str());
  NotifyLogin(listener, 0, "Pyxo login succeess", openid, ctk);
}

void ORSKPyxoWrapper::LoginByLocalUser(const Snapshot& state) {
  std::string openid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    openid = autoLoginOpenid_;
  }
  IGlimmerData* params = NewData(state.sdk);
  HRESULT hr = E_INVALIDARG;
  if (params) {
    SetText(params, "openid", openid);
    hr = state.sdk->LoginByLocalLoginUser(params, nullptr);
    params->Release();
  }
  if (hr == E_INVALIDARG || hr == PyxoGlimmerLib::GLIMMER_E_NOT_INITIALIZED) {
    ORSK_LOGE("Openid illegal or PyxoGlimmer not init!");
    NotifyLogin(state.listener, 3, "Openid illegal or PyxoGlimmer not init!");
  }
}

void ORSKPyxoWrapper::HandleLocalLoginList(IGlimmerData* result, const Snapshot& state) {
  const i32 code = GetInt(result, "ResultCode", -1);
  ORSK_LOGI("Glimmer_Notify_GetLocalLoginList RelultCode:%d", code);
  auto fail = [&](const char* text) {
    ORSK_LOGE("%s!", text);
    NotifyLogin(state.listener, kRetEmptyStore, text);
  };
  if (code != 0) {
    ORSK_LOGE("PyxoGlimmer get local login list failed!");
    NotifyLogin(state.listener, kRetEmptyStore, "PyxoGlimmer get local login list failed!");
    return;
  }
  IGlimmerData* list = nullptr;
  if (result) {
    com::Bstr key("LocalLoginList");
    result->GetData(key, &list);
  }
  if (!list) return fail("PyxoGlimmer local login list NULL");
  u32 count = 0;
  list->GetCount(&count);
  if (count == 0) {
    list->Release();
    return fail("PyxoGlimmer local login list size zero");
  }
  IGlimmerData* item = nullptr;
  list->GetItem(0, &item);
  if (!item) {
    list->Release();
    return fail("PyxoGlimmer get login info failed");
  }
  ORSK_LOGI("PyxoGlimmer get openid:%s", GetText(item, "openid").c_str());
  LoginByLocalUser(state);
  item->Release();
  list->Release();
}

void ORSKPyxoWrapper::HandleLocalLoginFailure(IGlimmerData* result, const Snapshot& state) {
  ORSK_LOGE("Glimmer_Notify_LoginByLocalLoginUser failed!");
  const std::string message = GetText(result, "ResultMessage");
  const i32 error = GetInt(result, "ErrorCode", 0);
  ORSK_LOGE("Error code:%d msg:%s", error, message.c_str());
  if (error == 1) {
    // Already signed in: sign out of the SDK and try the auto-login openid once more.
    state.sdk->Logout(nullptr, nullptr);
    LoginByLocalUser(state);
    return;
  }
  NotifyLogin(state.listener, 3, message);
}

void ORSKPyxoWrapper::OnPyxoGlimmerCallback(i32 code, IGlimmerData* result) {
  ORSK_LOGI("Receive Glimmer callback, notify type:%d", code);
  const Snapshot state = Take();
  ORSKLoginPyxo* listener = state.listener;
  switch (code) {
    case PyxoGlimmerLib::Glimmer_Notify_Unknown: {
      ORSK_LOGE("Glimmer_Notify_Unknown");
      std::string message = "Glimmer notify unknown. ";
      if (!result) {
        message += "pResult is nullptr";
      } else {
        result->AddRef();
        const std::string text = GetText(result, "result");
        result->Release();
        message += text.empty() ? "result is NULL or length is zero" : "result:" + text;
      }
      ORSK_LOGE("%s", message.c_str());
      break;
    }
    case PyxoGlimmerLib::Glimmer_Notify_SDKEvent:
      ORSK_LOGI("Glimmer_Notify_SDKEvent");
      break;
    case PyxoGlimmerLib::Glimmer_Notify_LoginByQRCode_QRCodeInfo: {
      ORSK_LOGI("Glimmer_Notify_LoginByQRCode_QRCodeInfo");
      const std::string url = GetText(result, "QRCodeImageUrl");
      const std::string id = GetText(result, "QRCodeID");
      const std::string message = GetText(result, "ResultMessage");
      const i32 qrState = GetInt(result, "QRCodeState", -2);
      ORSK_LOGI("Qrcode info, image url:%s, id:%s, state:%d result message:%s", url.c_str(), id.c_str(), qrState,
                message.c_str());
      bool error = false;
      if (const char* name = QrStateName(qrState, &error)) {
        if (error) {
          ORSK_LOGE("%s", name);
        } else {
          ORSK_LOGI("%s", name);
        }
      }
      bool changed = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!url.empty() && url != lastQrCode_.qrCodeUrl) {
          lastQrCode_.qrCodeUrl = url;
          changed = true;
        }
      }
      if (changed && listener) listener->OnInnerQrCodeNotify(PlatformQrCodeInfo{kChannelPyxo, url});
      break;
    }
    case PyxoGlimmerLib::Glimmer_Notify_LoginByQRCode: {
      ORSK_LOGI("Glimmer_Notify_LoginByQRCode");
      const i32 resultCode = GetInt(result, "ResultCode", 0);
      if (resultCode != 0) {
        ORSK_LOGE("Glimmer QrScanResult ResultCode Error!");
        const std::string message = GetText(result, "ResultMessage");
        const i32 error = GetInt(result, "ErrorCode", 0);
        ORSK_LOGE("Glimmer QrScanResult ResultCode:%d ResultMessage:%s", error, message.c_str());
        if (error == 1) ORSK_LOGE("Glimmer QrScanResult had logined");
        const i32 qrState = GetInt(result, "QRCodeState", 0);
        bool isError = false;
        const char* name = QrStateName(qrState, &isError);
        if (name && isError) ORSK_LOGE("%s", name);
        NotifyLogin(listener, 3, message);
        break;
      }
      const i32 qrState = GetInt(result, "QRCodeState", 0);
      if (qrState == PyxoGlimmerLib::Glimmer_QrScanResult_UnScan) {
        ORSK_LOGI("Glimmer_QrScanResult_UnScan");
      } else if (qrState == PyxoGlimmerLib::Glimmer_QrScanResult_Scanned) {
        ORSK_LOGI("Glimmer_QrScanResult_Scanned");
      } else if (qrState == PyxoGlimmerLib::Glimmer_QrScanResult_Success) {
        ORSK_LOGI("Glimmer_QrScanResult_Success");
        HandleLoginSuccess(result, listener);
      }
      break;
    }
    case PyxoGlimmerLib::Glimmer_Notify_GetPlatformKey:
      ORSK_LOGI("Glimmer_Notify_GetPlatformKey");
      GetText(result, "platformkey");
      ORSK_LOGI("Platform key arrived");
      break;
    case PyxoGlimmerLib::Glimmer_Notify_LoginByPlatformKey:
      ORSK_LOGI("Glimmer_Notify_LoginByPlatformKey");
      break;
    case PyxoGlimmerLib::Glimmer_Notify_GetLocalLoginList:
      HandleLocalLoginList(result, state);
      break;
    case PyxoGlimmerLib::Glimmer_Notify_LoginByLocalLoginUser:
      if (GetInt(result, "ResultCode", -1) == 0) {
        ORSK_LOGI("Glimmer_Notify_LoginByLocalLoginUser success");
        HandleLoginSuccess(result, listener);
      } else {
        HandleLocalLoginFailure(result, state);
      }
      break;
    case PyxoGlimmerLib::Glimmer_Notify_RefreshClientTempKey: {
      ORSK_LOGI("Glimmer_Notify_RefreshClientTempKey");
      PlatformLoginResult record;
      record.channel = kChannelPyxo;
      if (GetInt(result, "ResultCode", 0) == 0) {
        record.openid = GetText(result, "openid");
        record.token = GetText(result, "ctk");
        if (!record.token.empty()) {
          std::lock_guard<std::mutex> lock(mutex_);
          clientToken_ = record.token;
        }
        ORSK_LOGI("Refresh client temp key succeed, openid:%s", record.openid.c_str());
        record.retCode = 0;
        record.retMsg = "Get login record succeess";
      } else {
        ORSK_LOGE("Glimmer Refresh Client TempKey ResultCode Error!");
        record.retMsg = GetText(result, "ResultMessage");
        const i32 error = GetInt(result, "ErrorCode", 0);
        ORSK_LOGE("Glimmer Refresh Client TempKey ResultCode:%d ResultMessage:%s", error, record.retMsg.c_str());
        if (error == 2) ORSK_LOGE("Glimmer did not login, please do login first");
        record.retCode = 3;
      }
      if (listener) listener->OnInnerGetLoginRecordNotify(record);
      break;
    }
    case PyxoGlimmerLib::Glimmer_Notify_GetUserInfo:
      ORSK_LOGI("Glimmer_Notify_GetUserInfo");
      GetText(result, "body");
      ORSK_LOGI("User Info:%s", "");
      break;
    default:
      ORSK_LOGI("Unknown type:%d", code);
      break;
  }
}

}  // namespace Nimbra::ORSK
