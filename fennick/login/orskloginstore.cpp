// The stored login result: the memory copy under loginRetMutex, and "parlo_login.txt" in the
// module directory, which holds the channel name immediately followed by the uid.
#include <atomic>

#include "fennick/foundation/json/jsonconfig.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/orskutils.h"
#include "fennick/login/orskloginmanager.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"

namespace Nimbra::ORSK {

namespace {
constexpr const char kStoreFile[] = "parlo_login.txt";
std::atomic<i64 (*)()> gLoginClock{nullptr};

bool IsEmpty(const InnerLoginRet& ret) { return ret.openid.length() == 0 || ret.token.length() == 0; }

// Text members of the answer and where they go, in the order of the login result.
struct TextKey {
  const char* key;
  String InnerLoginRet::*field;
};
constexpr TextKey kTextKeys[] = {
    {"openid", &InnerLoginRet::openid},         {"token", &InnerLoginRet::token},
    {"reg_channel_dis", &InnerLoginRet::regChannelDis}, {"user_name", &InnerLoginRet::userName},
    {"birthdate", &InnerLoginRet::birthdate},   {"picture_url", &InnerLoginRet::pictureUrl},
    {"pf", &InnerLoginRet::pf},                 {"pf_key", &InnerLoginRet::pfKey},
    {"uid", &InnerLoginRet::uid},               {"seq", &InnerLoginRet::seq},
};

bool Int32Member(const rapidjson::Value& root, const char* key, i32& out) {
  auto it = root.FindMember(key);
  if (it == root.MemberEnd() || !it->value.IsInt()) return false;
  out = it->value.GetInt();
  return true;
}
}  // namespace

void SetLoginClockForTesting(i64 (*now)()) { gLoginClock.store(now, std::memory_order_release); }

i64 LoginNowSeconds() {
  i64 (*now)() = gLoginClock.load(std::memory_order_acquire);
  return now ? now() : os::WallClockSeconds();
}

bool ReadLoginAnswer(const std::string& text, InnerLoginRet& ret) {
  rapidjson::Document doc;
  if (!ParseJsonText(doc, text) || !doc.IsObject()) return false;
  Int32Member(doc, "ret", ret.thirdCode);
  auto msg = doc.FindMember("msg");
  if (msg != doc.MemberEnd() && msg->value.IsString()) ret.thirdMsg = msg->value.GetString();
  for (const TextKey& key : kTextKeys) {
    auto it = doc.FindMember(key.key);
    if (it != doc.MemberEnd() && it->value.IsString()) {
      ret.*key.field = std::string(it->value.GetString(), it->value.GetStringLength());
    }
  }
  auto info = doc.FindMember("channel_info");
  if (info != doc.MemberEnd()) {
    ret.channelInfo = info->value.IsString() ? std::string(info->value.GetString(), info->value.GetStringLength())
                                             : JsonToString(info->value);
  }
  auto expire = doc.FindMember("token_expire_time");
  if (expire != doc.MemberEnd() && expire->value.IsInt64()) ret.tokenExpire = expire->value.GetInt64();
  Int32Member(doc, "first", ret.first);
  Int32Member(doc, "gender", ret.gender);
  auto auth = doc.FindMember("need_name_auth");
  if (auth != doc.MemberEnd() && auth->value.IsBool()) ret.needNameAuth = auth->value.GetBool();
  return true;
}

std::string LoginRetToJson(const InnerLoginRet& ret) {
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("ret", ret.thirdCode);
  writer.convert("msg", ret.thirdMsg.data());
  for (const TextKey& key : kTextKeys) writer.convert(key.key, (ret.*key.field).data());
  writer.convertTyped("channel_info", ret.channelInfo.data(), ORSK_JSON_OBJECT);
  writer.objectEnd();
  // The 64-bit expiry and the numbers are added as numbers of the document.
  rapidjson::Document doc;
  ParseJsonText(doc, writer.text());
  if (!doc.IsObject()) return writer.text();
  auto& a = doc.GetAllocator();
  doc.AddMember("token_expire_time", rapidjson::Value(static_cast<int64_t>(ret.tokenExpire)), a);
  doc.AddMember("first", rapidjson::Value(ret.first), a);
  doc.AddMember("gender", rapidjson::Value(ret.gender), a);
  doc.AddMember("need_name_auth", rapidjson::Value(ret.needNameAuth), a);
  return JsonToString(doc);
}

bool SplitStoredLogin(const std::string& text, std::string& channel, std::string& uid) {
  size_t best = 0;
  for (const char* name : {kChannelChirrup, kChannelSteam, kChannelPyxo}) {
    const std::string known = name;
    if (known.size() > best && text.compare(0, known.size(), known) == 0) best = known.size();
  }
  if (best == 0) return false;
  channel = text.substr(0, best);
  uid = text.substr(best);
  return true;
}

bool ORSKLoginManager::GetLoginRet(InnerLoginRet& out) {
  ORSK_LOGD("Start get login ret");
  InnerLoginRet copy;
  bool replacing = false;
  {
    std::lock_guard<std::mutex> lock(loginRetMutex);
    copy = cachedLoginRet;
    replacing = mReplacing;
  }
  if (!IsEmpty(copy)) {
    out = copy;
    ORSK_LOGD("get memory cache current login ret ");
    out.methodNameID = kMethodGetLoginRet;
    if (out.retCode != kRetSuccess) {
      ORSK_LOGD("retCode != ORSKError::SUCCESS");
      return false;
    }
    if (out.tokenExpire == 0) {
      ORSK_LOGD("tokenExpire == 0");
      return true;
    }
    if (out.tokenExpire < LoginNowSeconds()) {
      ORSK_LOGD("token expire");
      out.retCode = kRetTokenExpire;
      out.retMsg = "token expire";
      return true;
    }
    ORSK_LOGD("Get login ret done");
    return true;
  }
  ORSK_LOGD("get LoginRet from device cache");
  // The file of a login in progress holds the record that login replaces: it is kept only
  // for a process that does not live to see the login end, and reads as nothing stored here.
  const std::string text = replacing ? std::string() : ORSKFileUtils::GetInstance()->ReadFile(kStoreFile);
  if (text.empty()) {
    ORSK_LOGD("empty login cache");
    out = InnerLoginRet(kRetEmptyStore);
    out.methodNameID = kMethodGetLoginRet;
    return false;
  }
  std::string channel;
  std::string uid;
  if (text.size() > 5 && SplitStoredLogin(text, channel, uid)) {
    out.channel = channel;
    out.uid = uid;
  }
  return false;
}

bool ORSKLoginManager::SaveLoginRet(const InnerLoginRet& ret) {
  ORSK_LOGD("Start save login ret");
  const bool written = ORSKFileUtils::GetInstance()->WriteFile(kStoreFile, ret.channel.str() + ret.uid.str());
  if (written) {
    std::lock_guard<std::mutex> lock(loginRetMutex);
    cachedLoginRet = ret;
    mReplacing = false;  // the new record has taken the old one's place
    mReplacingSeqID.clear();
  }
  if (written) {
    ORSK_LOGD("save LoginRet success");
  } else {
    ORSK_LOGE("save LoginRet fail");
  }
  return written;
}

bool ORSKLoginManager::DeleteLoginRet() {
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(loginRetMutex);
    cachedLoginRet.resetLoginRet();
    empty = IsEmpty(cachedLoginRet);
    mReplacing = false;
    mReplacingSeqID.clear();
  }
  ORSK_LOGD("login ret is empty:%d", empty ? 1 : 0);
  return os::RemoveFile(ORSKFileUtils::GetInstance()->GetModuleDir() + kStoreFile);
}

