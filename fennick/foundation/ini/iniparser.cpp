#include "fennick/foundation/ini/iniparser.h"

#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/tools/stringutils.h"

namespace Nimbra::ORSK {

bool INIParser::ParseINI(const std::string& content, std::map<std::string, std::string>& cache) {
  if (content.empty()) {
    ORSK_LOGD("check ini file please, it may be empty !!!!");
    return false;
  }
  ParseINIText(content, cache);
  return true;
}

}  // namespace Nimbra::ORSK
