#pragma once
// What the two QR-code channels (Pyxo and Chirrup) commit for their SDKs' reports: the same
// records, observer ids and method ids, with the channel's name, id and token member; and the
// failed channel login of every channel.
#include <string>

#include "common/base/types.h"
#include "fennick/login/orskloginret.h"

namespace Nimbra::ORSK {

struct ChannelIdentity {
  const char* name;
  i32 id;
  const char* tokenMember;  // "ctk" or "ctt"
};

// {"openid": openid, <tokenMember>: token}, compact.
std::string ChannelInfoJson(const ChannelIdentity& channel, const std::string& openid, const std::string& token);

// A QR code to show: observer 110, method 122.
void CommitQrCode(const ChannelIdentity& channel, const PlatformQrCodeInfo& info, const std::string& seqID);
// A login that ended: success to observer 109 (method 112), failure as 9999 to observer 101.
void CommitChannelLogin(const ChannelIdentity& channel, const PlatformLoginResult& result, const std::string& seqID);
// A login record: observer 111 (method 123) under an empty seqID, whatever its result code.
void CommitLoginRecord(const ChannelIdentity& channel, const PlatformLoginResult& result);
// A channel logout: result 0, method 117, observer 108.
void CommitChannelLogout(const std::string& seqID);
// A refused request of a login: 9999, method 112, observer 101.
void CommitChannelLoginRefused(const std::string& seqID);

// A channel login of seqID that ended without reaching the login server (every channel): the
// bound hook first, then ret to observer 101 under seqID.
void CommitChannelLoginFailure(const InnerLoginRet& ret, const std::string& seqID);
// The login manager's hook for such a failure (null: none), so that the stored record the
// login was to replace goes before the caller hears of the failure.
using ChannelLoginFailedHook = void (*)(const std::string& seqID);
void BindChannelLoginFailedHook(ChannelLoginFailedHook hook);

}  // namespace Nimbra::ORSK
