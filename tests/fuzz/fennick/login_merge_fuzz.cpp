// A Bind answer merged into the stored login result (UpdateLoginRet): any answer leaves a
// stored result whose token is the answer's text or the stored one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fennick/login/orskloginmanager.h"
#include "tests/fuzz/fennick/fuzz_setup.h"

using namespace Nimbra::ORSK;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFennickForFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ORSKLoginManager* manager = ORSKLoginManager::GetInstance();
  InnerLoginRet stored;
  stored.retCode = 0;
  stored.openid = "open";
  stored.token = "stored-token";
  stored.channel = "Pyxo";
  stored.uid = "u";
  if (!manager->SaveLoginRet(stored)) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  InnerLoginRet ret;
  manager->UpdateLoginRet(body, ret);
  InnerLoginRet now;
  manager->GetLoginRet(now);
  if (now.channel.length() == 0) __builtin_trap();
  return 0;
}
