// The login flow: the channel-only logout of the stored channel, the pre-code request, the
// channel's login, the login server's answer, the stored result and the result on observer 101.
// The stored file keeps the previous record through the login until the login's own result is
// renamed over it; a login that ends without a stored result removes it then.
#include "fennick/login/orskloginmanager.h"

#include <memory>

#include "fennick/common/orsksingleton.h"
#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/http/httpmanager.h"
#include "fennick/foundation/json/jsonconfig.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/task/refreshtokentask.h"
#include "fennick/foundation/tools/networkutils.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/orskutils.h"
#include "fennick/login/orskdefine.h"
#include "fennick/login/orskloginimpl.h"
#include "fennick/login/orsknothrow.h"
#include "fennick/platformimpl/login/orskchannelcommits.h"
#include "fennick/platformimpl/login/orskpyxo/orskloginpyxo.h"
#include "fennick/platformimpl/login/orskpyxo/orskpyxowrapper.h"

namespace Nimbra::ORSK {

namespace {
i32 PreCodeChannelId(const std::string& channel) {
  if (channel == kChannelChirrup) return kChannelIdChirrup;
  if (channel == kChannelPyxo) return kChannelIdPyxo;
  return 0;
}

// Hands a request to the HTTP manager; the user data is freed here when it is refused, since
// no callback will come to free it. False when refused.
template <typename UserData>
bool Post(const std::string& url, const std::string& body, ResponseCallback callback, UserData* userData) {
  ORSKHTTPParams params(HTTP_OPT_POST, url, callback, body, userData);
  if (GetHTTPManager()->Request(&params)) return true;
  delete userData;
  return false;
}

void CommitLoginResult(InnerLoginRet& ret, const std::string& seqID) {
  ORSKInnerObserverHolder<InnerLoginRet>::CommitToTaskQueue(ret, kObserverLoginRet, seqID.c_str());
}
}  // namespace

ORSKLoginManager* ORSKLoginManager::GetInstance() { return ORSKSingleton<ORSKLoginManager>::GetInstance(); }

ORSKLoginManager::ORSKLoginManager() {
  ORSKInnerObserverHolder<InnerLoginPluginRet>::RegisterObserver(kObserverPluginLogin, &PluginLoginObserver);
  ORSKInnerObserverHolder<InnerBaseRet>::RegisterObserver(kObserverPluginLogout, &PluginLogoutObserver);
  ORSKInnerObserverHolder<InnerLoginPluginRet>::RegisterObserver(kObserverRefreshToken, &RefreshTokenObserver);
  RefreshTokenHooks hooks;
  hooks.getLoginRet = [](RefreshLoginState& state) {
    InnerLoginRet ret;
    const bool ok = ORSKLoginManager::GetInstance()->GetLoginRet(ret);
    state.retCode = ret.retCode;
    state.channel = ret.channel.str();
    state.channelInfo = ret.channelInfo.str();
    state.tokenExpire = ret.tokenExpire;
    return ok;
  };
  hooks.refreshToken = [](const RefreshLoginState& state) {
    RunNoThrow("RefreshToken", [&] {
      InnerMethodParams params;
      params.channel = state.channel;
      ORSKLoginIMPL::GetInstance()->RefreshToken(params);
    });
  };
  BindRefreshTokenHooks(std::move(hooks));
  BindChannelLoginFailedHook([](const std::string& seqID) { GetInstance()->EndReplacement(seqID); });
}

ORSKLoginManager::~ORSKLoginManager() {
  BindChannelLoginFailedHook(nullptr);
  BindRefreshTokenHooks({});
}

void ORSKLoginManager::SetNeedLoginObserve(bool need) {
  std::lock_guard<std::mutex> lock(loginRetMutex);
  mNeedLoginObserve = need;
}

InnerLoginRet ORSKLoginManager::CurrentLoginRet() {
  std::lock_guard<std::mutex> lock(loginRetMutex);
  return currentLoginRet;
}

std::string ORSKLoginManager::CurrentLoginSeqID() {
  std::lock_guard<std::mutex> lock(seqIDMutex);
  return mCurrentLoginSeqID;
}

void ORSKLoginManager::Login(const InnerMethodParams& params, const std::string& permissions) {
  ORSK_LOGD("[ %s ] Login", params.seqID.c_str());
  InnerLoginRet stored;
  GetLoginRet(stored);
  if (stored.channel.length() != 0) {
    LogoutSession(InnerMethodParams(0, "", stored.channel.str(), ""), true, &params.seqID);
  }
  {
    std::lock_guard<std::mutex> lock(seqIDMutex);
    mCurrentLoginSeqID = params.seqID;
  }
  ReplaceLoginRetLater(params.seqID);
  SetNeedLoginObserve(true);
  InnerLoginParams lp(params, permissions);
  if (lp.channel == kChannelChirrup || lp.channel == kChannelPyxo) {
    GetLoginPreCode(lp);
  } else if (lp.channel == kChannelSteam) {
    ORSKLoginIMPL::GetInstance()->LoginChannel(lp);
  } else {
    EndReplacement(params.seqID);  // no login follows: nothing will replace the record
  }
}

void ORSKLoginManager::GetLoginPreCode(InnerLoginParams& lp) {
  ORSK_LOGD("[ %s ] GetLoginPreCode", lp.seqID.c_str());
  const std::string body = GetPreCodePostData(lp);
  const std::string url = ORSKNetworkUtils::GetURL("auth/pcprecode", PreCodeChannelId(lp.channel), body, lp.seqID);
  if (!Post(url, body, &OnPreCodeResp, new InnerLoginParams(lp))) EndReplacement(lp.seqID);
}

std::string ORSKLoginManager::GetPreCodePostData(const InnerLoginParams& lp) {
  ORSK_LOGD("[ %s ] GetPreCodePostData", lp.seqID.c_str());
  if (lp.channel == kChannelPyxo) {
    ORSKLoginPyxo* pyxo = ORSKLoginPyxo::GetInstance();
    if (!pyxo->initialised()) pyxo->InitGlimmer();
    std::string devinfo;
    ORSKPyxoWrapper::GetInstance()->GetGenerateSerialNumber(devinfo);
    ORSKJsonWriter inner;
    inner.objectBegin();
    inner.convert("devinfo", devinfo.c_str());
    inner.objectEnd();
    ORSKJsonWriter writer;
    writer.objectBegin();
    writer.convertTyped("channel_info", inner.text().c_str(), ORSK_JSON_OBJECT);
    writer.objectEnd();
    return writer.text();
  }
  if (lp.channel == kChannelChirrup) return "{\"channel_info\":\"\"}";
  return {};
}

void ORSKLoginManager::OnPreCodeResp(int, int result, std::string& body, void* userData) {
  std::unique_ptr<InnerLoginParams> lp(static_cast<InnerLoginParams*>(userData));
  if (!lp) return;
  RunNoThrow("OnPreCodeResp", [&] { HandlePreCodeAnswer(*lp, result, body); });
}

void ORSKLoginManager::HandlePreCodeAnswer(InnerLoginParams& params, int result, const std::string& body) {
  InnerLoginParams* lp = &params;
  // The answer carries the pre-code: the line shows the body empty.
  ORSK_LOGI("[ %s ] OnPreCodeResp ret:%d, respBody:%s", lp->seqID.c_str(), result, "");
  if (result != 0) {
    InnerLoginRet ret(kRetNetwork);
    ret.methodNameID = static_cast<i32>(lp->methodNameID);
    ret.thirdCode = result;
    GetInstance()->EndReplacement(lp->seqID);
    CommitLoginResult(ret, lp->seqID);
    return;
  }
  rapidjson::Document doc;
  std::string msg;
  bool retZero = false;
  if (ParseJsonText(doc, body) && doc.IsObject()) {
    auto m = doc.FindMember("msg");
    if (m != doc.MemberEnd() && m->value.IsString()) msg = m->value.GetString();
    auto r = doc.FindMember("ret");
    retZero = r != doc.MemberEnd() && r->value.IsInt() && r->value.GetInt() == 0;
    auto p = doc.FindMember("precode");
    if (retZero && p != doc.MemberEnd() && p->value.IsString() && p->value.GetStringLength() > 0) {
      lp->precode.assign(p->value.GetString(), p->value.GetStringLength());
      ORSKLoginIMPL::GetInstance()->LoginChannel(*lp);
      return;
    }
  }
  if (retZero) {
    ORSK_LOGE("No preCode! msg:%s", msg.c_str());
  } else {
    ORSK_LOGE("Get preCode failed! msg:%s", msg.c_str());
  }
  InnerLoginRet ret(kRetServer);
  ret.methodNameID = static_cast<i32>(lp->methodNameID);
  ret.retMsg = msg;
  GetInstance()->EndReplacement(lp->seqID);
  CommitLoginResult(ret, lp->seqID);
}

std::string ORSKLoginManager::GetLoginPostData(const InnerLoginPluginRet& ret) {
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convertTyped("channel_info", ret.channelInfo.c_str(), ORSK_JSON_OBJECT);
  writer.convertTyped("device_info", ORSKUtils::GetDeviceInfo().c_str(), ORSK_JSON_OBJECT);
  writer.convert("channel_dis", "Windows");
  writer.objectEnd();
  return writer.text();
}

void ORSKLoginManager::PluginLoginObserver(const InnerLoginPluginRet& pluginRet, const char* seqIDText) {
  const std::string seqID = seqIDText ? seqIDText : "";
  ORSK_LOGD("[ %s ], %s", seqID.c_str(), PluginRetLogText(pluginRet).c_str());
  if (pluginRet.methodNameID != kMethodLogin) return;
  ORSKLoginManager* self = GetInstance();
  {
    std::lock_guard<std::mutex> lock(self->seqIDMutex);
    if (seqID != self->mCurrentLoginSeqID) {
      ORSK_LOGD("[ %s ], mCurrentLoginSeqID is not equal %s", seqID.c_str(), self->mCurrentLoginSeqID.c_str());
      return;
    }
  }
  const std::string body = self->GetLoginPostData(pluginRet);
  const std::string url = ORSKNetworkUtils::GetURL("auth/login", pluginRet.channelID, body, seqID);
  // The body carries the channel's tokens: the line shows it empty.
  ORSK_LOGD("[ %s ] %s url: %s postData : %s", seqID.c_str(), "Login", url.c_str(), "");
  auto* copy = new InnerLoginPluginRet(pluginRet);
  copy->seqID = seqID;
  if (!Post(url, body, &OnLoginResp, copy)) self->EndReplacement(seqID);
}

void ORSKLoginManager::ConvertLoginRet(InnerLoginRet& ret, int result, const std::string& body,
                                       const std::string& seqID) {
  ORSK_LOGD("[ %s ] convertLoginRet loginRet:%s, respBody:%s", seqID.c_str(), "", "");
  if (result != 0) {
    ret.retCode = kRetNetwork;
    ret.thirdCode = result;
    ret.retMsg = "CURLCode for more details";
    return;
  }
  if (body.empty()) {
    ret.retCode = kRetServer;
    ret.thirdCode = 0;
    ret.retMsg = "resp body empty";
    return;
  }
  if (!ReadLoginAnswer(body, ret)) {
    ret.retCode = kRetServer;
    ret.thirdCode = 0;
    ret.retMsg = "Parse respBody error";
    return;
  }
  if (ret.thirdCode != 0) {
    ret.retCode = kRetServer;
    ret.retMsg = "Server Error";
  } else if (!ret.needNameAuth) {
    ret.retCode = kRetSuccess;
    ret.retMsg = "Success";
  } else {
    ret.retCode = kRetNeedNameAuth;
    ret.retMsg = "Need real name auth";
  }
}

void ORSKLoginManager::OnLoginResp(int, int result, std::string& body, void* userData) {
  std::unique_ptr<InnerLoginPluginRet> pr(static_cast<InnerLoginPluginRet*>(userData));
  if (!pr) return;
  RunNoThrow("OnLoginResp", [&] { HandleLoginAnswer(*pr, result, body); });
}

void ORSKLoginManager::HandleLoginAnswer(const InnerLoginPluginRet& plugin, int result, const std::string& body) {
  const InnerLoginPluginRet* pr = &plugin;
  // The answer carries the token: the line shows the body empty.
  ORSK_LOGD("[ %s ], %s", pr->seqID.c_str(), "");
  InnerLoginRet ret;
  ConvertLoginRet(ret, result, body, pr->seqID);
  ret.methodNameID = pr->methodNameID;
  ret.channel = pr->channel;
  ret.channelNumber = pr->channelID;
  ret.extraJson = pr->extraJson;
  ORSKLoginManager* self = GetInstance();
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(self->seqIDMutex);
    current = pr->seqID == self->mCurrentLoginSeqID;
  }
  // Only the answer of the login in progress, and only a successful one, becomes the stored
  // result and starts the refresh; a stale answer still reaches observer 101, which drops it.
  const bool accepted = ret.retCode == kRetSuccess || ret.retCode == kRetNeedNameAuth;
  if (current && accepted) {
    {
      std::lock_guard<std::mutex> lock(self->loginRetMutex);
      self->currentLoginRet = ret;
    }
    bool stored = true;
    if (pr->methodNameID == kMethodBind) {
      self->UpdateLoginRet(body, ret);
      ORSK_LOGE("methodNameID has been reset for kMethodNameBind");
    } else if (!self->SaveLoginRet(ret)) {
      // Neither the memory copy nor the file holds the login now: the caller hears that the
      // result was not stored, not a success the library cannot answer for, and nothing is
      // refreshed.
      stored = false;
      ret.retCode = kRetEmptyStore;
      ret.retMsg = ORSKUtils::GetRetMsg(kRetEmptyStore);
    }
    if (stored) self->TimerRefreshToken(pr->seqID, ret.channel.str());
  }
  // A current login that stored nothing (refused, or not written) leaves nothing stored: the
  // record it was to replace goes now. After a save this finds nothing left to end.
  if (current) self->EndReplacement(pr->seqID);
  ORSK_LOGD("loginNotifyObservers count: %i", 0);
  ORSK_LOGD("[ %s ]ORSKConfig: Add UpdateConfigWithTimer", pr->seqID.c_str());
  GetConfigManager();
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(self->loginRetMutex);
    notify = self->mNeedLoginObserve;
  }
  if (notify) {
    ORSK_LOGD("[ %s ], mNeedLoginObserve is true, do callback", pr->seqID.c_str());
    CommitLoginResult(ret, pr->seqID);
  } else {
    ORSK_LOGD("[ %s ], mNeedLoginObserve is false, do not callback", pr->seqID.c_str());
  }
}

bool ORSKLoginManager::checkLoginNotify(const std::string& seqID) {
  if (seqID.empty()) {
    ORSK_LOGD("seqID is empty");
    return false;
  }
  ORSK_LOGD("[ %s] check seqID", seqID.c_str());
  std::lock_guard<std::mutex> lock(seqIDMutex);
  if (seqID == mCurrentLoginSeqID) {
    mCurrentLoginSeqID.clear();
    loginState = 2;
    return true;
  }
  ORSK_LOGE("seqID is not equal currentSeqID");
  return false;
}

}  // namespace Nimbra::ORSK
