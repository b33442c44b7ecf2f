#include "fennick/platformimpl/login/orskpyxo/orskloginpyxo.h"

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/login/orskchannelcommits.h"
#include "fennick/platformimpl/login/orskpyxo/orskpyxowrapper.h"

namespace Nimbra::ORSK {

namespace {
constexpr ChannelIdentity kPyxo{kChannelPyxo, kChannelIdPyxo, "ctk"};
}  // namespace

// Never destroyed: the SDK's threads may report through it until the process ends.
ORSKLoginPyxo* ORSKLoginPyxo::GetInstance() {
  static ORSKLoginPyxo* const instance = new ORSKLoginPyxo();
  return instance;
}

std::string ORSKLoginPyxo::SeqID() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mSeqID;
}

void ORSKLoginPyxo::SetSeqID(const std::string& seqID) {
  std::lock_guard<std::mutex> lock(mutex_);
  mSeqID = seqID;
}

void ORSKLoginPyxo::InitGlimmer() {
  ORSK_LOGI("Init Pyxo Glimmer");
  ORSKConfigManager* config = GetConfigManager();
  const std::string appId = config->Get<const char*>("PYXO_APP_ID", "");
  const std::string appKey = config->Get<const char*>("PYXO_APP_KEY", "");
  const bool result = ORSKPyxoWrapper::GetInstance()->InitGlimmer(appId, appKey);
  ORSK_LOGI("Init Pyxo Glimmer result:%d", result ? 1 : 0);
  if (result) {
    ORSK_LOGI("Init Pyxo Glimmer succeed");
    initialised_.store(true, std::memory_order_release);
    ORSKPyxoWrapper::GetInstance()->SetListener(this);
  } else {
    ORSK_LOGE("Init Pyxo Glimmer failed!");
  }
}

void ORSKLoginPyxo::QrCodeLogin(const std::string& seqID, const std::string& preCode) {
  ORSK_LOGI("QrCode login, seqID:%s preCode:%s", seqID.c_str(), "");
  if (!initialised()) InitGlimmer();
  SetSeqID(seqID);
  ORSKPyxoWrapper::GetInstance()->StartQrCodeLogin(preCode);
}

void ORSKLoginPyxo::AutoLogin(const std::string& seqID, const std::string& openid) {
  ORSK_LOGI("Auto login, seqID:%s openid:%s", seqID.c_str(), openid.c_str());
  if (!initialised()) InitGlimmer();
  SetSeqID(seqID);
  if (!ORSKPyxoWrapper::GetInstance()->AutoLogin(openid)) CommitChannelLoginRefused(SeqID());
}

void ORSKLoginPyxo::Logout(const std::string& seqID) {
  ORSK_LOGI("Start Pyxo logout");
  if (initialised()) ORSKPyxoWrapper::GetInstance()->Logout();
  ORSK_LOGI("Pyxo logout done");
  CommitChannelLogout(seqID);
}

void ORSKLoginPyxo::GetLoginRecord() {
  ORSK_LOGI("Start get Pyxo login record");
  if (!initialised()) InitGlimmer();
  ORSKPyxoWrapper::GetInstance()->GetLoginRecord();
}

void ORSKLoginPyxo::OnInnerQrCodeNotify(const PlatformQrCodeInfo& info) {
  ORSK_LOGI("Get qrcode info, qrCodeUrl:%s", info.qrCodeUrl.c_str());
  CommitQrCode(kPyxo, info, SeqID());
}

void ORSKLoginPyxo::OnInnerLoginNotify(const PlatformLoginResult& result) {
  ORSK_LOGI("Platform login result arrived, retCode:%d openid:%s", result.retCode, result.openid.c_str());
  CommitChannelLogin(kPyxo, result, SeqID());
}

void ORSKLoginPyxo::OnInnerGetLoginRecordNotify(const PlatformLoginResult& result) {
  ORSK_LOGI("Platform refresh token result arrived, openid:%s", result.openid.c_str());
  CommitLoginRecord(kPyxo, result);
}

}  // namespace Nimbra::ORSK
