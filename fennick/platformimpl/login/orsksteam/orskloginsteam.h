#pragma once
// The Steam login channel: the Steam ID and an auth session ticket, synchronously, handed to the
// login manager (observer 109), which sends them to the login server.
#include <atomic>
#include <string>

namespace Nimbra::ORSK {

class ORSKLoginSteam {
 public:
  static ORSKLoginSteam* GetInstance();

  bool InitSteamSDK();
  void Login(const std::string& seqID);
  void Logout(const std::string& seqID);

  bool initialised() const { return initialised_.load(std::memory_order_acquire); }
  void MarkUninitialised() { initialised_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> initialised_{false};
};

}  // namespace Nimbra::ORSK
