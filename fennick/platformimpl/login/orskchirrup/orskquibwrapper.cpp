#include "fennick/platformimpl/login/orskchirrup/orskquibwrapper.h"

#include <cstring>

#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/login/orskloginret.h"
#include "fennick/login/orsknothrow.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "fennick/platformimpl/login/orskchirrup/orskloginchirrup.h"
#include "platform/os/clock.h"

namespace Nimbra::ORSK {

namespace {
using InitFn = i32 (*)(void* const*, const char*);
using UninitFn = i32 (*)();
using ReqQrcodeFn = i32 (*)(const char*, u64, const char*, u64, const char*, u64);
using ReqFn = i32 (*)();

// Seconds from now until a tick count of the monotonic counter in milliseconds.
long long SecondsLeft(i64 expireTick) {
  const i64 nowMs = static_cast<i64>(os::ReadCounter() * 1000 / os::CounterFrequency());
  return static_cast<long long>((expireTick - nowMs) / 1000);
}

// A text handed over with a length: only that many bytes are its own.
std::string Text(const char* text, i64 length) {
  if (!text || length <= 0) return {};
  return std::string(text, static_cast<size_t>(length));
}

PlatformLoginResult Failure(const std::string& text) {
  PlatformLoginResult result;
  result.retCode = 3;
  result.retMsg = text;
  result.channel = kChannelChirrup;
  return result;
}

ORSKLoginChirrup* Listener() { return ORSKQuibWrapper::GetInstance()->listener(); }
}  // namespace

// Never destroyed: the SDK's threads may report through it until the process ends.
ORSKQuibWrapper* ORSKQuibWrapper::GetInstance() {
  static ORSKQuibWrapper* const instance = new ORSKQuibWrapper();
  return instance;
}

void* ORSKQuibWrapper::Function(const char* name) { return library_.IsOpen() ? library_.Symbol(name) : nullptr; }

bool ORSKQuibWrapper::InitGlimmer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialised_) {
    ORSK_LOGI("Had already inited!");
    return false;
  }
  const std::string dir = ORSKFileUtils::GetInstance()->GetModuleDir();
  const std::string path = dir + os::SharedLibraryFileName("quiblogin");
  ORSK_LOGI("Init Glimmer from path:%s", path.c_str());
  ORSK_LOGI("Start load QuibGlimmer from path:%s", path.c_str());
  os::DynamicLibrary fresh;
  if (!fresh.Open(path)) {
    ORSK_LOGE("Load quiblogin.dll failed");
    return false;
  }
  library_ = std::move(fresh);
  ORSK_LOGI("Load quiblogin.dll succeed");
  auto init = reinterpret_cast<InitFn>(Function("quiblogin_init"));
  if (!init) {
    ORSK_LOGE("Error! Not found function \"quiblogin_init\"");
    return false;
  }
  ORSK_LOGI("Do \"quiblogin_init\"");
  table_ = new void*[kCallbackSlots]();
  table_[1] = reinterpret_cast<void*>(&qrcode_resp);
  table_[2] = reinterpret_cast<void*>(&login_resp);
  table_[4] = reinterpret_cast<void*>(&client_tmp_token_resp);
  table_[7] = reinterpret_cast<void*>(&on_kickout);
  table_[9] = reinterpret_cast<void*>(&on_user_state_exception);
  const std::string logDir = dir + "Chirrup";
  ORSK_LOGI("Chirrup log path:%s", logDir.c_str());
  init(table_, logDir.c_str());
  initialised_ = true;
  ORSK_LOGI("Do \"quiblogin_init\" done");
  return true;
}

