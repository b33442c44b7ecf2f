#include "fennick/login/orskloginimpl.h"

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/login/orskloginret.h"
#include "fennick/platformimpl/login/orskchirrup/orskloginchirrup.h"
#include "fennick/platformimpl/login/orskpyxo/orskloginpyxo.h"
#include "fennick/platformimpl/login/orskpyxo/orskpyxowrapper.h"
#include "fennick/platformimpl/login/orsksteam/orskloginsteam.h"

namespace Nimbra::ORSK {

ORSKLoginIMPL* ORSKLoginIMPL::GetInstance() { return ORSKSingleton<ORSKLoginIMPL>::GetInstance(); }

void ORSKLoginIMPL::LoginChannel(const InnerLoginParams& params) {
  ORSK_LOGD("[ %s ], channel:%s preCode:%s", params.seqID.c_str(), params.channel.c_str(), "");
  const std::string channel = params.channel;
  const std::string seqID = params.seqID;
  const std::string precode = params.precode;
  if (channel == kChannelPyxo) {
    ORSKLoginPyxo::GetInstance()->QrCodeLogin(seqID, precode);
  } else if (channel == kChannelChirrup) {
    ORSKLoginChirrup::GetInstance()->QrCodeLogin(seqID, precode);
  } else if (channel == kChannelSteam) {
    ORSKLoginSteam::GetInstance()->Login(seqID);
  }
}

void ORSKLoginIMPL::PluginAutoLogin(const InnerLoginParams& params) {
  ORSK_LOGD("[ %s ], channel:%s", params.seqID.c_str(), params.channel.c_str());
  if (params.channel == kChannelPyxo) ORSKLoginPyxo::GetInstance()->AutoLogin(params.seqID, params.uid);
}

void ORSKLoginIMPL::Logout(const InnerMethodParams& params) {
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("methodNameID", static_cast<int>(params.methodNameID));
  writer.convert("seqID", params.seqID.c_str());
  writer.convert("channel", params.channel.c_str());
  writer.objectEnd();
  ORSK_LOGD("[ %s ], channel:%s params: %s", params.seqID.c_str(), params.channel.c_str(), writer.text().c_str());
  if (params.channel == kChannelPyxo) {
    ORSKLoginPyxo::GetInstance()->Logout(params.seqID);
  } else if (params.channel == kChannelChirrup) {
    ORSKLoginChirrup::GetInstance()->Logout(params.seqID);
  } else if (params.channel == kChannelSteam) {
    ORSKLoginSteam::GetInstance()->Logout(params.seqID);
  }
}

void ORSKLoginIMPL::RefreshToken(const InnerMethodParams& params) {
  ORSK_LOGI("Start to reresh token channel:%s", params.channel.c_str());
  if (params.channel == kChannelPyxo) {
    ORSK_LOGI("Start get Pyxo login record");
    ORSKLoginPyxo* pyxo = ORSKLoginPyxo::GetInstance();
    if (!pyxo->initialised()) pyxo->InitGlimmer();
    ORSKPyxoWrapper::GetInstance()->GetLoginRecord();
  } else if (params.channel == kChannelChirrup) {
    ORSK_LOGI("Start get Chirrup login record");
    ORSKLoginChirrup::GetInstance()->GetLoginRecord();
  }
}

}  // namespace Nimbra::ORSK
