#include "fennick/platformimpl/login/orsksteam/orskloginsteam.h"

#include "fennick/common/orsksingleton.h"
#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/login/orskdefine.h"
#include "fennick/platformimpl/login/orskchannelcommits.h"
#include "fennick/platformimpl/login/orsksteam/orsksteamwrapper.h"

namespace Nimbra::ORSK {

ORSKLoginSteam* ORSKLoginSteam::GetInstance() { return ORSKSingleton<ORSKLoginSteam>::GetInstance(); }

bool ORSKLoginSteam::InitSteamSDK() {
  ORSK_LOGI("Init Steam SDK");
  const std::string appId = GetConfigManager()->Get<const char*>("STEAM_APP_ID", "");
  const bool result = ORSKSteamWrapper::GetInstance()->InitSteamSDK(appId);
  if (result) {
    ORSK_LOGI("Steam SDK init success");
    initialised_.store(true, std::memory_order_release);
  } else {
    ORSK_LOGI("Steam SDK init failed!");
  }
  return result;
}

void ORSKLoginSteam::Login(const std::string& seqID) {
  ORSK_LOGI("Steam login, seqID:%s", seqID.c_str());
  if (!initialised() && !InitSteamSDK()) {
    InnerLoginRet ret(kRetSteamInit);
    ret.methodNameID = kMethodLogin;
    ret.retMsg = "Steam SDK init failed! Check your steam_appid.txt file and Steam Client must be running";
    CommitChannelLoginFailure(ret, seqID);
    return;
  }
  ORSKSteamWrapper* steam = ORSKSteamWrapper::GetInstance();
  const std::string steamID = steam->GetSteamID();
  bool invalid = false;
  const std::string ticket = steam->GetAuthSessionTicket(&invalid);
  if (invalid) {
    // An invalid ticket is a failed channel login: nothing is sent to the server.
    ORSK_LOGE("Steam login failed, invalid auth session ticket");
    InnerLoginRet ret(kRetChannelFailed);
    ret.methodNameID = kMethodLogin;
    CommitChannelLoginFailure(ret, seqID);
    return;
  }
  ORSK_LOGI("Steam login succeed, steamid:%s", steamID.c_str());
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("steamid", steamID.c_str());
  writer.convert("ticket", ticket.c_str());
  writer.objectEnd();
  InnerLoginPluginRet ret;
  ret.methodNameID = kMethodLogin;
  ret.channelID = kChannelIdSteam;
  ret.channel = kChannelSteam;
  ret.channelInfo = writer.text();
  ret.pluginText = steamID;
  ORSKInnerObserverHolder<InnerLoginPluginRet>::CommitToTaskQueue(ret, kObserverPluginLogin, seqID.c_str());
}

void ORSKLoginSteam::Logout(const std::string& seqID) {
  ORSK_LOGI("Start Steam logout");
  if (initialised()) ORSKSteamWrapper::GetInstance()->Logout();
  ORSK_LOGI("Steam logout done");
  InnerBaseRet ret(kRetSuccess);
  ret.methodNameID = kMethodLogout;
  ORSKInnerObserverHolder<InnerBaseRet>::CommitToTaskQueue(ret, kObserverPluginLogout, seqID.c_str());
}

}  // namespace Nimbra::ORSK
