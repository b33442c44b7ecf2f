#pragma once
// The Chirrup login library (quiblogin beside the login library): five C functions found by name
// at each call, and a table of ten callback slots through which it reports on its own threads.
#include <atomic>
#include <mutex>
#include <string>

#include "common/base/types.h"
#include "platform/os/dynamic_library.h"

namespace Nimbra::ORSK {

class ORSKLoginChirrup;

class ORSKQuibWrapper {
 public:
  static ORSKQuibWrapper* GetInstance();

  static constexpr int kCallbackSlots = 10;

  bool InitGlimmer();
  bool UnInitGlimmer();
  void Login(const std::string& appId, const std::string& preCode, const std::string& scope);
  void GetLoginRecord();
  void Logout();

  void SetListener(ORSKLoginChirrup* listener) { listener_.store(listener, std::memory_order_release); }
  ORSKLoginChirrup* listener() const { return listener_.load(std::memory_order_acquire); }

 private:
  // The module's function of that name, or null (logs nothing).
  void* Function(const char* name);

  std::mutex mutex_;
  bool initialised_ = false;
  std::atomic<ORSKLoginChirrup*> listener_{nullptr};
  os::DynamicLibrary library_;
  void** table_ = nullptr;
};

// The callbacks of the table (slots 1, 2, 4, 7 and 9).
void qrcode_resp(i32 errType, i32 errCode, const char* url, i64 urlLength, i64 timeout, i64 expireTick);
void login_resp(i32 errType, i32 errCode, const char* ctt, i64 cttLength, const char* openid, i64 openidLength,
                const char* sessionKey, i64 sessionKeyLength, u32 cttTimeout, i64 expireTick);
void client_tmp_token_resp(i32 errType, i32 errCode, const char* ctt, i64 cttLength, const char* openid,
                           i64 openidLength, const char* sessionKey, i64 sessionKeyLength, u32 cttTimeout,
                           i64 expireTick);
void on_kickout(i32 errCode);
void on_user_state_exception();

}  // namespace Nimbra::ORSK
