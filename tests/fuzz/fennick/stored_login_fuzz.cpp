// "parlo_login.txt" as any bytes: read back after a restart (no memory copy), the channel must
// be a known one and channel + uid must give the file's text again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fennick/login/orskloginmanager.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "tests/fuzz/fennick/fuzz_setup.h"

using namespace Nimbra::ORSK;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFennickForFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!ORSKFileUtils::GetInstance()->WriteFile("parlo_login.txt", text)) return 0;
  InnerLoginRet out;
  if (ORSKLoginManager::GetInstance()->GetLoginRet(out)) __builtin_trap();  // nothing in memory
  if (out.channel.length() != 0) {
    const std::string channel = out.channel.str();
    if (channel != "Pyxo" && channel != "Chirrup" && channel != "Steam") __builtin_trap();
    if (channel + out.uid.str() != ORSKFileUtils::GetInstance()->ReadFile("parlo_login.txt")) __builtin_trap();
  }
  return 0;
}
