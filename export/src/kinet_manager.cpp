#include "export/src/kinet_manager.h"

#include "common/base/teardown.h"

namespace corvane {

namespace {
KinetManager* gManager = nullptr;

void DestroyManager() {
  delete gManager;
  gManager = nullptr;
}
}  // namespace

KinetManager* KinetManager::Instance() { return gManager; }

KinetManager& KinetManager::Create() {
  if (!gManager) {
    gManager = new KinetManager;
    base::AtTeardown(&DestroyManager);
  }
  return *gManager;
}

Network* KinetManager::GetNetwork(i32) { return nullptr; }

}  // namespace corvane
