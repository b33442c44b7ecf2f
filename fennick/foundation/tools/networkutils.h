#pragma once
// Request ids, and the signed URLs of the login server's actions.
#include <string>

#include "common/base/types.h"

namespace Nimbra::ORSK {

struct InnerBaseRet;

class ORSKNetworkUtils {
 public:
  // 10001, 10002, ... for the life of the process.
  static i32 GenerateRequestID();

  // ORSK_URL/v2/<actionPath>?channelid=..&gameid=..&os=5[&seq=..]&ts=..&version=5.0.000.0005&sig=..
  static std::string GetURL(const std::string& actionPath, i32 channelID, const std::string& postBody,
                            const std::string& seqID);

  // The text whose MD5 is the signature (it ends with the key: never log it).
  static std::string SignedText(const std::string& actionPath, const std::string& query, const std::string& ts,
                                const std::string& postBody, const std::string& key);

  // Fills retCode, retMsg, thirdCode and thirdMsg of ret from a server answer read as Answer
  // (defined with the login records).
  template <typename Answer>
  static void HandleNetworkResponse(int result, const std::string& body, InnerBaseRet& ret, const char* seqID);

  // Tests only: the clock of ts (null: the wall clock).
  using SecondsSource = i64 (*)();
  static void SetSecondsSourceForTesting(SecondsSource source);
};

}  // namespace Nimbra::ORSK