bool ORSKQuibWrapper::UnInitGlimmer() {
  std::lock_guard<std::mutex> lock(mutex_);
  ORSK_LOGI("UnInit Glimmer");
  if (!initialised_) {
    ORSK_LOGI("Glimmer didn't init, no need to uninit");
    return false;
  }
  if (!library_.IsOpen()) {
    ORSK_LOGE("Load quiblogin.dll failed");
    return false;
  }
  auto uninit = reinterpret_cast<UninitFn>(Function("quiblogin_uninit"));
  if (!uninit) {
    ORSK_LOGE("Error! Not found function \"quiblogin_uninit\"");
    return false;
  }
  ORSK_LOGI("Do \"quiblogin_uninit\"");
  uninit();
  initialised_ = false;
  ORSK_LOGI("Do \"quiblogin_uninit\" done");
  ORSK_LOGI("UnInit Glimmer success");
  delete[] table_;  // the library no longer calls through it
  table_ = nullptr;
  library_.Close();
  ORSK_LOGI("Fress Chirrup Glimmer dll done");
  return true;
}

void ORSKQuibWrapper::Login(const std::string& appId, const std::string& preCode, const std::string& scope) {
  i32 result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ORSK_LOGI("Start Chirrup login");
    if (!library_.IsOpen()) {
      ORSK_LOGE("Load quiblogin.dll failed");
      return;
    }
    auto request = reinterpret_cast<ReqQrcodeFn>(Function("quiblogin_req_qrcode"));
    if (!request) {
      ORSK_LOGE("Error! Not found function \"quiblogin_req_qrcode\"");
      return;
    }
    ORSK_LOGI("Do \"quiblogin_req_qrcode\"");
    result = request(appId.data(), appId.size(), preCode.data(), preCode.size(), scope.data(), scope.size());
    ORSK_LOGI("Do \"quiblogin_req_qrcode\" done, ret:%d", result);
  }
  if (result == 0) return;
  const std::string text = "Get Chirrup qrcode failed! Call \"quiblogin_req_qrcode\" result:" + std::to_string(result);
  ORSK_LOGE("%s", text.c_str());
  if (ORSKLoginChirrup* listener = Listener()) listener->OnInnerLoginNotify(Failure(text));
}

void ORSKQuibWrapper::GetLoginRecord() {
  i32 result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ORSK_LOGI("Start get Chirrup login record");
    if (!library_.IsOpen()) {
      ORSK_LOGE("Load quiblogin.dll failed");
      return;
    }
    auto request = reinterpret_cast<ReqFn>(Function("quiblogin_req_client_tmp_token"));
    if (!request) {
      ORSK_LOGE("Error! Not found function \"quiblogin_req_client_tmp_token\"");
      return;
    }
    ORSK_LOGI("Do \"quiblogin_req_client_tmp_token\"");
    result = request();
    ORSK_LOGI("Do \"quiblogin_req_client_tmp_token\" done, ret:%d", result);
  }
  if (result == 0) return;
  const std::string text =
      "Get Chirrup login record failed! Call \"quiblogin_req_client_tmp_token\" result:" + std::to_string(result);
  ORSK_LOGE("%s", text.c_str());
  if (ORSKLoginChirrup* listener = Listener()) listener->OnInnerGetLoginRecordNotify(Failure(text));
}

void ORSKQuibWrapper::Logout() {
  std::lock_guard<std::mutex> lock(mutex_);
  ORSK_LOGI("Start Chirrup logout");
  if (!library_.IsOpen()) {
    ORSK_LOGE("Load quiblogin.dll failed");
    return;
  }
  auto request = reinterpret_cast<ReqFn>(Function("quiblogin_req_logout"));
  if (!request) {
    ORSK_LOGE("Error! Not found function \"quiblogin_req_logout\"");
    return;
  }
  ORSK_LOGI("Do \"quiblogin_req_logout\"");
  const i32 result = request();
  ORSK_LOGI("Do \"quiblogin_req_logout\" done, ret:%d", result);
  if (result != 0) {
    const std::string text = "Chirrup logout failed! Call \"quiblogin_req_logout\" result:" + std::to_string(result);
    ORSK_LOGE("%s", text.c_str());
  }
}

namespace {
std::string ErrorText(const char* prefix, i32 errType, i32 errCode) {
  return std::string(prefix) + std::to_string(errType) + " Error code:" + std::to_string(errCode);
}
}  // namespace

