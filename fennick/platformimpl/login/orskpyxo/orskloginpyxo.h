#pragma once
// The Pyxo login channel: QR-code login, auto login, logout and login record through the Pyxo
// client SDK binding; its reports become the records of the login layer, committed under the
// seqID of the last QR-code or auto login.
#include <atomic>
#include <mutex>
#include <string>

#include "fennick/login/orskloginret.h"

namespace Nimbra::ORSK {

class ORSKLoginPyxo : public ORSKInnerObserver {
 public:
  static ORSKLoginPyxo* GetInstance();

  void InitGlimmer();
  void QrCodeLogin(const std::string& seqID, const std::string& preCode);
  void AutoLogin(const std::string& seqID, const std::string& openid);
  void Logout(const std::string& seqID);
  void GetLoginRecord();

  void OnInnerQrCodeNotify(const PlatformQrCodeInfo& info) override;
  void OnInnerLoginNotify(const PlatformLoginResult& result) override;
  void OnInnerGetLoginRecordNotify(const PlatformLoginResult& result) override;

  bool initialised() const { return initialised_.load(std::memory_order_acquire); }

 private:
  std::string SeqID();
  void SetSeqID(const std::string& seqID);

  std::mutex mutex_;
  std::string mSeqID;
  std::atomic<bool> initialised_{false};
};

}  // namespace Nimbra::ORSK
