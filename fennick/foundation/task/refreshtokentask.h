#pragma once
// The periodic token refresh: every 240 s it looks at the stored login result and asks the
// channel for a new token when the server token expires within the channel's threshold.
#include <functional>
#include <string>

#include "common/base/types.h"
#include "fennick/foundation/task/manager/task.h"

namespace Nimbra::ORSK {

// What the task needs of the stored login result.
struct RefreshLoginState {
  i32 retCode = -1;
  std::string channel;
  std::string channelInfo;
  i64 tokenExpire = 0;
};

// The two hooks the login layer binds: read the stored result (false when there is none), and
// ask the channel dispatcher to refresh it. Unbound, reading fails.
struct RefreshTokenHooks {
  std::function<bool(RefreshLoginState&)> getLoginRet;
  std::function<void(const RefreshLoginState&)> refreshToken;
};
void BindRefreshTokenHooks(RefreshTokenHooks hooks);

// Seconds before expiry at which a channel's token is refreshed.
i64 RefreshThreshold(const std::string& channel);

class ORSKRefreshTokenTask : public ORSKTask {
 public:
  void DoTask() override;
  std::string GetName() override { return "refreshTokenTask"; }
  u32 GetPeriod() override { return 240; }
};

}  // namespace Nimbra::ORSK
