#pragma once
// The records in which login results travel inside the library, the records the channels'
// SDK bindings hand to the channels, and the method and channel numbers they carry.
#include <string>

#include "common/base/types.h"
#include "fennick/common/orskstring.h"

namespace Nimbra::ORSK {

// Method ids carried in methodNameID.
inline constexpr i32 kMethodAutoLogin = 111;
inline constexpr i32 kMethodLogin = 112;
inline constexpr i32 kMethodBind = 113;
inline constexpr i32 kMethodGetLoginRet = 114;
inline constexpr i32 kMethodLogout = 117;
inline constexpr i32 kMethodQrCode = 122;
inline constexpr i32 kMethodLoginRecord = 123;

// Channel names and the ids that go into request URLs.
inline constexpr const char kChannelChirrup[] = "Chirrup";
inline constexpr const char kChannelPyxo[] = "Pyxo";
inline constexpr const char kChannelSteam[] = "Steam";
inline constexpr const char kChannelGuest[] = "Guest";
inline constexpr i32 kChannelIdChirrup = 1;
inline constexpr i32 kChannelIdPyxo = 2;
inline constexpr i32 kChannelIdSteam = 21;

// Result codes of the login layer.
inline constexpr i32 kRetSuccess = 0;
inline constexpr i32 kRetNetwork = 4;
inline constexpr i32 kRetServer = 5;
inline constexpr i32 kRetAutoLoginRefused = 7;
inline constexpr i32 kRetSteamInit = 17;
inline constexpr i32 kRetNeedNameAuth = 20;
inline constexpr i32 kRetLogoutNetwork = 24;
inline constexpr i32 kRetEmptyStore = 1001;
inline constexpr i32 kRetTokenExpire = 1002;
inline constexpr i32 kRetChannelFailed = 9999;

// Inner observer ids.
inline constexpr i32 kObserverLoginRet = 101;
inline constexpr i32 kObserverBaseRet = 102;
inline constexpr i32 kObserverPluginLogout = 108;
inline constexpr i32 kObserverPluginLogin = 109;
inline constexpr i32 kObserverQrCode = 110;
inline constexpr i32 kObserverRefreshToken = 111;

struct InnerBaseRet {
  i32 methodNameID = 0;
  i32 retCode = -1;
  String retMsg;
  i32 thirdCode = -1;
  String thirdMsg;
  String extraJson;

  InnerBaseRet();  // retMsg: the message of -1
  explicit InnerBaseRet(i32 code);
  InnerBaseRet(const InnerBaseRet&) = default;
  InnerBaseRet& operator=(const InnerBaseRet&) = default;
  virtual ~InnerBaseRet() = default;
};

struct InnerLoginRet : InnerBaseRet {
  String openid;
  String token;
  i64 tokenExpire = 0;
  i32 first = 0;
  String regChannelDis;
  String userName;
  i32 gender = 0;
  String birthdate;
  String pictureUrl;
  String pf;
  String pfKey;
  bool needNameAuth = false;
  i32 channelNumber = 0;
  String channel;
  String channelInfo;
  String channelText1;
  i64 channelTime = 0;
  String channelText2;
  String uid;
  String channelText3;
  String seq;

  InnerLoginRet() = default;
  explicit InnerLoginRet(i32 code) : InnerBaseRet(code) {}
  // Empty texts, tokenExpire -1, first -1, the other numbers 0.
  void resetLoginRet();
};

struct InnerQrCodeRet : InnerBaseRet {
  i32 qrNumber = 0;
  String qrText;
  String qrExtraText;

  InnerQrCodeRet() = default;
  explicit InnerQrCodeRet(i32 code) : InnerBaseRet(code) {}
};

struct InnerLoginPluginRet {
  i32 methodNameID = 0;
  i32 channelID = 0;
  std::string channel;
  std::string channelInfo;
  std::string pluginText;
  std::string seqID;
  std::string extraJson;
};

// What the SDK bindings report to the channels.
struct PlatformQrCodeInfo {
  std::string channel;
  std::string qrCodeUrl;
};

struct PlatformLoginResult {
  i32 retCode = 0;
  std::string retMsg;
  std::string channel;
  std::string openid;
  std::string token;
};

// The channels' side of their SDK bindings.
class ORSKInnerObserver {
 public:
  virtual ~ORSKInnerObserver() = default;
  virtual void OnInnerQrCodeNotify(const PlatformQrCodeInfo& info) = 0;
  virtual void OnInnerLoginNotify(const PlatformLoginResult& result) = 0;
  virtual void OnInnerGetLoginRecordNotify(const PlatformLoginResult& result) = 0;
};

// The plugin result as JSON text for the log: no channel tokens.
std::string PluginRetLogText(const InnerLoginPluginRet& ret);

}  // namespace Nimbra::ORSK
