#include "fennick/platformimpl/login/orsksteam/orsksteamwrapper.h"

#include <cstdlib>
#include <cstring>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"

namespace Nimbra::ORSK {

namespace {
using IsSteamRunningFn = bool (*)();
using RestartAppIfNecessaryFn = bool (*)(u32);
using InitFn = bool (*)();
using SteamUserFn = void* (*)();
using GetSteamIDFn = u64 (*)(void*);
using GetAuthSessionTicketFn = u32 (*)(void*, void*, i32, u32*);
using CancelAuthTicketFn = void (*)(void*, u32);
using ShutdownFn = void (*)();
}  // namespace

ORSKSteamWrapper* ORSKSteamWrapper::GetInstance() { return ORSKSingleton<ORSKSteamWrapper>::GetInstance(); }

std::string HexTicket(const u8* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

bool ORSKSteamWrapper::InitSteamSDK(const std::string& appId) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string path = ORSKFileUtils::GetInstance()->GetModuleDir() + os::SharedLibraryFileName("steam_api64");
  ORSK_LOGI("Init Steam SDK from path:%s", path.c_str());
  ORSK_LOGI("Start load Steam SDK from path:%s", path.c_str());
  // Opened again before the old handle goes, so the library never drops out in between.
  os::DynamicLibrary fresh;
  if (!fresh.Open(path)) {
    ORSK_LOGE("Load %s failed", path.c_str());
    return false;
  }
  library_ = std::move(fresh);
  ORSK_LOGI("Load %s success", path.c_str());
  if (auto running = Function<IsSteamRunningFn>("SteamAPI_IsSteamRunning")) {
    ORSK_LOGI("Call SteamAPI_IsSteamRunning");
    ORSK_LOGI("Steam Client is running:%d", running() ? 1 : 0);
  } else {
    ORSK_LOGE("Get SteamAPI_IsSteamRunning func failed");
  }
  const u32 id = static_cast<u32>(std::atoi(appId.c_str()));
  ORSK_LOGI("Init Steam SDK, appid:%s uint32 appid:%d", appId.c_str(), static_cast<int>(id));
  if (id == 0) {
    ORSK_LOGW("No STEAM_APP_ID in ORSKConfig.ini, don't call SteamAPI_RestartAppIfNecessary");
  } else if (auto restart = Function<RestartAppIfNecessaryFn>("SteamAPI_RestartAppIfNecessary")) {
    ORSK_LOGI("Call SteamAPI_RestartAppIfNecessary");
    if (restart(id)) {
      ORSK_LOGE("Stop Init Steam SDK, need to restart from Steam Client!");
      return false;
    }
  } else {
    ORSK_LOGE("Get SteamAPI_RestartAppIfNecessary func failed");
  }
  ORSK_LOGI("Start to Init Steam SDK");
  auto init = Function<InitFn>("SteamAPI_Init");
  if (!init) {
    ORSK_LOGE("Get SteamAPI_Init func failed");
    return false;
  }
  ORSK_LOGI("Call SteamAPI_Init");
  const bool result = init();
  ORSK_LOGI("Init Steam SDK result:%d", result ? 1 : 0);
  if (auto user = Function<SteamUserFn>("SteamAPI_SteamUser_v020")) {
    ORSK_LOGI("Call SteamAPI_SteamUser_v020");
    steamUser_ = user();
  } else {
    ORSK_LOGE("Get SteamAPI_SteamUser_v020 func failed");
  }
  return result;
}

void ORSKSteamWrapper::UnInitSteamSDK() {
  std::lock_guard<std::mutex> lock(mutex_);
  ORSK_LOGI("UnInit Steam SDK");
  if (!library_.IsOpen()) return;
  if (auto shutdown = Function<ShutdownFn>("SteamAPI_Shutdown")) {
    ORSK_LOGI("Call SteamAPI_Shutdown");
    shutdown();
    ORSK_LOGI("UnInit Steam SDK success");
  } else {
    ORSK_LOGE("Get SteamAPI_Shutdown func failed");
  }
  library_.Abandon();  // the library stays loaded
  steamUser_ = nullptr;
}

std::string ORSKSteamWrapper::GetSteamID() {
  std::lock_guard<std::mutex> lock(mutex_);
  ORSK_LOGI("Start get Steam ID");
  if (steamId_.empty()) {
    auto get = Function<GetSteamIDFn>("SteamAPI_ISteamUser_GetSteamID");
    if (!steamUser_) {
      ORSK_LOGE("steam_user_ is NULL");
    } else if (!get) {
      ORSK_LOGE("Get SteamAPI_ISteamUser_GetSteamID func failed");
    } else {
      ORSK_LOGI("Call SteamAPI_ISteamUser_GetSteamID");
      const u64 id = get(steamUser_);
      steamId_ = std::to_string(id);
      ORSK_LOGI("Get Steam ID from SDK:%lld %s", static_cast<long long>(id), steamId_.c_str());
    }
  }
  ORSK_LOGI("Get Steam ID:%s", steamId_.c_str());
  return steamId_;
}

std::string ORSKSteamWrapper::GetAuthSessionTicket(bool* invalid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (invalid) *invalid = false;
  ORSK_LOGI("Start get auth session ticket");
  if (ticket_.empty()) {
    auto get = Function<GetAuthSessionTicketFn>("SteamAPI_ISteamUser_GetAuthSessionTicket");
    if (!steamUser_) {
      ORSK_LOGE("steam_user_ is NULL");
    } else if (!get) {
      ORSK_LOGE("Get SteamAPI_ISteamUser_GetAuthSessionTicket func failed");
    } else {
      ORSK_LOGI("Call SteamAPI_ISteamUser_GetAuthSessionTicket");
      u8 buffer[kTicketCapacity];
      std::memset(buffer, 0, sizeof buffer);
      u32 size = 0;
      ticketHandle_ = get(steamUser_, buffer, static_cast<i32>(kTicketCapacity), &size);
      if (ticketHandle_ == 0) {
        ORSK_LOGE("Get auth session ticket from Steam SDK error!");
        if (invalid) *invalid = true;
      } else {
        // A size past the buffer is the library's fault: only the buffer's bytes are real.
        if (size > kTicketCapacity) size = kTicketCapacity;
        ticket_ = HexTicket(buffer, size);
        ORSK_LOGI("Get auth session ticket from Steam SDK, authTicket:%d size:%d ticket length:%d",
                  static_cast<int>(ticketHandle_), static_cast<int>(size), static_cast<int>(ticket_.size()));
      }
    }
  }
  ORSK_LOGI("Auth session ticket returned");
  return ticket_;
}

void ORSKSteamWrapper::Logout() {
  std::lock_guard<std::mutex> lock(mutex_);
  ORSK_LOGI("Start Steam logout");
  if (steamUser_) {
    if (auto cancel = Function<CancelAuthTicketFn>("SteamAPI_ISteamUser_CancelAuthTicket")) {
      ORSK_LOGI("Call SteamAPI_ISteamUser_CancelAuthTicket");
      cancel(steamUser_, ticketHandle_);
    } else {
      ORSK_LOGE("Get SteamAPI_ISteamUser_CancelAuthTicket func failed");
    }
  }
  steamId_.clear();
  ticket_.clear();
  ORSK_LOGI("Steam logout done");
}

}  // namespace Nimbra::ORSK