void qrcode_resp(i32 errType, i32 errCode, const char* url, i64 urlLength, i64 timeout, i64 expireTick) {
  RunNoThrow("qrcode_resp", [&] {
    ORSK_LOGI("Got qrcode resp, err_type: %d errcode: %d", errType, errCode);
    ORSKLoginChirrup* listener = Listener();
    if (errType == 0) {
      const std::string text = Text(url, urlLength);
      ORSK_LOGI("Got qrcode succeed, qrcode timeout: %llu  url: %s %d %d %lld", static_cast<unsigned long long>(timeout),
                text.c_str(), static_cast<int>(text.size()), static_cast<int>(urlLength), SecondsLeft(expireTick));
      ORSK_LOGI("qrcode url:%s", text.c_str());
      if (listener) listener->OnInnerQrCodeNotify(PlatformQrCodeInfo{kChannelChirrup, text});
        return;
    }
    const std::string text = ErrorText("Chirrup get qrcode failed! Error type:", errType, errCode);
    ORSK_LOGE("%s", text.c_str());
    if (listener) listener->OnInnerLoginNotify(Failure(text));
  });
}

void login_resp(i32 errType, i32 errCode, const char* ctt, i64 cttLength, const char* openid, i64 openidLength,
                const char*, i64, u32 cttTimeout, i64 expireTick) {
  RunNoThrow("login_resp", [&] {
    ORSK_LOGI("login resp, err_type: %d errcode: %d", errType, errCode);
    ORSKLoginChirrup* listener = Listener();
    if (errType == 0) {
      PlatformLoginResult result;
      result.retCode = 0;
      result.retMsg = "Chirrup login succeess";
      result.channel = kChannelChirrup;
      result.openid = Text(openid, openidLength);
      result.token = Text(ctt, cttLength);
      ORSK_LOGI("Chirrup login succeed, openid:%s ctt timeout:%u seconds left:%lld", result.openid.c_str(),
                static_cast<unsigned>(cttTimeout), SecondsLeft(expireTick));
      if (listener) listener->OnInnerLoginNotify(result);
        return;
    }
    if (errType == 10008) {
      ORSK_LOGI("Qrcode was scaned, waiting for confirm");
        return;
    }
    const std::string text = ErrorText("Chirrup login failed! Error type:", errType, errCode);
    ORSK_LOGE("%s", text.c_str());
    if (listener) listener->OnInnerLoginNotify(Failure(text));
  });
}

void client_tmp_token_resp(i32 errType, i32 errCode, const char* ctt, i64 cttLength, const char* openid,
                           i64 openidLength, const char*, i64, u32, i64) {
  RunNoThrow("client_tmp_token_resp", [&] {
    ORSK_LOGI("Get login record resp, err_type: %d errcode: %d", errType, errCode);
    ORSKLoginChirrup* listener = Listener();
    if (errType == 0) {
      PlatformLoginResult result;
      result.retCode = 0;
      result.retMsg = "Get Chirrup login record succeess";
      result.channel = kChannelChirrup;
      result.openid = Text(openid, openidLength);
      result.token = Text(ctt, cttLength);
      ORSK_LOGI("Get Chirrup login record succeed, openid:%s", result.openid.c_str());
      if (listener) listener->OnInnerGetLoginRecordNotify(result);
        return;
    }
    const std::string text = ErrorText("Get Chirrup login record failed! Error type:", errType, errCode);
    ORSK_LOGE("%s", text.c_str());
    if (listener) listener->OnInnerGetLoginRecordNotify(Failure(text));
  });
}

void on_kickout(i32 errCode) {
  RunNoThrow("on_kickout", [&] {
    const std::string text = "Account had been kicked out! Error code:" + std::to_string(errCode);
    ORSK_LOGE("%s", text.c_str());
    if (ORSKLoginChirrup* listener = Listener()) listener->OnInnerLoginNotify(Failure(text));
  });
}

void on_user_state_exception() {
  RunNoThrow("on_user_state_exception", [&] {
    const std::string text = "Account state exception, need to login again";
    ORSK_LOGE("%s", text.c_str());
    if (ORSKLoginChirrup* listener = Listener()) listener->OnInnerLoginNotify(Failure(text));
  });
}

}  // namespace Nimbra::ORSK
