/*
 * Starts the runtime, then the live-debug glue, then the manager, whose existence makes a repeat
 * call return before touching any of them.
 */
#include "export/src/kinet_runtime.h"

#include "common/KNPlatform/KNPDebug.h"
#include "export/src/kinet_manager.h"
#include "export/src/live_debug.h"
#include "kinet/krRegistry.h"

namespace corvane {

void InitKinetRuntime() {
  if (KinetManager::Instance()) return;
  if (!KR::initialiseRuntime()) KNP_DEBUG_MSG("the animation runtime could not be initialised");
  StartLiveDebug(BuildLiveDebugSettings());
  KinetManager::Create();
}

}  // namespace corvane
