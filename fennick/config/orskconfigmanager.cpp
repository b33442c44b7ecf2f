#include "fennick/config/orskconfigmanager.h"

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/ini/iniparser.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/stringutils.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"

namespace Nimbra::ORSK {

namespace {

const char kConfigFile[] = "ORSKConfig.ini";
const char kRemoteConfig[] = "parlo_remote_config";
const char kGameSetConfig[] = "parlo_game_set_config";
const char kConfigLogKey[] = "ORSK_CONFIG_LOG_ENABLE";

// Values of these keys are secrets of the deployment: log lines show them as empty text. The
// log's own scramble key is one too: written into the log, it would undo its scrambling.
bool IsSecretKey(const std::string& key) {
  return key == "ORSK_SDK_KEY" || key == "PYXO_APP_KEY" || key == "ORSK_LOG_SCRAMBLE_KEY";
}
const char* Shown(const std::string& key, const std::string& value) {
  return IsSecretKey(key) ? "" : value.c_str();
}

std::string DumpCache(ConfigCache cache) {  // a copy: the dump never walks a shared map
  if (cache.empty()) return "no value";
  std::string out;
  for (const auto& [key, value] : cache) {
    out.append("<").append(StringToWord(key)).append(",");
    out.append(StringToWord(IsSecretKey(key) ? std::string() : value)).append(">\n\r");
  }
  return out;
}

INIParser* Parser() { return ORSKSingleton<INIParser>::GetInstance(); }

}  // namespace

ORSKConfigManager* GetConfigManager() { return ORSKSingleton<ORSKConfigManager>::GetInstance(); }

ORSKConfigManager::ORSKConfigManager() : caches_(new Caches()) { InitConfigFromINI(); }

ORSKConfigManager::~ORSKConfigManager() { delete caches_.load(std::memory_order_acquire); }

void ORSKConfigManager::UpdateConfigLogSwitch(const Caches& c) {
  bool on = configLog_.load(std::memory_order_relaxed);
  auto d = c.defaults.find(kConfigLogKey);
  if (d != c.defaults.end()) on = StringToBool(d->second, false);
  auto r = c.remote.find(kConfigLogKey);
  if (r != c.remote.end()) on = StringToBool(r->second, false);
  configLog_.store(on, std::memory_order_relaxed);
}

void ORSKConfigManager::InitConfigFromINI() {
  if (IsLoaded()) {
    ORSK_LOGD("config module : read from ini file success");
    return;
  }
  std::lock_guard<std::mutex> lock(loadMutex_);
  if (IsLoaded()) {
    ORSK_LOGD("config module : read from ini file success");
    return;
  }
  std::string content = ORSKFileUtils::GetInstance()->ReadConfigFile(kConfigFile);
  const Caches* current = caches();
  if (content.empty()) {
    ORSK_LOGE("read from assets file of ORSKConfig.ini is empty");
  } else {
    auto* filled = new Caches(*current);
    Parser()->ParseINI(content, filled->defaults);
    GetLocalConfig(kRemoteConfig, filled->remote);
    GetLocalConfig(kGameSetConfig, filled->gameSet);
    retired_.emplace_back(current);
    caches_.store(filled, std::memory_order_release);
    loaded_.store(true, std::memory_order_release);
    current = filled;
  }
  UpdateConfigLogSwitch(*current);
  if (ConfigLogEnabled()) {
    ORSK_LOGD("mDefaultConfigCache : %s \n", DumpCache(current->defaults).c_str());
    ORSK_LOGD("mRemoteConfigCache : %s \n", DumpCache(current->remote).c_str());
    ORSK_LOGD("mGameSetConfigCache : %s ", DumpCache(current->gameSet).c_str());
  }
}

void ORSKConfigManager::GetLocalConfig(const std::string& name, ConfigCache& cache) {
  std::string path = ORSKStorage::Get(name + ".tmp", "");
  bool isLocalConfigMiss = path.empty();
  if (ConfigLogEnabled()) {
    ORSK_LOGD("localConfFilePath : %s , isLocalConfigMiss : %d", path.c_str(), isLocalConfigMiss ? 1 : 0);
  }
  if (!isLocalConfigMiss) {
    std::string content = ORSKFileUtils::GetInstance()->ReadFile(name);
    Parser()->ParseINI(content, cache);
  }
}

std::string ORSKConfigManager::GetValue(const std::string& key, const std::string& defValue,
                                        const ConfigCache& cache) {
  std::string result = defValue;
  auto found = cache.find(key);
  if (found != cache.end()) {
    if (ConfigLogEnabled()) {
      ORSK_LOGD("local cache config key = %s , value = %s ", key.c_str(), Shown(key, found->second));
    }
    result = found->second;
  } else if (ConfigLogEnabled()) {
    ORSK_LOGD("can not find key : %s in the config cache", key.c_str());
  }
  return result;
}

template <>
std::string ORSKConfigManager::Get<const char*>(const std::string& key, const std::string& defValue) {
  if (ConfigLogEnabled()) {
    ORSK_LOGD("type (const char*) match with key : %s, defValue : %s ", key.c_str(), Shown(key, defValue));
  }
  EnsureLoaded();
  std::string value = GetValue(key, "", GameSetCache());
  ORSK_LOGD("config from game, key:%s value:%s", key.c_str(), Shown(key, value));
  if (!value.empty()) return value;
  EnsureLoaded();
  value = GetValue(key, "", RemoteCache());
  ORSK_LOGD("config from remote, key:%s value:%s", key.c_str(), Shown(key, value));
  if (!value.empty()) return value;
  EnsureLoaded();
  value = GetValue(key, defValue, DefaultCache());
  ORSK_LOGD("config from default, key:%s value:%s", key.c_str(), Shown(key, value));
  return value;
}

template <>
bool ORSKConfigManager::Get<bool>(const std::string& key, bool defValue) {
  std::string defText = defValue ? "1" : "0";
  if (ConfigLogEnabled()) {
    ORSK_LOGD("type (bool) match with key : %s, defValue : %s ", key.c_str(), defText.c_str());
  }
  EnsureLoaded();
  if (key == "ORSK_DEBUG") {
    std::string debug = GetValue(key, "", RemoteCache());
    if (!debug.empty()) {
      ORSK_LOGE("LABEL_ORSK_DEBUG config: %s", debug.c_str());
      return StringToBool(debug, defValue);
    }
  }
  std::string value = GetValue(key, "", GameSetCache());
  if (value.empty()) value = GetValue(key, "", RemoteCache());
  if (value.empty()) value = GetValue(key, defText, DefaultCache());
  bool result = value.empty() ? defValue : StringToBool(value, defValue);
  ORSK_LOGD("config key: %s, value: %s", key.c_str(), result ? "true" : "false");
  return result;
}

template <>
int ORSKConfigManager::Get<int>(const std::string& key, int defValue) {
  if (ConfigLogEnabled()) {
    ORSK_LOGD("type (int) match with key : %s, defValue : %d ", key.c_str(), defValue);
  }
  EnsureLoaded();
  std::string value = GetValue(key, "", GameSetCache());
  if (value.empty()) value = GetValue(key, "", RemoteCache());
  if (value.empty()) value = GetValue(key, IntToString(defValue), DefaultCache());
  return StringToInt(value, defValue);
}

void ORSKConfigManager::SetCachesForTesting(const ConfigCache& defaults, const ConfigCache& remote,
                                            const ConfigCache& gameSet) {
  std::lock_guard<std::mutex> lock(loadMutex_);
  auto* filled = new Caches{defaults, remote, gameSet};
  retired_.emplace_back(caches());
  caches_.store(filled, std::memory_order_release);
  loaded_.store(true, std::memory_order_release);
  UpdateConfigLogSwitch(*filled);
}

}  // namespace Nimbra::ORSK
