#pragma once
// The generic handler of a server answer whose only use is its result code.
#include <string>

#include "fennick/foundation/json/jsonconfig.h"
#include "fennick/foundation/tools/networkutils.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/orskutils.h"
#include "fennick/login/orskloginret.h"

namespace Nimbra::ORSK {

// The logout answer: its "ret" is the server's result code.
struct ORSKLogoutRet {
  static constexpr const char* kName = "ORSKLogoutRet";
  i32 ret = -1;
  void Read(const rapidjson::Value& root) {
    auto it = root.FindMember("ret");
    if (it != root.MemberEnd() && it->value.IsInt()) ret = it->value.GetInt();
  }
};

template <typename Answer>
void ORSKNetworkUtils::HandleNetworkResponse(int result, const std::string& body, InnerBaseRet& ret,
                                             const char* seqID) {
  const char* seq = seqID ? seqID : "";
  ORSK_LOGD("[ %s ], handle network response data with ret : %d and respBody : %s", seq, result, "");
  if (result != 0) {
    ret.retCode = kRetLogoutNetwork;
    ret.retMsg = ORSKUtils::GetRetMsg(kRetLogoutNetwork);
    ret.thirdCode = result;
    ret.thirdMsg = "network library error";
    return;
  }
  if (body.empty()) {
    ret.retCode = kRetServer;
    ret.thirdCode = 0;
    ret.retMsg = "server returns data exception";
    return;
  }
  ORSK_LOGD("[ %s ], json to struct %s start", seq, Answer::kName);
  Answer answer;
  rapidjson::Document doc;
  if (ParseJsonText(doc, body) && doc.IsObject()) answer.Read(doc);
  ret.thirdCode = answer.ret;
  ORSK_LOGD("[ %s ], json to struct %s finish", seq, Answer::kName);
  ret.retCode = ret.thirdCode != 0 ? kRetServer : kRetSuccess;
  ret.retMsg = ORSKUtils::GetRetMsg(ret.retCode);
}

}  // namespace Nimbra::ORSK
