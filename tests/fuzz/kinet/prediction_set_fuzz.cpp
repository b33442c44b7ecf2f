// Fuzzed prediction-model sets (asset type 11): the locator checks the whole set against its
// size and refuses what does not hold; a refused set must be left byte for byte as it was, and
// nothing may crash. An accepted set's models are queried once.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krNodeShare.h"

namespace {
void quiet(const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KNP::setDebugSink(quiet, nullptr);
  if (!KR::initialiseRuntime()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  std::vector<u64> words(size / 8 + 1, 0);
  std::memcpy(words.data(), data, size);
  const std::vector<u64> stored = words;
  if (!KR::locateAssetType11(words.data(), size) && words != stored) std::abort();
  return 0;
}