void ORSKLoginManager::ReplaceLoginRetLater(const std::string& seqID) {
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(loginRetMutex);
    cachedLoginRet.resetLoginRet();
    empty = IsEmpty(cachedLoginRet);
    mReplacing = true;
    mReplacingSeqID = seqID;
  }
  ORSK_LOGD("login ret is empty:%d", empty ? 1 : 0);
  ORSK_LOGD("[ %s ], stored login kept until this login replaces it", seqID.c_str());
}

void ORSKLoginManager::EndReplacementLocked() {
  mReplacing = false;
  mReplacingSeqID.clear();
  // Under the lock, so that a later login's replacement or save cannot come in between.
  os::RemoveFile(ORSKFileUtils::GetInstance()->GetModuleDir() + kStoreFile);
}

void ORSKLoginManager::EndReplacement(const std::string& seqID) {
  {
    std::lock_guard<std::mutex> lock(loginRetMutex);
    if (!mReplacing || mReplacingSeqID != seqID) return;
    EndReplacementLocked();
  }
  ORSK_LOGD("[ %s ], login ended without a result, stored login removed", seqID.c_str());
}

void ORSKLoginManager::UpdateLoginRet(const std::string& body, InnerLoginRet& ret) {
  rapidjson::Document doc;
  if (!ParseJsonText(doc, body) || !doc.IsObject()) {
    ORSK_LOGE("invalid logindata :%s", "");
    return;
  }
  const std::string seqID = ret.seq.str();
  ORSK_LOGD("[ %s ], %s", seqID.c_str(), "");
  InnerLoginRet answer;
  ReadLoginAnswer(body, answer);
  if (answer.thirdCode != 0) {
    ORSK_LOGE("[ %s ], invalid loginRet", seqID.c_str());
    return;
  }
  InnerLoginRet target;
  if (!GetLoginRet(target)) {
    ORSK_LOGE("[ %s ], getLoginRet failed, ignore this operate", seqID.c_str());
    return;
  }
  target.retMsg = ORSKUtils::GetRetMsg(kRetSuccess);
  std::string targetJson = LoginRetToJson(target);
  ORSK_LOGD("targetJson before merge : %s", "");
  ORSKJsonWriter::merge(targetJson, body);
  ORSK_LOGD("targetJson after merge : %s", "");
  rapidjson::Document merged;
  if (!ParseJsonText(merged, targetJson) || !merged.IsObject()) {
    ORSK_LOGE("load json fail %s", "");
    return;
  }
  // The merged members go back into the record's fields before it is saved.
  ReadLoginAnswer(targetJson, target);
  ORSK_LOGD("save target result ok");
  SaveLoginRet(target);
  ret = target;
}

}  // namespace Nimbra::ORSK
