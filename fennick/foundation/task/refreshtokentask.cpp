#include "fennick/foundation/task/refreshtokentask.h"

#include <memory>
#include <mutex>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

namespace {
struct HookSlot {
  std::mutex mutex;
  RefreshTokenHooks hooks;
};
HookSlot& Slot() {
  return *ORSKSingleton<HookSlot>::GetInstance();
}
}  // namespace

void BindRefreshTokenHooks(RefreshTokenHooks hooks) {
  std::lock_guard<std::mutex> lock(Slot().mutex);
  Slot().hooks = std::move(hooks);
}

i64 RefreshThreshold(const std::string& channel) {
  if (channel == "Pyxo") return 540;
  if (channel == "Chirrup") return 60;
  return 300;
}

void ORSKRefreshTokenTask::DoTask() {
  RefreshTokenHooks hooks;
  {
    std::lock_guard<std::mutex> lock(Slot().mutex);
    hooks = Slot().hooks;
  }
  RefreshLoginState state;
  if (!hooks.getLoginRet || !hooks.getLoginRet(state)) {
    ORSK_LOGE("fail to getLoginRet");
    return;
  }
  if (state.retCode != 0 || state.channelInfo.empty()) {
    ORSK_LOGE("invalid login ret");
    return;
  }
  const i64 threshold = RefreshThreshold(state.channel);
  if (state.tokenExpire - TaskNowSeconds() > threshold) {
    ORSK_LOGI("No need to refresh");
    return;
  }
  ORSK_LOGI("Start to refresh token");
  if (hooks.refreshToken) hooks.refreshToken(state);
}

}  // namespace Nimbra::ORSK
