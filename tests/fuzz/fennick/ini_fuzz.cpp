// INI text: splitting, line parsing, first-wins insertion and the conversions of every value.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fennick/foundation/ini/iniparser.h"
#include "fennick/foundation/tools/stringutils.h"
#include "tests/fuzz/fennick/fuzz_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFennickForFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Nimbra::ORSK;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> cache;
  INIParser parser;
  parser.ParseINI(text, cache);
  for (const auto& [key, value] : cache) {
    // Every stored pair is one ParseLine would give back.
    if (key.empty() || key != Trim(key) || value != Trim(value)) __builtin_trap();
    StringToBool(value, true);
    StringToInt(value, 15);
    StringToWord(value);
  }
  std::vector<std::string> pieces;
  Split(text, size ? text.substr(0, 1) : std::string(), pieces);
  for (const std::string& piece : pieces) {
    if (piece.empty()) __builtin_trap();
  }
  return 0;
}
