#include "fennick/platformimpl/login/orskchannelcommits.h"

#include <atomic>

#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/login/orskdefine.h"

namespace Nimbra::ORSK {

std::string ChannelInfoJson(const ChannelIdentity& channel, const std::string& openid, const std::string& token) {
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("openid", openid.c_str());
  writer.convert(channel.tokenMember, token.c_str());
  writer.objectEnd();
  return writer.text();
}

void CommitQrCode(const ChannelIdentity& channel, const PlatformQrCodeInfo& info, const std::string& seqID) {
  InnerQrCodeRet ret;
  ret.methodNameID = kMethodQrCode;
  ret.qrNumber = channel.id;
  ret.qrText = info.qrCodeUrl;
  ret.qrExtraText = channel.name;
  ORSKInnerObserverHolder<InnerQrCodeRet>::CommitToTaskQueue(ret, kObserverQrCode, seqID.c_str());
}

namespace {
std::atomic<ChannelLoginFailedHook> gLoginFailedHook{nullptr};
}  // namespace

void BindChannelLoginFailedHook(ChannelLoginFailedHook hook) { gLoginFailedHook.store(hook); }

void CommitChannelLoginFailure(const InnerLoginRet& ret, const std::string& seqID) {
  if (ChannelLoginFailedHook hook = gLoginFailedHook.load()) hook(seqID);
  ORSKInnerObserverHolder<InnerLoginRet>::CommitToTaskQueue(ret, kObserverLoginRet, seqID.c_str());
}

void CommitChannelLoginRefused(const std::string& seqID) {
  InnerLoginRet ret(kRetChannelFailed);
  ret.methodNameID = kMethodLogin;
  CommitChannelLoginFailure(ret, seqID);
}

void CommitChannelLogin(const ChannelIdentity& channel, const PlatformLoginResult& result, const std::string& seqID) {
  if (result.retCode != 0) {
    CommitChannelLoginRefused(seqID);
    return;
  }
  InnerLoginPluginRet ret;
  ret.methodNameID = kMethodLogin;
  ret.channelID = channel.id;
  ret.channel = channel.name;
  ret.channelInfo = ChannelInfoJson(channel, result.openid, result.token);
  ret.pluginText = result.openid;
  ORSKInnerObserverHolder<InnerLoginPluginRet>::CommitToTaskQueue(ret, kObserverPluginLogin, seqID.c_str());
}

void CommitLoginRecord(const ChannelIdentity& channel, const PlatformLoginResult& result) {
  InnerLoginPluginRet ret;
  ret.methodNameID = kMethodLoginRecord;
  ret.channelID = channel.id;
  ret.channel = channel.name;
  ret.channelInfo = ChannelInfoJson(channel, result.openid, result.token);
  ret.pluginText = result.openid;
  ORSKInnerObserverHolder<InnerLoginPluginRet>::CommitToTaskQueue(ret, kObserverRefreshToken, String());
}

void CommitChannelLogout(const std::string& seqID) {
  InnerBaseRet ret(kRetSuccess);
  ret.methodNameID = kMethodLogout;
  ORSKInnerObserverHolder<InnerBaseRet>::CommitToTaskQueue(ret, kObserverPluginLogout, seqID.c_str());
}

}  // namespace Nimbra::ORSK
