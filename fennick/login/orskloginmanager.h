#pragma once
// The login manager: a login from the caller's request through the pre-code, the channel and the
// login server to the result on observer 101; logout, auto-login and the token refresh; and the
// stored login result, in memory and in "parlo_login.txt".
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "fennick/common/orskparams.h"
#include "fennick/foundation/lifecycle/lifecycleable.h"
#include "fennick/login/orskloginret.h"

namespace Nimbra::ORSK {

class ORSKLogoutNotifyObserver {
 public:
  virtual ~ORSKLogoutNotifyObserver() = default;
  virtual void OnLogout(i32 channelNumber) = 0;
};

class ORSKLoginManager : public ORSKLifeCycleAble {
 public:
  static ORSKLoginManager* GetInstance();
  ORSKLoginManager();  // registers observers 108, 109 and 111 and binds the refresh task
  ~ORSKLoginManager() override;

  void OnResume() override {}
  void OnPause() override {}

  // The login flow.
  void Login(const InnerMethodParams& params, const std::string& permissions);
  void GetLoginPreCode(InnerLoginParams& params);
  std::string GetPreCodePostData(const InnerLoginParams& params);
  std::string GetLoginPostData(const InnerLoginPluginRet& ret);
  static void OnPreCodeResp(int reqSeq, int result, std::string& body, void* userData);
  static void OnLoginResp(int reqSeq, int result, std::string& body, void* userData);
  static void PluginLoginObserver(const InnerLoginPluginRet& ret, const char* seqID);
  bool checkLoginNotify(const std::string& seqID);
  static void ConvertLoginRet(InnerLoginRet& ret, int result, const std::string& body, const std::string& seqID);
  void SetNeedLoginObserve(bool need);

  // Logout, auto-login and the refresh.
  void AutoLogin(const InnerMethodParams& params);
  void Logout(InnerMethodParams params, bool channelOnly);
  static void PluginLogoutObserver(const InnerBaseRet& ret, const char* seqID);
  void SendLogoutRequest(const std::string& seqID);
  static void OnLogoutResp(int reqSeq, int result, std::string& body, void* userData);
  void TimerRefreshToken(const std::string& seqID, const std::string& channel);
  static void RefreshTokenObserver(const InnerLoginPluginRet& ret, const char* seqID);

  // The stored login result.
  bool GetLoginRet(InnerLoginRet& out);
  bool SaveLoginRet(const InnerLoginRet& ret);
  void UpdateLoginRet(const std::string& body, InnerLoginRet& ret);
  bool DeleteLoginRet();
  // A login's replacement of the stored result: the memory copy goes at once and the result
  // reads as not stored, while the file keeps the old record until the login's own result is
  // renamed over it (SaveLoginRet), so a process killed during the login still finds it. A
  // login that ends without storing a result removes the record then (EndReplacement), and
  // what is stored afterwards is nothing.
  void ReplaceLoginRetLater(const std::string& seqID);
  // The login seqID ended without a stored result: the record it was to replace is removed.
  // Nothing happens when another login (or none) is replacing the record.
  void EndReplacement(const std::string& seqID);

  // The last login result with retCode 0 or 20.
  InnerLoginRet CurrentLoginRet();
  std::string CurrentLoginSeqID();

 private:
  void LogoutNotifyObservers(i32 channelNumber);
  static void HandlePreCodeAnswer(InnerLoginParams& params, int result, const std::string& body);
  static void HandleLoginAnswer(const InnerLoginPluginRet& plugin, int result, const std::string& body);
  void ApplyRefreshedToken(const InnerLoginPluginRet& ret);
  // Logout's steps; replacingSeqID non-null: the channel-only logout of the login with that
  // seqID, which leaves the stored file to that login's result (ReplaceLoginRetLater).
  void LogoutSession(InnerMethodParams params, bool channelOnly, const std::string* replacingSeqID);
  // Under loginRetMutex: ends a pending replacement, removing the record it kept.
  void EndReplacementLocked();

  InnerLoginRet currentLoginRet;
  bool mNeedLoginObserve = true;
  InnerLoginRet cachedLoginRet;
  bool mReplacing = false;       // a login's result is to replace the stored file
  std::string mReplacingSeqID;  // that login's seqID
  std::mutex loginRetMutex;     // cachedLoginRet, currentLoginRet, mNeedLoginObserve, mReplacing*
  i32 loginState = 0;
  std::string mCurrentLoginSeqID;
  std::mutex seqIDMutex;  // mCurrentLoginSeqID and loginState
  std::string bindText;
  std::list<ORSKLogoutNotifyObserver*> logoutNotifyObservers;
};

// Reads a login answer's members into ret (the keys of the login result); false when text is
// not a JSON object. thirdCode takes "ret".
bool ReadLoginAnswer(const std::string& text, InnerLoginRet& ret);
// The login result as JSON text by the same keys (for the merge of a Bind answer).
std::string LoginRetToJson(const InnerLoginRet& ret);

// The stored file's text split into the channel (the longest known name it starts with) and
// the uid; false when it names no known channel.
bool SplitStoredLogin(const std::string& text, std::string& channel, std::string& uid);

// Tests only: the clock of the expiry test (null: the wall clock).
void SetLoginClockForTesting(i64 (*now)());
i64 LoginNowSeconds();

}  // namespace Nimbra::ORSK

namespace Nimbra::ORSK {
// The extra JSON of a Login with its "password" member replaced by the MD5 hex of its text
// (added when absent); "null" when the text does not parse.
std::string HashPasswordInExtraJson(const std::string& extraJson);
}  // namespace Nimbra::ORSK
