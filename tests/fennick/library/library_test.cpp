#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "fennick/foundation/http/httpmanager.h"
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

}  // namespace
