#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/file.h"
#include "platform/os/guid.h"
#include "platform/os/semaphore.h"
#include "platform/os/socket.h"
#include "platform/os/thread.h"

namespace {

TEST(OsThread, RunsEntryWithNameAndResult) {
  os::Thread t;
  std::string seenName;
  u32 seenId = 0;
  ASSERT_TRUE(t.Start(
      [&] {
        seenName = os::CurrentThreadName();
        seenId = os::CurrentThreadId();
        return 42u;
      },
      "KzAnimation", 256 * 1024, 2));
  EXPECT_EQ(t.Join(), 42u);
  EXPECT_EQ(seenName, "KzAnimation");
  EXPECT_NE(seenId, os::CurrentThreadId());
  EXPECT_EQ(seenId, t.Id());
}

TEST(OsThread, StartingARunningThreadIsRefused) {
  os::Semaphore release;
  os::Thread t;
  ASSERT_TRUE(t.Start([&] { release.Wait(); return 0u; }, nullptr, 0, 2));
  EXPECT_FALSE(t.Start([] { return 1u; }, nullptr, 0, 2));
  release.Signal();
  t.Join();
}

TEST(OsThread, PriorityLevelsMapToTheTable) {
  struct Row { i32 level; bool apply; i32 relative; };
  const Row rows[] = {{0, true, -2}, {1, true, -1}, {2, false, 0}, {3, true, 0}, {4, true, 2}, {5, true, 0}, {-1, true, 0}};
  for (const Row& r : rows) {
    os::PriorityMapping m = os::MapPriority(r.level);
    EXPECT_EQ(m.apply, r.apply) << r.level;
    if (m.apply) {
      EXPECT_EQ(m.relative, r.relative) << r.level;
    }
  }
}

TEST(OsThread, InheritKeepsCreatorPriorityAndLowestLowers) {
  i32 inherited = 99, lowered = 99;
  i32 mine = os::CurrentThreadRelativePriority();
  os::Thread a, b;
  a.Start([&] { inherited = os::CurrentThreadRelativePriority(); return 0u; }, "inherit", 0, 2);
  b.Start([&] { lowered = os::CurrentThreadRelativePriority(); return 0u; }, "lowest", 0, 0);
  a.Join();
  b.Join();
  EXPECT_EQ(inherited, mine);
  EXPECT_EQ(lowered, -2);  // lowering never needs privileges
}

TEST(OsSemaphore, CountsSignalsAcrossThreads) {
  os::Semaphore sem;
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { sem.Wait(); woke.fetch_add(1); });
  sem.Signal(4);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woke.load(), 4);
  EXPECT_FALSE(sem.TryWait());
  EXPECT_FALSE(sem.WaitFor(1));
  sem.Signal();
  EXPECT_EQ(sem.Count(), 1u);
  EXPECT_TRUE(sem.WaitFor(1));
}

TEST(OsClock, CounterIsMonotonicAndSleepAdvancesIt) {
  u64 a = os::ReadCounter();
  os::SleepMilliseconds(5);
  u64 b = os::ReadCounter();
  EXPECT_GE(b - a, os::CounterFrequency() * 4 / 1000);
}

TEST(OsDynamicLibrary, MissingLibraryReportsAnError) {
  os::DynamicLibrary lib;
  EXPECT_FALSE(lib.Open("/nonexistent/libNothing.so"));
  EXPECT_FALSE(lib.Error().empty());
  EXPECT_EQ(lib.Symbol("x"), nullptr);
  EXPECT_EQ(os::SharedLibraryFileName("Corvane"), "libCorvane.so");
}

TEST(OsClock, LocalTimeFieldsAreInRangeAndTicksNeverGoBack) {
  os::LocalTime t = os::LocalTimeNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 60 && t.millisecond >= 0 && t.millisecond <= 999);
  u64 a = os::TickMilliseconds();
  u64 b = os::TickMilliseconds();
  EXPECT_LE(a, b);
}

