#include "fennick/foundation/tools/orskutils.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "fennick/common/orsksingleton.h"
#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/json/jsonreader.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "platform/os/clock.h"

namespace Nimbra::ORSK {

namespace {

constexpr u32 kSequenceWrap = 420000000;

// Process-wide state, freed at unload after the library's threads were drained.
struct SequenceState {
  std::mutex mutex;
  std::string gameId;
  std::string uuid;
  std::string lastSeqId;
  u32 counter = 0;
  ORSK::GuidSource guidSource = &os::NewGuid;
  ORSK::SecondsSource secondsSource = &os::WallClockSeconds;
};
SequenceState& Sequence() {
  return *ORSKSingleton<SequenceState>::GetInstance();
}

struct UuidState {
  std::mutex mutex;
  std::string text;
};
UuidState& Uuid() {
  return *ORSKSingleton<UuidState>::GetInstance();
}

struct RetMsgState {
  std::mutex mutex;
  bool built = false;
  std::map<std::string, std::string> table;
};
RetMsgState& RetMsg() {
  return *ORSKSingleton<RetMsgState>::GetInstance();
}

struct ParamCache {
  std::mutex mutex;
  std::map<std::string, std::string> bySeqId;
};
ParamCache& Params() {
  return *ORSKSingleton<ParamCache>::GetInstance();
}

// Fills the table from the message file; false while it cannot be built. Caller holds the lock.
bool BuildRetMsgTable(RetMsgState& state) {
  std::string language = ORSKStorage::Get("ret_msg_lan", "");
  std::string name = "ORSKRetMsg_" + language + ".json";
  std::string text = ORSKFileUtils::GetInstance()->ReadConfigFile(name);
  if (text.empty()) {
    ORSK_LOGD("miss config file :%s", name.c_str());
    text = ORSKFileUtils::GetInstance()->ReadConfigFile("ORSKRetMsg.json");
  }
  rapidjson::Document doc;
  if (!ParseJsonText(doc, text)) {
    ORSK_LOGD("miss ORSKRetMsg file in assert(Android) or ORSKAppSetting.bundle(iOS)");
    return false;
  }
  if (!doc.IsObject()) return false;
  ORSKJsonReader reader;
  reader.init(text);
  for (ORSKJsonReader member = reader.walk(); member.hasValue(); member = member.next()) {
    std::string value;
    member.convert(value);
    state.table[member.key()] = value;
  }
  return true;
}

}  // namespace

std::string Int32ToString(i32 value) { return std::to_string(value); }
std::string UInt32ToString(u32 value) { return std::to_string(value); }

std::string FormatUUID(const os::Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::string ORSK::GetUUID() {
  UuidState& state = Uuid();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.text.empty()) {
    os::Guid guid;
    GuidSource source = Sequence().guidSource;
    if (source && source(guid)) state.text = FormatUUID(guid);
  }
  return state.text;
}

void ORSK::CheckSequenceKeys() {
  SequenceState& s = Sequence();
  if (!s.gameId.empty() && !s.uuid.empty()) return;
  ORSKConfigManager* config = GetConfigManager();
  s.gameId = config->GetValue("ORSK_GAME_ID", "11", config->DefaultCache());
  s.uuid = ORSKStorage::Get("parlo_uuid", "");
  std::string primaryKey = ORSKStorage::Get("parlo_seq_id_primary_key", "");
  ORSK_LOGD("from storage GameId %s, UUID %s, SeqId primary key %s ", s.gameId.c_str(), s.uuid.c_str(),
            primaryKey.c_str());
  if (s.uuid.empty()) {
    s.uuid = GetUUID();
    ORSK_LOGD("not found UUID , create new %s", s.uuid.c_str());
    ORSKStorage::Set("parlo_uuid", s.uuid);
  }
  if (!primaryKey.empty()) s.counter = static_cast<u32>(std::strtoul(primaryKey.c_str(), nullptr, 10));
}

std::string ORSK::CreateSequenceId() {
  SequenceState& s = Sequence();
  std::lock_guard<std::mutex> lock(s.mutex);
  CheckSequenceKeys();
  s.counter = (s.counter >= kSequenceWrap ? 0 : s.counter) + 1;
  i32 seconds = static_cast<i32>(s.secondsSource());
  s.lastSeqId = s.gameId + "-" + s.uuid + "-" + Int32ToString(seconds) + "-" + UInt32ToString(s.counter);
  ORSK_LOGD("current SeqId %s ", s.lastSeqId.c_str());
  return s.lastSeqId;
}

void ORSK::SetGuidSourceForTesting(GuidSource source) {
  std::lock_guard<std::mutex> lock(Sequence().mutex);
  Sequence().guidSource = source;
}

void ORSK::SetSecondsSourceForTesting(SecondsSource source) {
  std::lock_guard<std::mutex> lock(Sequence().mutex);
  Sequence().secondsSource = source ? source : &os::WallClockSeconds;
}

void ORSK::SetSequenceCounterForTesting(u32 counter) {
  std::lock_guard<std::mutex> lock(Sequence().mutex);
  Sequence().counter = counter;
}

std::string ORSKUtils::GetRetMsg(int retCode) {
  RetMsgState& state = RetMsg();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.built) state.built = BuildRetMsgTable(state);
  if (!state.built) {
    ORSK_LOGD("retMsgMap empty");
    return {};
  }
  auto found = state.table.find(Int32ToString(retCode));
  return found == state.table.end() ? std::string() : found->second;
}

std::string ORSKUtils::GetDeviceInfo() {
  ORSKJsonWriter writer;
  writer.objectBegin();
  if (GetConfigManager()->Get<bool>("ORSK_DEVICE_INFO", true)) {
    writer.convert("uuid", "");
    writer.convert("device_language", "");
    writer.convert("app_version", "");
    writer.convert("screen_dpi", 0.0f);
    writer.convert("resolution", "");
    writer.convert("trade_mark", "WINDOWS");
    writer.convert("manufacturer", "WINDOWS");
    writer.convert("model", "");
    writer.convert("apn", "");
    writer.convert("ram_info", "0");
    writer.convert("rom_info", "0");
    writer.convert("cpu_info", "");
  }
  writer.objectEnd();
  return writer.text();
}

std::string ORSKUtils::GetCachedParams(const std::string& seqID) {
  ParamCache& cache = Params();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.bySeqId.find(seqID);
  return found == cache.bySeqId.end() ? std::string() : found->second;
}

void ORSKUtils::CacheParams(const std::string& seqID, const std::string& params) {
  ParamCache& cache = Params();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.bySeqId[seqID] = params;
}

void ORSKUtils::EraseCachedParams(const std::string& seqID) {
  ParamCache& cache = Params();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.bySeqId.erase(seqID);
}

}  // namespace Nimbra::ORSK
