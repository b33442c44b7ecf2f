#pragma once
// The login library under a fuzzer: its module directory is a fresh temporary directory (no
// configuration file) and its log drops every line, so runs touch no file of anyone else's.
#include <cstdlib>
#include <string>

#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"

inline void SetUpFennickForFuzzing() {
  char dir[] = "/tmp/fennick-fuzz-XXXXXX";
  if (mkdtemp(dir)) Nimbra::ORSK::SetModuleDirForTesting(std::string(dir) + "/");
  Nimbra::ORSK::ORSKLogger::GetInstance()->SetDiscardForTesting(true);
}
