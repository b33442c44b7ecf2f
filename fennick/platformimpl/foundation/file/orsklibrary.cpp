#include "fennick/platformimpl/foundation/file/orsklibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "fennick/common/orsksingleton.h"
#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/http/httpmanager.h"
#include "fennick/foundation/task/librarythreads.h"
#include "fennick/foundation/task/manager/taskmanager.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "platform/os/thread.h"

namespace Nimbra::ORSK {

namespace {

std::atomic<u32> gSelfUnloads{0};
std::atomic<bool> gFailSelfUnloadThread{false};

struct ModuleRecord {
  std::mutex mutex;
  std::string path;
};
ModuleRecord& Module() {
  return *ORSKSingleton<ModuleRecord>::GetInstance();
}

// The library's entry on load and its clean-up on unload. The objects the drain touches are
// made on first use and freed only by the clean-up, whatever order other statics die in.
struct LibraryEntry {
  LibraryEntry() {
    SetThreadsJoinedByUnload();
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ModulePath), &info) && info.dli_fname) {
      std::lock_guard<std::mutex> lock(Module().mutex);
      Module().path = info.dli_fname;
    }
  }
  ~LibraryEntry() { UnloadLibrary(); }
};
LibraryEntry gEntry;

}  // namespace

std::string ModulePath() {
  std::lock_guard<std::mutex> lock(Module().mutex);
  return Module().path;
}

bool DrainLibraryThreads() {
  if (ORSKTaskManager* tasks = ORSKSingleton<ORSKTaskManager>::Existing()) tasks->StopTimer();
  ORSKThreadTimer::WaitForAllThreads();
  if (ORSKHTTPManager* http = ORSKSingleton<ORSKHTTPManager>::Existing()) {
    ORSKConfigManager* config = ORSKSingleton<ORSKConfigManager>::Existing();
    const int seconds = config ? config->Get<int>("ORSK_HTTP_TIMEOUT", 15) : 15;
    if (!http->WaitForTransfers(static_cast<u64>(seconds > 0 ? seconds : 0) * 1000u)) return false;
  }
  // Every thread has reported its work done; each join waits for its last instructions only.
  JoinLibraryThreads();
  return true;
}

void UnloadLibrary() {
  if (!DrainLibraryThreads()) return;
  ShutdownTaskManager();
  RunUnloadCleanups();
}

void SetFailSelfUnloadThreadForTesting(bool fail) { gFailSelfUnloadThread.store(fail); }

void StartSelfUnload() {
  const auto unload = [] {
    DrainLibraryThreads();
    gSelfUnloads.fetch_add(1, std::memory_order_release);
  };
  const int rc = gFailSelfUnloadThread.load() ? EAGAIN : os::StartDetachedThread(unload);
  // Without a thread of its own the drain runs here; it waits for every library thread but this
  // one (a timer or request thread may be the caller).
  if (rc != 0) unload();
}

u32 SelfUnloadRequestCount() { return gSelfUnloads.load(std::memory_order_acquire); }

}  // namespace Nimbra::ORSK
