#include <gtest/gtest.h>

#include <dlfcn.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fennick/foundation/http/httpmanager.h"
#include "fennick/foundation/task/librarythreads.h"
#include "fennick/foundation/task/manager/task.h"
#include "fennick/foundation/task/manager/taskmanager.h"
#include "fennick/platformimpl/foundation/file/orsklibrary.h"
#include "tests/fennick/fennick_fixture.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

TEST(FennickLibrary, LoadsAndUnloadsCleanlyAndExportsNothingOfOurs) {
  for (int round = 0; round < 2; ++round) {
    void* handle = dlopen(FENNICK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const char* internal[] = {"_ZN6Nimbra4ORSK10ORSKLogger11GetInstanceEv", "_ZN6Nimbra4ORSK13ORSKFileUtils11GetInstanceEv",
                              "_ZN6Nimbra4ORSK23SetModuleDirForTestingERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                              "curl_easy_init"};
    for (const char* name : internal) {
      void* symbol = dlsym(handle, name);
      if (symbol) {
        Dl_info info{};
        ASSERT_TRUE(dladdr(symbol, &info));
        EXPECT_EQ(std::string(info.dli_fname).find("libFennick"), std::string::npos) << name;
      }
    }
    EXPECT_EQ(dlclose(handle), 0);
  }
}

class FennickUnload : public FennickTest {};

void Ignore(int, int, std::string&, void*) {}

TEST_F(FennickUnload, SelfUnloadDrainsTimerAndTransfersFirst) {
  loginserver::LoginServer server;
  ASSERT_TRUE(server.Start());
  loginserver::Route slow;
  slow.delayMs = 300;
  server.SetRoute("/slow", slow);
  WriteConfig({{"ORSK_URL", server.BaseUrl()}});
  EXPECT_FALSE(ModulePath().empty());
  ORSKTaskManager* tasks = ORSKTaskManager::GetInstance();
  tasks->SetTimerPeriodForTesting(0.002);
  tasks->StartTimer();
  for (int i = 0; i < 3; ++i) {
    ORSKHTTPParams p(HTTP_OPT_GET, server.BaseUrl() + "/slow", &Ignore, "", nullptr);
    ASSERT_TRUE(GetHTTPManager()->Request(&p));
  }
  StartSelfUnload();
  for (int i = 0; i < 20000 && SelfUnloadRequestCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(SelfUnloadRequestCount(), 1u);
  // Recorded only after the drain: no timer thread, every transfer answered.
  EXPECT_EQ(ORSKThreadTimer::LiveThreadsForTesting(), 0);
  EXPECT_FALSE(tasks->HasTimer());
  EXPECT_EQ(GetHTTPManager()->IdleClientCount(), 4u);
  EXPECT_EQ(server.RequestCount(), 3u);
  server.Stop();
  UnloadLibrary();
  UnloadLibrary();  // runs again at exit; a second run is harmless
}


// Threads of this process, as the OS lists them.
int ProcessThreads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

void LingerAfterTheReport() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// A request thread still runs the library's code after it reported its transfer done; the drain
// must not return (and let the library be freed or unmapped) before that thread has ended.
TEST_F(FennickUnload, TheDrainReturnsOnlyOnceEveryLibraryThreadHasEnded) {
  loginserver::LoginServer server;
  ASSERT_TRUE(server.Start());
  loginserver::Route slow;
  slow.delayMs = 50;
  server.SetRoute("/slow", slow);
  WriteConfig({{"ORSK_URL", server.BaseUrl()}});
  GetHTTPManager();
  ORSKTaskManager* tasks = ORSKTaskManager::GetInstance();
  tasks->SetTimerPeriodForTesting(0.002);
  const int before = ProcessThreads();
  GetHttpTestHooks().afterTransferEnded = &LingerAfterTheReport;
  tasks->StartTimer();
  for (int i = 0; i < 3; ++i) {
    ORSKHTTPParams p(HTTP_OPT_GET, server.BaseUrl() + "/slow", &Ignore, "", nullptr);
    ASSERT_TRUE(GetHTTPManager()->Request(&p));
  }
  ASSERT_TRUE(DrainLibraryThreads());
  EXPECT_EQ(ProcessThreads(), before);
  EXPECT_EQ(LibraryThreadCountForTesting(), 0);
  GetHttpTestHooks().afterTransferEnded = nullptr;
  // Threads that end while the library runs are joined as new ones start: they do not pile up.
  // (A thread that reported its transfer done may still be on its way out when the next starts,
  // so the one before the last can still be listed.)
  for (int i = 0; i < 20; ++i) {
    ORSKHTTPParams p(HTTP_OPT_GET, server.BaseUrl() + "/fast", &Ignore, "", nullptr);
    ASSERT_TRUE(GetHTTPManager()->Request(&p));
    ASSERT_TRUE(GetHTTPManager()->WaitForTransfers(10000));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ORSKHTTPParams last(HTTP_OPT_GET, server.BaseUrl() + "/fast", &Ignore, "", nullptr);
  ASSERT_TRUE(GetHTTPManager()->Request(&last));
  ASSERT_TRUE(GetHTTPManager()->WaitForTransfers(10000));
  EXPECT_LE(LibraryThreadCountForTesting(), 2);
  server.Stop();
  UnloadLibrary();
}

// A task on the timer thread uninstalls the library while no new thread can start: the drain
// runs on the timer thread itself and must not wait for that thread.
class UnloadingTask : public ORSKTask {
 public:
  void DoTask() override {
    if (!started_.exchange(true)) StartSelfUnload();
  }
  std::string GetName() override { return "unload"; }
  u32 GetPeriod() override { return 0; }

 private:
  std::atomic<bool> started_{false};
};

TEST_F(FennickUnload, ASelfUnloadFromTheTimerThreadWithoutAThreadOfItsOwnDoesNotWaitForItself) {
  SetFailSelfUnloadThreadForTesting(true);
  ORSKTaskManager* tasks = ORSKTaskManager::GetInstance();
  tasks->SetTimerPeriodForTesting(0.002);
  tasks->AddTask(new UnloadingTask());
  tasks->StartTimer();
  for (int i = 0; i < 5000 && SelfUnloadRequestCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(SelfUnloadRequestCount(), 1u) << "the drain on the timer thread waits for itself";
  for (int i = 0; i < 5000 && ORSKThreadTimer::LiveThreadsForTesting() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ORSKThreadTimer::LiveThreadsForTesting(), 0);
  EXPECT_FALSE(tasks->HasTimer());
  SetFailSelfUnloadThreadForTesting(false);
  UnloadLibrary();
}

}  // namespace
