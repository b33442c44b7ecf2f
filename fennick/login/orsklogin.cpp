// The exported interface: every call takes a new seqID and hands its parameters to the login
// manager; results come back through the inner observers 101, 102 and 110 to the converters,
// which call the caller's observer. Nothing thrown leaves an export.
#include "fennick/login/orsklogin.h"

#include <atomic>
#include <exception>

#include "fennick/common/orskparams.h"
#include "fennick/foundation/json/jsonconfig.h"
#include "fennick/foundation/json/jsonmanager.h"
#include "fennick/foundation/task/manager/taskmanager.h"
#include "fennick/foundation/tools/md5.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/orskutils.h"
#include "fennick/login/orskdefine.h"
#include "fennick/login/orskloginmanager.h"
#include "fennick/platformimpl/foundation/file/orsklibrary.h"
#include "fennick/platformimpl/login/orskchirrup/orskloginchirrup.h"
#include "fennick/platformimpl/login/orskchirrup/orskquibwrapper.h"
#include "fennick/platformimpl/login/orskpyxo/orskpyxowrapper.h"
#include "fennick/platformimpl/login/orsksteam/orskloginsteam.h"
#include "fennick/platformimpl/login/orsksteam/orsksteamwrapper.h"

namespace Nimbra::ORSK {

namespace {
// Read under the observer mutex, called outside it.
ORSKLoginObserver* gObserver = nullptr;

ORSKLoginObserver* CallerObserver() {
  std::lock_guard<std::mutex> lock(InnerObserverMutex());
  return gObserver;
}

template <typename F>
void Guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ORSK_LOGE("%s failed: %s", what, e.what());
  } catch (...) {
    ORSK_LOGE("%s failed", what);
  }
}

void CopyBase(const InnerBaseRet& in, ORSKBaseRet& out) {
  out.methodNameID = in.methodNameID;
  out.retCode = in.retCode;
  out.retMsg = in.retMsg.str();
  out.thirdCode = in.thirdCode;
  out.thirdMsg = in.thirdMsg.str();
  out.extraJson = in.extraJson.str();
}

void CopyLogin(const InnerLoginRet& in, ORSKLoginRet& out) {
  CopyBase(in, out);
  out.openid = in.openid.str();
  out.token = in.token.str();
  out.tokenExpire = in.tokenExpire;
  out.first = in.first;
  out.regChannelDis = in.regChannelDis.str();
  out.userName = in.userName.str();
  out.gender = in.gender;
  out.birthdate = in.birthdate.str();
  out.pictureUrl = in.pictureUrl.str();
  out.pf = in.pf.str();
  out.pfKey = in.pfKey.str();
  out.needNameAuth = in.needNameAuth;
  out.channelNumber = in.channelNumber;
  out.channel = in.channel.str();
  out.channelInfo = in.channelInfo.str();
  out.channelText1 = in.channelText1.str();
  out.channelTime = in.channelTime;
  out.channelText2 = in.channelText2.str();
}

std::string Text(const String& text) { return text.str(); }
}  // namespace

// The extra JSON with its "password" member replaced by the MD5 hex of its text.
std::string HashPasswordInExtraJson(const std::string& extraJson) {
  std::string password;
  {
    rapidjson::Document doc;
    if (ParseJsonText(doc, extraJson) && doc.IsObject()) {
      auto it = doc.FindMember("password");
      if (it != doc.MemberEnd()) {
        if (it->value.IsString()) {
          password.assign(it->value.GetString(), it->value.GetStringLength());
        } else {
          password = JsonToString(it->value);
        }
      }
    }
  }
  const std::string digest = ORSKMD5::Hex(password);
  ORSKJsonManager json(extraJson);
  json.PutIfAbsent("password", digest.c_str());
  return json;
}

void ORSKLogin::AutoLogin() {
  Guarded("AutoLogin", [] {
    InnerMethodParams params(kMethodAutoLogin, ORSK::CreateSequenceId(), "", "");
    ORSKLoginManager* manager = ORSKLoginManager::GetInstance();
    manager->SetNeedLoginObserve(true);
    manager->AutoLogin(params);
  });
}

void ORSKLogin::Login(const String& channel, const String& permissions, const String& subChannel,
                      const String& extraJson) {
  Guarded("Login", [&] {
    // The extra JSON holds the password: the line shows it empty.
    ORSK_LOGI("channel:%s permissions:%s subChannel:%s extraJson:%s", channel.data(), permissions.data(),
              subChannel.data(), "");
    const std::string extra = HashPasswordInExtraJson(Text(extraJson));
    InnerMethodParams params(ORSK::CreateSequenceId(), Text(channel), Text(subChannel), extra);
    ORSKLoginManager* manager = ORSKLoginManager::GetInstance();
    manager->SetNeedLoginObserve(true);
    manager->Login(params, Text(permissions));
  });
}

void ORSKLogin::Logout(const String& channel, const String& extraJson, bool channelOnly) {
  Guarded("Logout", [&] {
    InnerMethodParams params(kMethodLogout, ORSK::CreateSequenceId(), Text(channel), "");
    params.extraJson = Text(extraJson);
    ORSKLoginManager::GetInstance()->Logout(params, channelOnly);
  });
}

