// Login-server answers: the login answer (ConvertLoginRet), the pre-code answer (for a channel
// no channel object serves, so the flow ends at the dispatcher) and the logout answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fennick/login/orskloginmanager.h"
#include "fennick/login/orsknetworkresponse.h"
#include "tests/fuzz/fennick/fuzz_setup.h"

using namespace Nimbra::ORSK;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFennickForFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  InnerLoginRet ret;
  ORSKLoginManager::ConvertLoginRet(ret, 0, body, "fuzz");
  if (ret.retCode != 0 && ret.retCode != 5 && ret.retCode != 20) __builtin_trap();

  auto* params = new InnerLoginParams(InnerMethodParams("fuzz", "Nowhere", "", ""), "");
  ORSKLoginManager::OnPreCodeResp(1, 0, body, params);  // frees params

  InnerBaseRet logout;
  ORSKNetworkUtils::HandleNetworkResponse<ORSKLogoutRet>(0, body, logout, "fuzz");
  if (logout.retCode != 0 && logout.retCode != 5) __builtin_trap();
  return 0;
}
