// Feeds arbitrary bytes to the manager as a network bundle. A bundle it refuses must leave the
// runtime's registry holding the objects it held; an accepted one is dropped again by a reset,
// which must do the same. (The byte total is not compared: the registry's object map grows as
// ids come and go, so its own storage changes the total; copies that were not given back show up
// as leaks at exit.)
//
// Its seed corpus comes from knb_bundle_seeds.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/KNPlatform/KNPDebug.h"
#include "export/src/kinet_manager.h"
#include "kinet/krRegistry.h"

namespace {

void quiet(const char*, void*) {}

bool Start() {
  KNP::setDebugSink(quiet, nullptr);
  if (!KR::initialiseRuntime()) return false;
  // Two resets, so that the manager's own blocks keep their size from here on.
  for (int i = 0; i < 2; ++i) {
    corvane::KinetManager::Destroy();
    if (!corvane::KinetManager::Create()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const bool started = Start();
  if (!started) std::abort();
  const u32 objects = KR::Manager::getInstance().getNumRegisteredObjects();
  // A copy at an address of the input's choosing modulo 16, as the padding depends on it.
  const size_t base = size ? data[0] % 16 : 0;
  std::unique_ptr<u8[]> storage(new u8[size + 32]);
  u8* aligned = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15)) + base;
  if (size > 1) std::memcpy(aligned, data + 1, size - 1);
  const u32 bytes = size > 1 ? static_cast<u32>(size - 1) : 0;
  corvane::KinetManager* m = corvane::KinetManager::Instance();
  const u32 id = m->CreateNetworkDefFromKNB("Fuzz", aligned, bytes);
  if (id != 0) {
    corvane::KinetManager::Destroy();
    corvane::KinetManager::Create();
  }
  if (KR::Manager::getInstance().getNumRegisteredObjects() != objects) {
    std::fprintf(stderr, "bundle %s left %u registered objects of %u before\n", id ? "reset" : "refused",
                 KR::Manager::getInstance().getNumRegisteredObjects(), objects);
    std::abort();
  }
  return 0;
}
