// The fakes' callback threads against a client that advises, requests and shuts down from
// other threads at the same time; run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/loginsdk/controls/fake_sdks.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/thread.h"
#include "tests/platform/loginsdk/pyxo_client.h"

namespace {

using namespace pyxotest;
using namespace PyxoGlimmerLib;

TEST(FakeSdkThreads, PyxoNotifiesWhileTheClientAdvisesAndCalls) {
  loginsdk::PyxoFake fake;
  ASSERT_TRUE(fake.Load(PYXO_LIBRARY_PATH)) << fake.error();
  fake.Reset();
  const int baseline = fake.LiveObjects();
  {
    Client client;
    ASSERT_TRUE(client.Create(PYXO_LIBRARY_PATH));
    ASSERT_TRUE(client.Advise());
    IGlimmerData* params = nullptr;
    client.sdk->CreateData(&params);
    ASSERT_EQ(client.sdk->Initialize(params, 0), S_OK);
    params->Release();
    IGlimmerSDK* sdk = client.sdk;
    std::atomic<int> wrongThread{0};
    // The sink calls the SDK back from the notify thread, as the binding does for its local login.
    client.sink->hook = [sdk, &wrongThread](i32, IGlimmerData*) {
      if (os::CurrentThreadName() != "PyxoNotify") wrongThread.fetch_add(1);
      sdk->GetLocalLoginList(nullptr, nullptr);
    };
    auto data = fake.Data();
    data.Text("body", "x");

    std::atomic<bool> go{false};
    std::thread poster([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) fake.PostNotify(Glimmer_Notify_GetUserInfo, &data);
    });
    std::thread advisor([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        Client second;
        second.sdk = sdk;
        sdk->AddRef();
        if (second.Advise()) second.Unadvise();
        sdk->Logout(nullptr, nullptr);
      }
    });
    go.store(true);
    poster.join();
    advisor.join();
    ASSERT_TRUE(fake.WaitIdle());
    EXPECT_GE(client.sink->Events().size(), 200u);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(fake.SinkCount(), 1);
  }
  EXPECT_EQ(fake.LiveObjects(), baseline);
}

// Shutting the SDK down from another thread waits for a delivery in progress, so a client may
// unload its sink's code once Terminate has returned.
TEST(FakeSdkThreads, PyxoTerminateWaitsForTheRunningDelivery) {
  loginsdk::PyxoFake fake;
  ASSERT_TRUE(fake.Load(PYXO_LIBRARY_PATH)) << fake.error();
  fake.Reset();
  Client client;
  ASSERT_TRUE(client.Create(PYXO_LIBRARY_PATH));
  ASSERT_TRUE(client.Advise());
  std::atomic<int> order{0};
  std::atomic<int> sinkReturned{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  client.sink->hook = [&](i32, IGlimmerData*) {
    entered.store(true);
    while (!release.load()) std::this_thread::yield();
    sinkReturned.store(++order);
  };
  fake.PostNotify(Glimmer_Notify_SDKEvent, nullptr);
  fake.PostNotify(Glimmer_Notify_GetUserInfo, nullptr);  // pending: dropped by Terminate
  while (!entered.load()) std::this_thread::yield();
  std::atomic<int> terminateReturned{0};
  IGlimmerSDK* sdk = client.sdk;
  std::thread terminator([&] {
    sdk->Terminate(0, 0);
    terminateReturned.store(++order);
  });
  // Let the delivery go once Terminate has been called.
  for (;;) {
    const auto calls = fake.Calls();
    if (!calls.empty() && calls.back() == "Terminate 0 0") break;
    std::this_thread::yield();
  }
  release.store(true);
  terminator.join();
  EXPECT_LT(sinkReturned.load(), terminateReturned.load());
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_EQ(client.sink->Events().size(), 1u);
}

using InitFn = int32_t (*)(void* const*, const char*);
using VoidFn = int32_t (*)();

std::atomic<int> gCallbacks{0};
std::atomic<bool> gClosed{false};
std::atomic<int> gLate{0};

void Kickout(i32) {
  if (gClosed.load()) gLate.fetch_add(1);
  gCallbacks.fetch_add(1);
}

TEST(FakeSdkThreads, ChirrupCallsNothingOnceUninitHasReturned) {
  loginsdk::ChirrupFake fake;
  ASSERT_TRUE(fake.Load(CHIRRUP_LIBRARY_PATH)) << fake.error();
  fake.Reset();
  os::DynamicLibrary lib;
  ASSERT_TRUE(lib.Open(CHIRRUP_LIBRARY_PATH));
  auto init = lib.Function<InitFn>("quiblogin_init");
  auto uninit = lib.Function<VoidFn>("quiblogin_uninit");
  auto reqLogout = lib.Function<VoidFn>("quiblogin_req_logout");
  ASSERT_TRUE(init && uninit && reqLogout);
  auto* table = new void*[10]();
  table[7] = reinterpret_cast<void*>(&Kickout);
  ASSERT_EQ(init(table, "/tmp"), 0);

  std::atomic<bool> done{false};
  std::thread requester([&] {
    for (int i = 1; i <= 3000; ++i) {
      fake.QueueKickout(FakeChirrup_Now, 0, i);
      if (i % 10 == 0) {
        fake.QueueKickout(FakeChirrup_ReqLogout, i / 10, -i);
        reqLogout();
      }
    }
    done.store(true);
  });
  while (gCallbacks.load() < 100 && !done.load()) std::this_thread::yield();
  uninit();
  gClosed.store(true);
  delete[] table;  // the client frees its table once uninit has returned
  const int atClose = gCallbacks.load();
  requester.join();
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_EQ(gLate.load(), 0);
  EXPECT_EQ(gCallbacks.load(), atClose);
}

}  // namespace
