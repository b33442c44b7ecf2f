#include "fennick/platformimpl/login/orskchirrup/orskloginchirrup.h"

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/login/orskchannelcommits.h"
#include "fennick/platformimpl/login/orskchirrup/orskquibwrapper.h"

namespace Nimbra::ORSK {

namespace {
constexpr ChannelIdentity kChirrup{kChannelChirrup, kChannelIdChirrup, "ctt"};
constexpr const char kScope[] = "group_sns_userinfo,group_sns_login,group_sns_base,group_sns_delegate_login";
}  // namespace

// Never destroyed: the SDK's threads may report through it until the process ends.
ORSKLoginChirrup* ORSKLoginChirrup::GetInstance() {
  static ORSKLoginChirrup* const instance = new ORSKLoginChirrup();
  return instance;
}

std::string ORSKLoginChirrup::SeqID() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mSeqID;
}

void ORSKLoginChirrup::InitGlimmer() {
  ORSK_LOGI("Init Chirrup Glimmer");
  const bool result = ORSKQuibWrapper::GetInstance()->InitGlimmer();
  ORSK_LOGI("Init Chirrup Glimmer result:%d", result ? 1 : 0);
  if (result) {
    ORSK_LOGI("Init Chirrup Glimmer succeed");
    initialised_.store(true, std::memory_order_release);
    ORSKQuibWrapper::GetInstance()->SetListener(this);
  } else {
    ORSK_LOGE("Init Chirrup Glimmer failed!");
  }
}

void ORSKLoginChirrup::QrCodeLogin(const std::string& seqID, const std::string& preCode) {
  ORSK_LOGI("Start Chirrup login, seqID:%s preCode:%s", seqID.c_str(), "");
  if (!initialised()) InitGlimmer();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mSeqID = seqID;
  }
  const std::string appId = GetConfigManager()->Get<const char*>("CHIRRUP_APP_ID", "");
  ORSKQuibWrapper::GetInstance()->Login(appId, preCode, kScope);
}

void ORSKLoginChirrup::Logout(const std::string& seqID) {
  ORSK_LOGI("Start Chirrup logout");
  if (initialised()) ORSKQuibWrapper::GetInstance()->Logout();
  ORSK_LOGI("Chirrup logout done");
  CommitChannelLogout(seqID);
}

void ORSKLoginChirrup::GetLoginRecord() {
  ORSK_LOGI("Start get Chirrup login record");
  if (!initialised()) InitGlimmer();
  ORSKQuibWrapper::GetInstance()->GetLoginRecord();
}

void ORSKLoginChirrup::OnInnerQrCodeNotify(const PlatformQrCodeInfo& info) {
  ORSK_LOGI("Get qrcode info, qrCodeUrl:%s", info.qrCodeUrl.c_str());
  CommitQrCode(kChirrup, info, SeqID());
}

void ORSKLoginChirrup::OnInnerLoginNotify(const PlatformLoginResult& result) {
  ORSK_LOGI("Platform login result arrived, retCode:%d openid:%s", result.retCode, result.openid.c_str());
  CommitChannelLogin(kChirrup, result, SeqID());
}

void ORSKLoginChirrup::OnInnerGetLoginRecordNotify(const PlatformLoginResult& result) {
  ORSK_LOGI("Platform refresh token result arrived, openid:%s", result.openid.c_str());
  CommitLoginRecord(kChirrup, result);
}

}  // namespace Nimbra::ORSK
