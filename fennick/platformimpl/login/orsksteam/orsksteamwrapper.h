#pragma once
// The Steam API library (steam_api64 beside the login library), called through its flat C
// functions, each looked up by name when it is needed. Everything runs on the caller's thread.
#include <mutex>
#include <string>

#include "common/base/types.h"
#include "platform/os/dynamic_library.h"

namespace Nimbra::ORSK {

class ORSKSteamWrapper {
 public:
  static ORSKSteamWrapper* GetInstance();

  static constexpr u32 kTicketCapacity = 1024;

  bool InitSteamSDK(const std::string& appId);
  void UnInitSteamSDK();
  std::string GetSteamID();
  // invalid: set when the library answered the invalid handle 0.
  std::string GetAuthSessionTicket(bool* invalid = nullptr);
  void Logout();

 private:
  template <typename F>
  F Function(const char* name) {
    return library_.IsOpen() ? library_.Function<F>(name) : nullptr;
  }

  std::mutex mutex_;
  std::string steamId_;
  std::string ticket_;
  u32 ticketHandle_ = 0;
  os::DynamicLibrary library_;
  void* steamUser_ = nullptr;
};

// Bytes as upper-case hex, high nibble first.
std::string HexTicket(const u8* bytes, size_t size);

}  // namespace Nimbra::ORSK
