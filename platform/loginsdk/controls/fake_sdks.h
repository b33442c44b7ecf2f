#pragma once
// Scripting the fake client SDKs from a test or the demo: each class loads one fake by path and
// binds its stand-in controls by name. Loading the path the login library loads gives the same
// instance of the fake, so the script and the record are the ones the login library meets.
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/loginsdk/chirrup/chirrup_controls.h"
#include "platform/loginsdk/pyxo/pyxo_controls.h"
#include "platform/loginsdk/steam/steam_controls.h"
#include "platform/os/dynamic_library.h"

namespace loginsdk {

// The file names of the fakes, as the login library looks for them.
std::string PyxoLibraryFileName();     // libPyxoGlimmer.so
std::string ChirrupLibraryFileName();  // libquiblogin.so
std::string SteamLibraryFileName();    // libsteam_api64.so

// A record text split into its lines.
std::vector<std::string> RecordLines(u64 (*exportRecord)(char*, u64));

class FakeLibrary {
 public:
  bool loaded() const { return lib_.IsOpen() && error_.empty(); }
  const std::string& error() const { return error_; }
  void* Symbol(const char* name) const { return lib_.Symbol(name); }

 protected:
  bool Open(const std::string& path);
  template <typename F>
  void Bind(F& slot, const char* name) {
    slot = lib_.Function<F>(name);
    if (!slot) error_ += std::string(error_.empty() ? "" : ", ") + "missing " + name;
  }

 private:
  os::DynamicLibrary lib_;
  std::string error_;
};

class PyxoFake;

// A data object of the fake Pyxo SDK, owned by this handle.
class PyxoData {
 public:
  explicit PyxoData(const PyxoFake& fake);
  ~PyxoData();
  PyxoData(const PyxoData&) = delete;
  PyxoData& operator=(const PyxoData&) = delete;
  PyxoData(PyxoData&& other) noexcept;
  PyxoData& Text(const char* name, const std::string& value);
  PyxoData& Int(const char* name, i32 value);
  PyxoData& Object(const char* name, const PyxoData& child);
  PyxoData& Item(const PyxoData& child);
  void* get() const { return data_; }

 private:
  const PyxoFake* fake_;
  void* data_;
};

class PyxoFake : public FakeLibrary {
 public:
  bool Load(const std::string& path);
  void Reset() const { reset_(); }
  void SetMethodResult(i32 step, i32 call, HRESULT hr) const { setMethodResult_(step, call, hr); }
  void SetSerialNumber(const std::string& serial) const { setSerialNumber_(serial.c_str()); }
  PyxoData Data() const { return PyxoData(*this); }
  // data may be null: the notification then carries no object.
  void QueueReaction(i32 step, i32 call, i32 code, const PyxoData* data) const;
  void PostNotify(i32 code, const PyxoData* data) const;
  bool WaitIdle(u32 timeoutMs = 10000) const { return waitIdle_(timeoutMs) != 0; }
  std::vector<std::string> Calls() const { return RecordLines(calls_); }
  std::vector<std::string> Notifications() const { return RecordLines(notifications_); }
  int LiveObjects() const { return liveObjects_(); }
  int SinkCount() const { return sinkCount_(); }
  DllGetClassObjectFunction GetClassObject() const { return getClassObject_; }

