#pragma once
// The Pyxo client SDK (PyxoGlimmer beside the login library), an in-process COM server: loaded
// with CoLoadLibrary, its SDK object made through the class factory, an event sink advised on
// its connection point. Requests return at once; outcomes arrive as numbered notifications on
// the SDK's thread, which become calls on the listener, the Pyxo channel.
#include <mutex>
#include <string>
#include <vector>

#include "fennick/login/orskloginret.h"
#include "fennick/thirdsdk/pyxo/pyxoglimmer.h"
#include "platform/com/com_object.h"
#include "platform/com/library_loader.h"

namespace Nimbra::ORSK {

class ORSKLoginPyxo;

class PyxoGlimmerCallback {
 public:
  virtual ~PyxoGlimmerCallback() = default;
  virtual void OnPyxoGlimmerCallback(i32 code, PyxoGlimmerLib::IGlimmerData* result) = 0;
};

class CSink : public ATL::CComMultiThreadObjectRoot, public PyxoGlimmerLib::IGlimmerCallback {
 public:
  static std::span<const ATL::ComMapEntry> ComMap() {
    static const ATL::ComMapEntry map[] = {
        ATL::ComMapEntryFor<CSink, PyxoGlimmerLib::IGlimmerCallback>(PyxoGlimmerLib::IID_IGlimmerCallback)};
    return map;
  }
  // Calls every listener, outside the list's lock. Nothing thrown leaves: a failure on the
  // SDK's thread answers E_OUTOFMEMORY.
  HRESULT OnGlimmerNotify(i32 code, PyxoGlimmerLib::IGlimmerData* result) override;
  void AddListener(PyxoGlimmerCallback* listener);

 private:
  std::mutex mutex_;
  std::vector<PyxoGlimmerCallback*> listeners_;
};

class ORSKPyxoWrapper : public PyxoGlimmerCallback {
 public:
  static ORSKPyxoWrapper* GetInstance();

  bool InitGlimmer(const std::string& appId, const std::string& appKey);
  bool UnInitGlimmer();
  bool GetGenerateSerialNumber(std::string& out);
  bool StartQrCodeLogin(const std::string& preCode);
  bool AutoLogin(const std::string& openid);
  bool GetLoginRecord();
  void Logout();
  void OnPyxoGlimmerCallback(i32 code, PyxoGlimmerLib::IGlimmerData* result) override;

  void SetListener(ORSKLoginPyxo* listener);

  static HMODULE SSO_SafeCoLoadLibrary(const std::u16string& name);
  static HRESULT CreateObjectFromDllFile(const std::u16string& file, PyxoGlimmerLib::IGlimmerSDK** out);

 private:
  // The state a request or notification needs, read under the lock.
  struct Snapshot {
    bool initialised = false;
    PyxoGlimmerLib::IGlimmerSDK* sdk = nullptr;
    ORSKLoginPyxo* listener = nullptr;
  };
  Snapshot Take();
  PyxoGlimmerLib::IGlimmerData* NewData(PyxoGlimmerLib::IGlimmerSDK* sdk);
  HRESULT AdviseSink(PyxoGlimmerLib::IGlimmerSDK* sdk, IUnknown* sink, DWORD* cookie);
  HRESULT UnadviseSink(PyxoGlimmerLib::IGlimmerSDK* sdk, DWORD cookie);
  void HandleLoginSuccess(PyxoGlimmerLib::IGlimmerData* result, ORSKLoginPyxo* listener);
  void HandleLocalLoginList(PyxoGlimmerLib::IGlimmerData* result, const Snapshot& state);
  void HandleLocalLoginFailure(PyxoGlimmerLib::IGlimmerData* result, const Snapshot& state);
  // LoginByLocalLoginUser with the auto-login openid; false (after reporting) when the SDK
  // refused the openid or is not initialised.
  void LoginByLocalUser(const Snapshot& state);
  void NotifyLogin(ORSKLoginPyxo* listener, i32 code, const std::string& message, const std::string& openid = {},
                   const std::string& token = {});

  std::mutex mutex_;
  bool initialised_ = false;
  PyxoGlimmerLib::IGlimmerSDK* sdk_ = nullptr;
  ATL::CComObject<CSink>* sink_ = nullptr;
  DWORD cookie_ = 0;
  ORSKLoginPyxo* listener_ = nullptr;
  PlatformQrCodeInfo lastQrCode_;
  std::string clientToken_;
  std::string autoLoginOpenid_;
};

}  // namespace Nimbra::ORSK