bool ORSKLogin::GetLoginRet(ORSKLoginRet& out) {
  bool ok = false;
  Guarded("GetLoginRet", [&] {
    InnerLoginRet ret;
    ok = ORSKLoginManager::GetInstance()->GetLoginRet(ret);
    CopyLogin(ret, out);
  });
  return ok;
}

void ORSKLogin::SetLoginObserver(ORSKLoginObserver* observer) {
  Guarded("SetLoginObserver", [&] {
    ORSK_LOGD("SetLoginObserver, observer address:%p", static_cast<void*>(observer));
    {
      std::lock_guard<std::mutex> lock(InnerObserverMutex());
      gObserver = observer;
    }
    ORSKInnerObserverHolder<InnerLoginRet>::RegisterObserver(kObserverLoginRet, &LoginRetObserver);
    ORSKInnerObserverHolder<InnerBaseRet>::RegisterObserver(kObserverBaseRet, &BaseRetObserver);
    ORSKInnerObserverHolder<InnerQrCodeRet>::RegisterObserver(kObserverQrCode, &QrCodeRetObserver);
    ORSKLoginManager::GetInstance();
  });
}

bool ORSKLogin::SwitchUser(bool) { return false; }

void ORSKLogin::UnInstall() {
  Guarded("UnInstall", [] {
    ORSK_LOGI("UnInstall platform sdk");
    ORSK_LOGI("UnInstallPlatformSDK");
    ORSKTaskManager::GetInstance()->StopTimer();
    ORSKPyxoWrapper::GetInstance()->UnInitGlimmer();
    ORSKQuibWrapper::GetInstance()->UnInitGlimmer();
    ORSKLoginChirrup::GetInstance()->MarkUninitialised();
    ORSKSteamWrapper::GetInstance()->UnInitSteamSDK();
    ORSKLoginSteam::GetInstance()->MarkUninitialised();
    ORSK_LOGI("UnInstall orsk dll");
    StartSelfUnload();
  });
}

void ORSKLogin::Bind(const String&, const String&, const String&, const String&) {}
void ORSKLogin::LoginWithConfirmCode(int, const String&, const String&) {}
void ORSKLogin::QueryUserInfo() {}
void ORSKLogin::ResetGuest() {}

void ORSKLogin::LoginRetObserver(const InnerLoginRet& ret, const char* seqIDText) {
  Guarded("LoginRetObserver", [&] {
    const char* seqID = seqIDText ? seqIDText : "";
    ORSK_LOGD("[ %s ] convert InnerLoginRet to ORSKLoginRet start", seqID);
    ORSKLoginRet out;
    CopyLogin(ret, out);
    ORSK_LOGD("[ %s ] convert InnerLoginRet to ORSKLoginRet finish then will notify user", seqID);
    ORSKLoginObserver* observer = CallerObserver();
    if (!observer) {
      ORSK_LOGE(" [ %s ] login observer is null or this seqID in cache", seqID);
      return;
    }
    ORSK_LOGD("[ %s ] method id :%d", seqID, ret.methodNameID);
    if (ret.methodNameID == kMethodLogin && !ORSKLoginManager::GetInstance()->checkLoginNotify(seqID)) {
      ORSK_LOGE(" [ %s ] login observer is null or this seqID in cache", seqID);
      return;
    }
    observer->OnLoginNotify(out);
  });
}

void ORSKLogin::BaseRetObserver(const InnerBaseRet& ret, const char* seqIDText) {
  Guarded("BaseRetObserver", [&] {
    const char* seqID = seqIDText ? seqIDText : "";
    ORSK_LOGD("[ %s ] convert InnerBaseRet to ORSKBaseRet start", seqID);
    ORSKBaseRet out;
    CopyBase(ret, out);
    ORSK_LOGD("[ %s ] convert InnerBaseRet to ORSKBaseRet finish then will notify user", seqID);
    if (ORSKLoginObserver* observer = CallerObserver()) {
      observer->OnBaseNotify(out);
    } else {
      ORSK_LOGE(" [ %s ] login observer is null", seqID);
    }
  });
}

void ORSKLogin::QrCodeRetObserver(const InnerQrCodeRet& ret, const char* seqIDText) {
  Guarded("QrCodeRetObserver", [&] {
    const char* seqID = seqIDText ? seqIDText : "";
    ORSK_LOGD("[ %s ] convert InnerQrCodeRet to ORSKQrCodeRet start", seqID);
    ORSKQrCodeRet out;
    CopyBase(ret, out);
    out.qrNumber = ret.qrNumber;
    out.qrText = ret.qrText.str();
    out.qrExtraText = ret.qrExtraText.str();
    ORSK_LOGD("[ %s ] convert InnerQrCodeRet to ORSKQrCodeRet finish then will notify user", seqID);
    if (ORSKLoginObserver* observer = CallerObserver()) {
      observer->OnQrCodeNotify(out);
    } else {
      ORSK_LOGE(" [ %s ] login observer is null", seqID);
    }
  });
}

}  // namespace Nimbra::ORSK
