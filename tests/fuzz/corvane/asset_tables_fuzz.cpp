// Feeds arbitrary bytes to the manager's word-buffer readers: the first byte chooses the
// animation-set reader (every entry must lie inside the set), the configuration table, the
// package dependency table or the package table; the rest is the buffer, in a heap block of
// exactly its size so that a read past it is seen.
//
// Its seed corpus comes from asset_tables_seeds.cpp.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/KNPlatform/KNPDebug.h"
#include "export/src/asset_tables.h"
#include "export/src/kinet_manager.h"
#include "kinet/krRegistry.h"

namespace {

void quiet(const char*, void*) {}

bool Start() {
  KNP::setDebugSink(quiet, nullptr);
  return KR::initialiseRuntime() && corvane::KinetManager::Create();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const bool started = Start();
  if (!started) std::abort();
  if (size == 0) return 0;
  const u32 bytes = static_cast<u32>(size - 1);
  std::unique_ptr<u8[]> copy(new u8[bytes ? bytes : 1]);
  if (bytes) std::memcpy(copy.get(), data + 1, bytes);
  const u32* words = reinterpret_cast<const u32*>(copy.get());
  corvane::KinetManager* m = corvane::KinetManager::Instance();
  switch (data[0] % 4) {
    case 0: {
      corvane::PasInfo info;
      corvane::ParsePas(copy.get(), bytes, info);
      for (const corvane::PasAnimEntry& e : info.entries)
        if (e.words < copy.get() || e.words + e.byteCount > copy.get() + bytes) std::abort();
      break;
    }
    case 1: m->ReloadConfig(words, bytes); break;
    case 2: m->ReloadPapDepends(words, bytes); break;
    default: m->ReloadPapTable(words, bytes); break;
  }
  return 0;
}
