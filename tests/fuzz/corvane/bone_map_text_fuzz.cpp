// The bone-map text parser over arbitrary bytes: it never reads past the terminator, and a
// name it stored can be found again.
#include <cstdlib>
#include <string>

#include "character/text_bone_map.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  corvane::TextBoneMap map;
  map.CreateBoneMapFromText(text.c_str());
  const size_t comma = text.find(',');
  if (map.Count() && comma != std::string::npos && text.find('\n') > comma && text.find('\0') > comma) {
    u32 n = 0;
    if (!map.FindNumber(corvane::LibString(text.c_str(), comma, corvane::LibStringAllocator()), n)) std::abort();
  }
  return 0;
}