 private:
  friend class PyxoData;
  FakePyxo_ResetFn reset_ = nullptr;
  FakePyxo_SetMethodResultFn setMethodResult_ = nullptr;
  FakePyxo_SetSerialNumberFn setSerialNumber_ = nullptr;
  FakePyxo_NewDataFn newData_ = nullptr;
  FakePyxo_ReleaseDataFn releaseData_ = nullptr;
  FakePyxo_DataSetTextFn setText_ = nullptr;
  FakePyxo_DataSetIntFn setInt_ = nullptr;
  FakePyxo_DataSetObjectFn setObject_ = nullptr;
  FakePyxo_DataAddItemFn addItem_ = nullptr;
  FakePyxo_QueueReactionFn queueReaction_ = nullptr;
  FakePyxo_PostNotifyFn postNotify_ = nullptr;
  FakePyxo_WaitIdleFn waitIdle_ = nullptr;
  FakePyxo_CallsFn calls_ = nullptr;
  FakePyxo_NotificationsFn notifications_ = nullptr;
  FakePyxo_LiveObjectsFn liveObjects_ = nullptr;
  FakePyxo_SinkCountFn sinkCount_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
};

// One login-shaped callback of the Chirrup fake (slot 2 or 4).
struct ChirrupLogin {
  i32 errType = 0;
  i32 errCode = 0;
  std::string ctt;
  std::string openid;
  std::string sessionKey;
  u32 cttTimeout = 7200;
  i64 expiresInMs = 7200000;
};

class ChirrupFake : public FakeLibrary {
 public:
  bool Load(const std::string& path);
  void Reset() const { reset_(); }
  void SetRequestResult(i32 request, i32 call, i32 result) const { setRequestResult_(request, call, result); }
  void QueueQrCode(i32 trigger, i32 call, i32 errType, i32 errCode, const std::string& url, u64 timeout = 120,
                   i64 expiresInMs = 120000) const {
    queueQrCode_(trigger, call, errType, errCode, url.c_str(), timeout, expiresInMs);
  }
  void QueueLogin(i32 trigger, i32 call, i32 slot, const ChirrupLogin& login) const {
    queueLogin_(trigger, call, slot, login.errType, login.errCode, login.ctt.c_str(), login.openid.c_str(),
                login.sessionKey.c_str(), login.cttTimeout, login.expiresInMs);
  }
  void QueueKickout(i32 trigger, i32 call, i32 code) const { queueKickout_(trigger, call, code); }
  void QueueStateException(i32 trigger, i32 call) const { queueStateException_(trigger, call); }
  bool WaitIdle(u32 timeoutMs = 10000) const { return waitIdle_(timeoutMs) != 0; }
  std::vector<std::string> Calls() const { return RecordLines(calls_); }
  std::vector<std::string> Deliveries() const { return RecordLines(deliveries_); }
  bool Initialised() const { return initialised_() != 0; }

 private:
  FakeChirrup_ResetFn reset_ = nullptr;
  FakeChirrup_SetRequestResultFn setRequestResult_ = nullptr;
  FakeChirrup_QueueQrCodeFn queueQrCode_ = nullptr;
  FakeChirrup_QueueLoginFn queueLogin_ = nullptr;
  FakeChirrup_QueueKickoutFn queueKickout_ = nullptr;
  FakeChirrup_QueueStateExceptionFn queueStateException_ = nullptr;
  FakeChirrup_WaitIdleFn waitIdle_ = nullptr;
  FakeChirrup_CallsFn calls_ = nullptr;
  FakeChirrup_DeliveriesFn deliveries_ = nullptr;
  FakeChirrup_InitialisedFn initialised_ = nullptr;
};

class SteamFake : public FakeLibrary {
 public:
  bool Load(const std::string& path);
  void Reset() const { reset_(); }
  void SetRunning(bool running) const { setRunning_(running); }
  void SetRestartNeeded(bool restart) const { setRestartNeeded_(restart); }
  void SetInitResult(bool ok) const { setInitResult_(ok); }
  void SetUserAvailable(bool available) const { setUserAvailable_(available); }
  void SetSteamID(u64 id) const { setSteamId_(id); }
  void SetTicket(const std::vector<u8>& bytes, u32 reportedSize, u32 handle) const {
    setTicket_(bytes.data(), static_cast<u32>(bytes.size()), reportedSize, handle);
  }
  std::vector<std::string> Calls() const { return RecordLines(calls_); }

 private:
  FakeSteam_ResetFn reset_ = nullptr;
  FakeSteam_SetRunningFn setRunning_ = nullptr;
  FakeSteam_SetRestartNeededFn setRestartNeeded_ = nullptr;
  FakeSteam_SetInitResultFn setInitResult_ = nullptr;
  FakeSteam_SetUserAvailableFn setUserAvailable_ = nullptr;
  FakeSteam_SetSteamIDFn setSteamId_ = nullptr;
  FakeSteam_SetTicketFn setTicket_ = nullptr;
  FakeSteam_CallsFn calls_ = nullptr;
};

}  // namespace loginsdk
