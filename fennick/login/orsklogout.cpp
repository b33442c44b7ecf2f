// Logout, the channel's logout answer and the server's "auth/logout", auto-login from the stored
// result, and the token refresh after a login.
#include <memory>
#include <utility>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/http/httpmanager.h"
#include "fennick/foundation/json/jsonconfig.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/task/manager/taskmanager.h"
#include "fennick/foundation/task/refreshtokentask.h"
#include "fennick/foundation/tools/networkutils.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/orskutils.h"
#include "fennick/login/orskdefine.h"
#include "fennick/login/orskloginimpl.h"
#include "fennick/login/orskloginmanager.h"
#include "fennick/login/orsknetworkresponse.h"
#include "fennick/login/orsknothrow.h"

namespace Nimbra::ORSK {

namespace {
// The production login server, where auto-login is refused: settings, in their https and http
// forms, with these defaults.
constexpr const char kProductionUrlHttpsKey[] = "ORSK_PRODUCTION_URL_HTTPS";
constexpr const char kProductionUrlHttpKey[] = "ORSK_PRODUCTION_URL_HTTP";
constexpr const char kProductionUrlHttps[] = "https://orsk.nimbra.com";
constexpr const char kProductionUrlHttp[] = "http://orsk.nimbra.com";

void CommitBase(InnerBaseRet& ret, i32 observerID, const std::string& seqID) {
  ORSKInnerObserverHolder<InnerBaseRet>::CommitToTaskQueue(ret, observerID, seqID.c_str());
}

void CommitRefused(i32 methodNameID, const char* message, const std::string& seqID) {
  InnerLoginRet ret(kRetAutoLoginRefused);
  ret.methodNameID = methodNameID;
  ret.retMsg = message;
  ORSKInnerObserverHolder<InnerLoginRet>::CommitToTaskQueue(ret, kObserverLoginRet, seqID.c_str());
}
}  // namespace

void ORSKLoginManager::Logout(InnerMethodParams params, bool channelOnly) {
  LogoutSession(std::move(params), channelOnly, nullptr);
}

void ORSKLoginManager::LogoutSession(InnerMethodParams params, bool channelOnly, const std::string* replacingSeqID) {
  ORSK_LOGD("[ %s ], logout", params.seqID.c_str());
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("channelOnly", channelOnly);
  writer.objectEnd();
  if (ORSKUtils::GetCachedParams(params.seqID).empty()) ORSKUtils::CacheParams(params.seqID, writer.text());
  InnerLoginRet stored;
  const bool ok = GetLoginRet(stored);
  if (!ok && !channelOnly && stored.retCode != kRetTokenExpire) {
    ORSK_LOGE("[ %s ], get loginRet fail", params.seqID.c_str());
    InnerBaseRet ret(stored.retCode);
    ret.methodNameID = static_cast<i32>(params.methodNameID);
    CommitBase(ret, kObserverBaseRet, params.seqID);
    return;
  }
  if (params.channel.empty() && stored.channel.length() != 0) params.channel = stored.channel.str();
  ORSK_LOGD("[ %s ] logout %s", params.seqID.c_str(), params.channel.c_str());
  if (params.channel == kChannelGuest) {
    InnerBaseRet ret(kRetSuccess);
    ret.methodNameID = static_cast<i32>(params.methodNameID);
    CommitBase(ret, kObserverPluginLogout, params.seqID);
    return;
  }
  ORSKLoginIMPL::GetInstance()->Logout(params);
  ORSKTaskManager* tasks = ORSKTaskManager::GetInstance();
  tasks->RemoveTask("refreshTokenTask");
  tasks->StopTimer();
  if (replacingSeqID) {
    ReplaceLoginRetLater(*replacingSeqID);
  } else {
    DeleteLoginRet();
  }
}

void ORSKLoginManager::PluginLogoutObserver(const InnerBaseRet& ret, const char* seqIDText) {
  const std::string seqID = seqIDText ? seqIDText : "";
  ORSK_LOGD("[ %s ], %s", seqID.c_str(), ("retCode:" + std::to_string(ret.retCode)).c_str());
  if (seqID.empty()) {
    ORSK_LOGI("channel logout done, no seqID no need to callback");
    return;
  }
  const std::string params = ORSKUtils::GetCachedParams(seqID);
  ORSKUtils::EraseCachedParams(seqID);
  bool channelOnly = false;
  {
    rapidjson::Document doc;
    if (ParseJsonText(doc, params) && doc.IsObject()) {
      auto it = doc.FindMember("channelOnly");
      channelOnly = it != doc.MemberEnd() && it->value.IsBool() && it->value.GetBool();
    }
  }
  ORSK_LOGD("[ %s ], param JSON %s, channelOnly %s", seqID.c_str(), params.c_str(), channelOnly ? "true" : "false");
  ORSKLoginManager* self = GetInstance();
  if (ret.retCode != 0) {
    ORSK_LOGE("[ %s ], logout plugin failed", seqID.c_str());
  } else if (!channelOnly) {
    InnerLoginRet stored;
    self->GetLoginRet(stored);
    self->SendLogoutRequest(seqID);
    self->DeleteLoginRet();
    self->LogoutNotifyObservers(stored.channelNumber);
  }
  InnerBaseRet answer(ret.retCode);
  answer.methodNameID = kMethodLogout;
  answer.thirdCode = ret.thirdCode;
  answer.thirdMsg = ret.thirdMsg;
  answer.extraJson = ret.extraJson;
  CommitBase(answer, kObserverBaseRet, seqID);
}

void ORSKLoginManager::LogoutNotifyObservers(i32 channelNumber) {
  ORSK_LOGD("logoutNotifyObservers count: %i", static_cast<int>(logoutNotifyObservers.size()));
  for (ORSKLogoutNotifyObserver* observer : logoutNotifyObservers) observer->OnLogout(channelNumber);
}

void ORSKLoginManager::SendLogoutRequest(const std::string& seqID) {
  ORSK_LOGD("[ %s ] sendLogoutRequest", seqID.c_str());
  InnerLoginRet stored;
  GetLoginRet(stored);
  if (stored.token.length() == 0 || stored.openid.length() == 0) {
    ORSK_LOGE("[ %s ], invalid loginret", seqID.c_str());
    return;
  }
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("token", stored.token.data());
  writer.convert("openid", stored.openid.data());
  writer.objectEnd();
  const std::string body = writer.text();
  const std::string url = ORSKNetworkUtils::GetURL("auth/logout", stored.channelNumber, body, seqID);
  auto* copy = new std::string(seqID);
  ORSKHTTPParams request(HTTP_OPT_POST, url, &OnLogoutResp, body, copy);
  if (!GetHTTPManager()->Request(&request)) delete copy;  // refused: no callback will free it
}

void ORSKLoginManager::OnLogoutResp(int, int result, std::string& body, void* userData) {
  std::unique_ptr<std::string> seqID(static_cast<std::string*>(userData));
  RunNoThrow("OnLogoutResp", [&] {
    const std::string seq = seqID ? *seqID : std::string();
    ORSK_LOGD("[ %s ], %s", seq.c_str(), "");
    InnerBaseRet ret;
    ret.methodNameID = kMethodLogout;
    ORSKNetworkUtils::HandleNetworkResponse<ORSKLogoutRet>(result, body, ret, seq.c_str());
    if (ret.retCode == kRetSuccess) {
      ORSK_LOGD("[ %s ], logout request success", seq.c_str());
    } else {
      ORSK_LOGD("[ %s ], logout request failed, retCode:%d thirdCode:%d", seq.c_str(), ret.retCode, ret.thirdCode);
    }
  });
}

void ORSKLoginManager::AutoLogin(const InnerMethodParams& params) {
  ORSK_LOGD("[ %s ], begin autologin", params.seqID.c_str());
  {
    std::lock_guard<std::mutex> lock(seqIDMutex);
    mCurrentLoginSeqID = params.seqID;
  }
  {
    // A login still replacing the stored result is no longer current: it can store nothing,
    // so the record it kept goes as it would at that login's failure.
    std::lock_guard<std::mutex> lock(loginRetMutex);
    if (mReplacing && mReplacingSeqID != params.seqID) EndReplacementLocked();
  }
  const i32 method = static_cast<i32>(params.methodNameID);
  const std::string url = GetConfigManager()->Get<const char*>("ORSK_URL", "");
  const std::string productionHttps = GetConfigManager()->Get<const char*>(kProductionUrlHttpsKey, kProductionUrlHttps);
  const std::string productionHttp = GetConfigManager()->Get<const char*>(kProductionUrlHttpKey, kProductionUrlHttp);
  if (url.empty() || url == productionHttps || url == productionHttp) {
    ORSK_LOGE("[ %s ], Auto login only support on ORSK test environment", params.seqID.c_str());
    CommitRefused(method, "Auto login only support on ORSK test environment", params.seqID);
    return;
  }
  InnerLoginRet stored;
  GetLoginRet(stored);
  if (stored.channel.length() == 0) {
    ORSK_LOGE("[ %s ], local loginret invalid", params.seqID.c_str());
    stored.methodNameID = method;
    ORSKInnerObserverHolder<InnerLoginRet>::CommitToTaskQueue(stored, kObserverLoginRet, params.seqID.c_str());
    return;
  }
  if (stored.channel.str() != kChannelPyxo) {
    ORSK_LOGE("[ %s ], Auto login only support on Pyxo channel", params.seqID.c_str());
    CommitRefused(method, "Auto login only support on Pyxo channel", params.seqID);
    return;
  }
  InnerLoginParams lp(params, "");
  lp.channel = stored.channel.str();
  lp.uid = stored.uid.str();
  ORSKLoginIMPL::GetInstance()->PluginAutoLogin(lp);
}

void ORSKLoginManager::TimerRefreshToken(const std::string& seqID, const std::string& channel) {
  if (channel == kChannelGuest) {
    ORSK_LOGD("[ %s ] channel %s  not need to refresh token", seqID.c_str(), channel.c_str());
    return;
  }
  ORSK_LOGD("[ %s ] channel %s has been set to refresh token", seqID.c_str(), channel.c_str());
  ORSKTaskManager* tasks = ORSKTaskManager::GetInstance();
  tasks->AddTask(new ORSKRefreshTokenTask());
  tasks->StartTimer();
}

void ORSKLoginManager::RefreshTokenObserver(const InnerLoginPluginRet& ret, const char*) {
  GetInstance()->ApplyRefreshedToken(ret);
}

void ORSKLoginManager::ApplyRefreshedToken(const InnerLoginPluginRet& ret) {
  const char* member = nullptr;
  i64 lifetime = 0;
  if (ret.channel == kChannelPyxo) {
    member = "ctk";
    lifetime = 3600;
  } else if (ret.channel == kChannelChirrup) {
    member = "ctt";
    lifetime = 300;
  } else {
    return;
  }
  rapidjson::Document doc;
  std::string token;
  std::string openid;
  if (ParseJsonText(doc, ret.channelInfo) && doc.IsObject()) {
    auto t = doc.FindMember(member);
    if (t != doc.MemberEnd() && t->value.IsString()) token = t->value.GetString();
    auto o = doc.FindMember("openid");
    if (o != doc.MemberEnd() && o->value.IsString()) openid = o->value.GetString();
  }
  if (token.empty()) {
    // A failed refresh carries no token: the stored one stays.
    ORSK_LOGE("refresh token failed, channel %s keeps its stored token", ret.channel.c_str());
    return;
  }
  const i64 expiry = LoginNowSeconds() + lifetime;
  InnerLoginRet stored;
  {
    std::lock_guard<std::mutex> lock(loginRetMutex);
    if (cachedLoginRet.openid.length() == 0 || cachedLoginRet.token.length() == 0) return;
    stored = cachedLoginRet;
  }
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("openid", openid.c_str());
  writer.convert(member, token.c_str());
  for (const char* key : {"pay_token", "access_token", "refresh_token", "scope", "funcs", "other_funcs", "extend"}) {
    writer.convert(key, "");
  }
  writer.objectEnd();
  stored.channelInfo = writer.text();
  stored.channelTime = expiry;
  SaveLoginRet(stored);
  ORSK_LOGI("channel %s token refreshed", ret.channel.c_str());
}

}  // namespace Nimbra::ORSK
