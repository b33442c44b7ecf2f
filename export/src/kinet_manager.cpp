#include "export/src/kinet_manager.h"

namespace corvane {

namespace {
KinetManager* gManager = nullptr;
}

KinetManager* KinetManager::Instance() { return gManager; }

KinetManager& KinetManager::Create() {
  if (!gManager) gManager = new KinetManager;
  return *gManager;
}

Network* KinetManager::GetNetwork(i32) { return nullptr; }

}  // namespace corvane
