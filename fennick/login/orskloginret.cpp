#include "fennick/login/orskloginret.h"

#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/orskutils.h"

namespace Nimbra::ORSK {

InnerBaseRet::InnerBaseRet() { retMsg = ORSKUtils::GetRetMsg(-1); }

InnerBaseRet::InnerBaseRet(i32 code) : retCode(code) { retMsg = ORSKUtils::GetRetMsg(code); }

void InnerLoginRet::resetLoginRet() {
  ORSK_LOGD("reset login result");
  InnerLoginRet& r = *this;
  r.methodNameID = 0;
  r.retCode = 0;
  r.thirdCode = 0;
  r.gender = 0;
  r.needNameAuth = false;
  r.channelNumber = 0;
  r.channelTime = 0;
  r.tokenExpire = -1;
  r.first = -1;
  for (String* text : {&r.retMsg, &r.thirdMsg, &r.extraJson, &r.openid, &r.token, &r.regChannelDis, &r.userName,
                       &r.birthdate, &r.pictureUrl, &r.pf, &r.pfKey, &r.channel, &r.channelInfo, &r.channelText1,
                       &r.channelText2, &r.uid, &r.channelText3, &r.seq}) {
    *text = std::string();
  }
}

std::string PluginRetLogText(const InnerLoginPluginRet& ret) {
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("methodNameID", ret.methodNameID);
  writer.convert("channelID", ret.channelID);
  writer.convert("channel", ret.channel.c_str());
  writer.convert("seqID", ret.seqID.c_str());
  writer.objectEnd();
  return writer.text();
}

}  // namespace Nimbra::ORSK
