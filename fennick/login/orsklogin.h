#pragma once
// The login library's public interface for a native game module: the static members of
// ORSKLogin, the observer the caller implements and the records it receives. Every call is
// asynchronous; results reach the observer on the thread that produced them.
#include <cstdint>
#include <string>

#if __has_include("orskstring.h")
#include "orskstring.h"
#else
#include "fennick/common/orskstring.h"
#endif

namespace Nimbra::ORSK {

struct ORSKBaseRet {
  std::int32_t methodNameID = 0;
  std::int32_t retCode = -1;
  std::string retMsg;
  std::int32_t thirdCode = -1;
  std::string thirdMsg;
  std::string extraJson;
};

struct ORSKLoginRet : ORSKBaseRet {
  std::string openid;
  std::string token;
  std::int64_t tokenExpire = 0;
  std::int32_t first = 0;
  std::string regChannelDis;
  std::string userName;
  std::int32_t gender = 0;
  std::string birthdate;
  std::string pictureUrl;
  std::string pf;
  std::string pfKey;
  bool needNameAuth = false;
  std::int32_t channelNumber = 0;
  std::string channel;
  std::string channelInfo;
  std::string channelText1;
  std::int64_t channelTime = 0;
  std::string channelText2;
};

struct ORSKQrCodeRet : ORSKBaseRet {
  std::int32_t qrNumber = 0;
  std::string qrText;
  std::string qrExtraText;
};

// Implemented by the caller; the library never owns or frees it.
class ORSKLoginObserver {
 public:
  virtual ~ORSKLoginObserver() {}
  virtual void OnLoginNotify(const ORSKLoginRet& ret) = 0;
  virtual void OnBaseNotify(const ORSKBaseRet& ret) = 0;
  virtual void OnQrCodeNotify(const ORSKQrCodeRet& ret) = 0;
};

struct InnerLoginRet;
struct InnerBaseRet;
struct InnerQrCodeRet;

class ORSK_API ORSKLogin {
 public:
  static void AutoLogin();
  static void Login(const String& channel, const String& permissions, const String& subChannel,
                    const String& extraJson);
  static void Logout(const String& channel, const String& extraJson, bool channelOnly);
  static bool GetLoginRet(ORSKLoginRet& out);
  static void SetLoginObserver(ORSKLoginObserver* observer);
  static bool SwitchUser(bool flag);
  static void UnInstall();
  static void Bind(const String& channel, const String& permissions, const String& subChannel,
                   const String& extraJson);
  static void LoginWithConfirmCode(int type, const String& code, const String& extraJson);
  static void QueryUserInfo();
  static void ResetGuest();

  // Inner results to the caller's observer.
  static void LoginRetObserver(const InnerLoginRet& ret, const char* seqID);
  static void BaseRetObserver(const InnerBaseRet& ret, const char* seqID);
  static void QrCodeRetObserver(const InnerQrCodeRet& ret, const char* seqID);
};

}  // namespace Nimbra::ORSK