TEST(OsFile, SizeAppendAndRemove) {
  char tmpl[] = "/tmp/os-file-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/f";
  EXPECT_EQ(os::FileSize(path), -1);
  EXPECT_EQ(os::FileSize(tmpl), -1);  // a directory has no file size
  ASSERT_TRUE(os::AppendToFile(path, "abc", 3));
  ASSERT_TRUE(os::AppendToFile(path, "de", 2));
  EXPECT_EQ(os::FileSize(path), 5);
  EXPECT_TRUE(os::RemoveFile(path));
  EXPECT_FALSE(os::RemoveFile(path));
  EXPECT_FALSE(os::AppendToFile(std::string(tmpl) + "/no/dir", "x", 1));
  rmdir(tmpl);
}

TEST(OsGuid, VersionFourLayout) {
  os::Guid a, b;
  ASSERT_TRUE(os::NewGuid(a));
  ASSERT_TRUE(os::NewGuid(b));
  EXPECT_EQ(a.data3 & 0xF000, 0x4000);
  EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
  EXPECT_FALSE(a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3);
}

TEST(OsThread, DetachedThreadRunsItsEntry) {
  // Shared with the thread: it may still be inside Signal when the wait returns.
  auto done = std::make_shared<os::Semaphore>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  ASSERT_EQ(os::StartDetachedThread([done, ran] {
              ran->store(1);
              done->Signal();
            }),
            0);
  done->Wait();
  EXPECT_EQ(ran->load(), 1);
}

TEST(OsSocket, LoopbackListenAcceptAndExchange) {
  u16 port = 0;
  int listener = os::ListenLoopback(0, 4, &port);
  ASSERT_GE(listener, 0);
  EXPECT_NE(port, 0);
  EXPECT_EQ(os::AcceptConnection(listener, 0), -1);  // nobody connecting yet
  int client = -1;
  std::thread connector([&] {
    // The layer offers only the server side; the client connects with the plain calls.
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  });
  connector.join();
  int server = os::AcceptConnection(listener, 5000);
  ASSERT_GE(server, 0);
  os::SetNoDelay(server);
  EXPECT_EQ(os::SendBytes(client, "ping", 4), 4);
  ASSERT_EQ(os::WaitReadable(server, 5000), 1);
  char buffer[8] = {};
  EXPECT_EQ(os::ReceiveBytes(server, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "ping");
  os::CloseSocket(client);
  ASSERT_EQ(os::WaitReadable(server, 5000), 1);
  EXPECT_EQ(os::ReceiveBytes(server, buffer, sizeof buffer), 0);  // the peer closed
  os::BlockBrokenPipeSignalOnThisThread();
  os::CloseSocket(server);
  os::CloseSocket(listener);
}

}  // namespace

TEST(OsSocket, NonBlockingServerSideAndLoopbackConnect) {
  u16 port = 0;
  const int listener = os::ListenNonBlocking("127.0.0.1", 0, 4, &port);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(os::AcceptNonBlocking(listener), -1);  // nobody waiting: no block
  EXPECT_EQ(os::ListenNonBlocking("127.0.0.1", port, 4, nullptr), -1);  // taken
  EXPECT_EQ(os::ListenNonBlocking("not an address", 0, 4, nullptr), -1);
  const int client = os::ConnectLoopback(port, 2000);
  ASSERT_GE(client, 0);
  int server = -1;
  for (int i = 0; i < 2000 && server < 0; ++i) {
    server = os::AcceptNonBlocking(listener);
    if (server < 0) os::SleepMilliseconds(1);
  }
  ASSERT_GE(server, 0);
  char buffer[8] = {};
  EXPECT_EQ(os::ReceiveNonBlocking(server, buffer, sizeof buffer), os::kWouldBlock);
  EXPECT_EQ(os::SendBytes(client, "pong", 4), 4);
  ASSERT_EQ(os::WaitReadable(server, 5000), 1);
  EXPECT_EQ(os::ReceiveNonBlocking(server, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "pong");
  EXPECT_EQ(os::SendNonBlocking(server, "ok", 2), 2);
  ASSERT_EQ(os::WaitReadable(client, 5000), 1);
  EXPECT_EQ(os::ReceiveBytes(client, buffer, sizeof buffer), 2);
  os::CloseSocket(client);
  ASSERT_EQ(os::WaitReadable(server, 5000), 1);
  EXPECT_EQ(os::ReceiveNonBlocking(server, buffer, sizeof buffer), 0);  // the peer closed
  os::CloseSocket(server);
  os::CloseSocket(listener);
  // Nobody listens on the port any more.
  EXPECT_EQ(os::ConnectLoopback(port, 500), -1);
}
