#include "export/src/kinet_runtime.h"

#include "export/src/kinet_manager.h"

namespace corvane {

void InitKinetRuntime() { KinetManager::Create(); }

}  // namespace corvane
