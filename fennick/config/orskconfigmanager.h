#pragma once
// Every setting of the login library as key=value text, looked up in three caches in a fixed
// order: set by the game, remote, then the defaults from "ORSKConfig.ini" in the module directory.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Nimbra::ORSK {

using ConfigCache = std::map<std::string, std::string>;

// What Get<T> answers and takes as its default.
template <typename T>
struct ConfigValue;
template <>
struct ConfigValue<const char*> {
  using type = std::string;
  using arg = const std::string&;
};
template <>
struct ConfigValue<bool> {
  using type = bool;
  using arg = bool;
};
template <>
struct ConfigValue<int> {
  using type = int;
  using arg = int;
};

class ORSKConfigManager {
 public:
  ORSKConfigManager();  // loads the caches; runs under the getter's lock
  ~ORSKConfigManager();

  void InitConfigFromINI();
  void GetLocalConfig(const std::string& name, ConfigCache& cache);
  std::string GetValue(const std::string& key, const std::string& defValue, const ConfigCache& cache);

  // Get<const char*> answers text, Get<bool> a bool, Get<int> an int.
  template <typename T>
  typename ConfigValue<T>::type Get(const std::string& key, typename ConfigValue<T>::arg defValue);

  bool IsLoaded() const { return loaded_.load(std::memory_order_acquire); }
  bool ConfigLogEnabled() const { return configLog_.load(std::memory_order_relaxed); }

  const ConfigCache& DefaultCache() const { return caches()->defaults; }
  const ConfigCache& RemoteCache() const { return caches()->remote; }
  const ConfigCache& GameSetCache() const { return caches()->gameSet; }

  // Tests only: replaces the three caches as a load would and marks them loaded.
  void SetCachesForTesting(const ConfigCache& defaults, const ConfigCache& remote, const ConfigCache& gameSet);

 private:
  struct Caches {
    ConfigCache defaults;
    ConfigCache remote;
    ConfigCache gameSet;
  };
  const Caches* caches() const { return caches_.load(std::memory_order_acquire); }
  void EnsureLoaded() {
    if (!IsLoaded()) InitConfigFromINI();
  }
  void UpdateConfigLogSwitch(const Caches& caches);

  // Published once, after they were filled; readers never see a half-filled cache.
  std::atomic<const Caches*> caches_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> configLog_{false};
  std::mutex loadMutex_;
  // Caches that were replaced: a reader may still hold a reference into them.
  std::vector<std::unique_ptr<const Caches>> retired_;
};

ORSKConfigManager* GetConfigManager();  // ORSKSingleton<ORSKConfigManager>::GetInstance()

template <>
std::string ORSKConfigManager::Get<const char*>(const std::string& key, const std::string& defValue);
template <>
bool ORSKConfigManager::Get<bool>(const std::string& key, bool defValue);
template <>
int ORSKConfigManager::Get<int>(const std::string& key, int defValue);

}  // namespace Nimbra::ORSK
