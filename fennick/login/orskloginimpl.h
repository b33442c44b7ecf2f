#pragma once
// Turns a channel name into a call on the right channel: "Pyxo", "Chirrup" or "Steam", compared
// byte for byte. Other names are ignored without a result.
#include "fennick/common/orskparams.h"

namespace Nimbra::ORSK {

class ORSKLoginIMPL {
 public:
  static ORSKLoginIMPL* GetInstance();

  void LoginChannel(const InnerLoginParams& params);
  void PluginAutoLogin(const InnerLoginParams& params);  // the stored uid in params.uid
  void Logout(const InnerMethodParams& params);
  void RefreshToken(const InnerMethodParams& params);
};

}  // namespace Nimbra::ORSK
