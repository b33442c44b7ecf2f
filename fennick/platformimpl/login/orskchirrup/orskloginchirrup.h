#pragma once
// The Chirrup login channel: QR-code login, logout and login record through the Chirrup login
// library; its reports become the records of the login layer, committed under the last login's
// seqID.
#include <atomic>
#include <mutex>
#include <string>

#include "fennick/login/orskloginret.h"

namespace Nimbra::ORSK {

class ORSKLoginChirrup : public ORSKInnerObserver {
 public:
  static ORSKLoginChirrup* GetInstance();

  void InitGlimmer();
  void QrCodeLogin(const std::string& seqID, const std::string& preCode);
  void Logout(const std::string& seqID);
  void GetLoginRecord();

  void OnInnerQrCodeNotify(const PlatformQrCodeInfo& info) override;
  void OnInnerLoginNotify(const PlatformLoginResult& result) override;
  void OnInnerGetLoginRecordNotify(const PlatformLoginResult& result) override;

  bool initialised() const { return initialised_.load(std::memory_order_acquire); }
  void MarkUninitialised() { initialised_.store(false, std::memory_order_release); }

 private:
  std::string SeqID();

  std::mutex mutex_;
  std::string mSeqID;
  std::atomic<bool> initialised_{false};
};

}  // namespace Nimbra::ORSK
