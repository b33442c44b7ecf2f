#include "fennick/foundation/tools/networkutils.h"

#include <atomic>
#include <mutex>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/md5.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/orskutils.h"
#include "platform/os/clock.h"

namespace Nimbra::ORSK {

namespace {
std::mutex gRequestIdMutex;  // trivially destructible here: usable until the very end
std::mutex& RequestIdMutex() { return gRequestIdMutex; }
i32 gRequestId = 10000;
std::atomic<ORSKNetworkUtils::SecondsSource> gSeconds{nullptr};
}  // namespace

i32 ORSKNetworkUtils::GenerateRequestID() {
  i32 id;
  {
    std::lock_guard<std::mutex> lock(RequestIdMutex());
    id = ++gRequestId;
  }
  ORSK_LOGD("[ORSK HTTP] httpparams generate new requestid :%d", id);
  return id;
}

void ORSKNetworkUtils::SetSecondsSourceForTesting(SecondsSource source) { gSeconds.store(source); }

std::string ORSKNetworkUtils::SignedText(const std::string& actionPath, const std::string& query,
                                         const std::string& ts, const std::string& postBody,
                                         const std::string& key) {
  std::string text = actionPath.find("auth/decrypt") != std::string::npos ? ts : "/v2/" + actionPath + "?" + query;
  return text + postBody + key;
}

std::string ORSKNetworkUtils::GetURL(const std::string& actionPath, i32 channelID, const std::string& postBody,
                                     const std::string& seqID) {
  // The body carries tokens and digests: the line shows it empty.
  ORSK_LOGD("[ %s ] getURL actionPath:%s, channelID:%d, postBody:%s", seqID.c_str(), actionPath.c_str(), channelID,
            "");
  ORSKConfigManager* config = GetConfigManager();
  SecondsSource source = gSeconds.load();
  std::string ts = Int32ToString(static_cast<i32>(source ? source() : os::WallClockSeconds()));
  std::string query = "channelid=" + Int32ToString(channelID);
  query += "&gameid=" + config->Get<const char*>("ORSK_GAME_ID", "");
  query += "&os=5";
  if (!seqID.empty()) query += "&seq=" + seqID;
  query += "&ts=" + ts;
  query += "&version=5.0.000.0005";
  std::string sig =
      ORSKMD5::Hex(SignedText(actionPath, query, ts, postBody, config->Get<const char*>("ORSK_SDK_KEY", "")));
  return config->Get<const char*>("ORSK_URL", "") + "/v2/" + actionPath + "?" + query + "&sig=" + sig;
}

}  // namespace Nimbra::ORSK
