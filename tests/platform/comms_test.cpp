// The live-debug kit: sessions on hand-made frames (answers, split and joined delivery, hostile
// frames), the server over loopback (ports of its own, taken ports, closing on bad streams, the
// connection limit) and the adapter's reports at the frame's end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "common/base/byte_io.h"
#include "platform/comms/debug_adapter.h"
#include "platform/comms/protocol.h"
#include "platform/comms/server.h"
#include "platform/comms/session.h"
#include "platform/os/thread.h"
#include "tests/support/live_debug_client.h"

namespace {

using namespace comms;
using livedebugtest::LiveDebugClient;

class FakeTarget : public RuntimeTarget {
 public:
  u32 getNumNetworkDefinitions() override { return numDefinitions; }
  u32 getNetworkDefinitionGuids(Guid* out, u32 max) override {
    u32 n = 0;
    for (; n < numDefinitions && n < max; ++n) std::memset(out[n].bytes, static_cast<int>(n & 0xFF), 16);
    return n;
  }
  u32 getNetworkInstanceIds(u32* out, u32 max) override {
    u32 n = 0;
    for (const auto& [id, def] : instances)
      if (n < max) out[n++] = id;
    return n;
  }
  bool getNetworkDefinitionGuid(u32 instanceId, Guid& out) override {
    auto it = instances.find(instanceId);
    if (it == instances.end() || it->second < 0) return false;
    std::memset(out.bytes, it->second, 16);
    return true;
  }
  const char* getNetworkName(u32) override { return "?"; }
  bool isNetworkDefinitionLoaded(const Guid&) override { return false; }
  bool setNodeOutputKept(u32 instanceId, u16, u32, bool) override { return instances.count(instanceId) != 0; }

  u32 numDefinitions = 0;
  std::map<u32, int> instances;  // id -> GUID byte of its definition, -1: not registered
};

class FakeList : public NetworkList {
 public:
  explicit FakeList(RuntimeTarget* t) : NetworkList(t) {}
  u32 getNumOutputs(u32 id) override { return id == 7 ? 2 : 0; }
  u32 getOutputNodeId(u32 id, u32 i) override { return id == 7 && i < 2 ? 10 + i : 0xFFFF; }
  u32 getOutputTypeCode(u32 id, u32 i) override { return id == 7 && i < 2 ? 6 + i : 0xFFFF; }
};

class FakeHandler : public ConnectionHandler {
 public:
  bool attachInstance(u32 connection, u32 flags, u32 instanceId) override {
    lastConnection = connection;
    lastFlags = flags;
    return instanceId == 7;
  }
  u32 lastConnection = 0;
  u32 lastFlags = 0;
};

struct Fakes {
  FakeTarget target;
  FakeList list{&target};
  FakeHandler handler;
  Interfaces interfaces() { return {&handler, &target, &list}; }
};

std::vector<u8> MakeFrame(u16 id, const std::vector<u8>& payload, u32 length = 0) {
  base::ByteBuilder b(base::ByteOrder::Big);
  b.Write(length ? length : static_cast<u32>(kHeaderBytes + payload.size()));
  b.Write(id);
  b.Write(static_cast<u16>(0));
  b.WriteRaw(payload.data(), payload.size());
  return b.Take();
}
std::vector<u8> Words(std::initializer_list<u32> words) {
  base::ByteBuilder b(base::ByteOrder::Big);
  for (u32 w : words) b.Write(w);
  return b.Take();
}

struct Answer {
  u16 id;
  std::vector<u8> payload;
};
// Takes every frame the session queued.
std::vector<Answer> Answers(Session& s) {
  std::vector<Answer> out;
  FrameWriter& w = s.output();
  size_t at = 0;
  FrameHeader h;
  while (ReadFrameHeader(w.data() + at, w.size() - at, h) == HeaderStatus::Ok && w.size() - at >= h.length) {
    out.push_back({h.id, std::vector<u8>(w.data() + at + kHeaderBytes, w.data() + at + h.length)});
    at += h.length;
  }
  EXPECT_EQ(at, w.size());
  w.consume(at);
  return out;
}
u32 WordAt(const std::vector<u8>& p, size_t offset) {
  base::SpanReader r(p.data(), p.size(), base::ByteOrder::Big);
  r.Seek(offset);
  return r.ReadOr<u32>(0xDEADBEEF);
}
u16 HalfAt(const std::vector<u8>& p, size_t offset) {
  base::SpanReader r(p.data(), p.size(), base::ByteOrder::Big);
  r.Seek(offset);
  return r.ReadOr<u16>(0xDEAD);
}

TEST(CommsSession, HelloAnswersVersionProcessAndFrame) {
  Fakes f;
  f.list.advanceFrame();
  f.list.advanceFrame();
  Session s(f.interfaces(), 3);
  ASSERT_TRUE(s.receive(MakeFrame(kHello, Words({1})).data(), 12));
  const auto a = Answers(s);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].id, kHelloReply);
  EXPECT_EQ(WordAt(a[0].payload, 0), kProtocolVersion);
  EXPECT_EQ(WordAt(a[0].payload, 4), os::CurrentProcessId());
  EXPECT_EQ(WordAt(a[0].payload, 8), 2u);
}

TEST(CommsSession, FramesSplitAnyWhereOrJoinedAreEachHandledOnceInOrder) {
  Fakes f;
  Session s(f.interfaces(), 1);
  std::vector<u8> stream = MakeFrame(kHello, Words({1}));
  const std::vector<u8> second = MakeFrame(kGetOutputList, Words({7}));
  stream.insert(stream.end(), second.begin(), second.end());
  for (u8 byte : stream) ASSERT_TRUE(s.receive(&byte, 1));
  auto a = Answers(s);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].id, kHelloReply);
  EXPECT_EQ(a[1].id, kOutputList);
  ASSERT_TRUE(s.receive(stream.data(), stream.size()));
  a = Answers(s);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].id, kOutputList);
  // Instance 7: entries {10, 6} and {11, 7}.
  EXPECT_EQ(WordAt(a[1].payload, 0), 7u);
  EXPECT_EQ(WordAt(a[1].payload, 4), 2u);
  EXPECT_EQ(HalfAt(a[1].payload, 8), 10u);
  EXPECT_EQ(WordAt(a[1].payload, 10), 6u);
  EXPECT_EQ(HalfAt(a[1].payload, 14), 11u);
  EXPECT_EQ(WordAt(a[1].payload, 16), 7u);
}

TEST(CommsSession, HostileFramesAreRefusedWithoutHarm) {
  struct Row {
    const char* name;
    std::vector<u8> bytes;
    bool staysOpen;
    int errorReason;  // -1: no answer expected
  };
  std::vector<u8> hugeLength = MakeFrame(kHello, Words({1}), kMaxFrameBytes + 1);
  const std::vector<Row> rows = {
      {"unknown id", MakeFrame(0x4242, {}), true, kUnknownMessage},
      {"an answer's id sent to the server", MakeFrame(kHelloReply, Words({1, 2, 3})), true, kUnknownMessage},
      {"truncated payload", MakeFrame(kGetOutputList, {0, 7}), true, kBadPayload},
      {"payload too long", MakeFrame(kHello, Words({1, 2})), true, kBadPayload},
      {"attach without flags", MakeFrame(kAttachInstance, Words({7})), true, kBadPayload},
      {"incomplete header", {0, 0, 0}, true, -1},
      {"frame longer than its bytes so far", MakeFrame(kHello, Words({1}), 200), true, -1},
      {"length below the header", MakeFrame(kHello, {}, 7), false, -1},
      {"length zero", {0, 0, 0, 0, 0, 1, 0, 0}, false, -1},
      {"length all ones", MakeFrame(kHello, {}, 0xFFFFFFFFu), false, -1},
      {"length above the limit", hugeLength, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fakes f;
    Session s(f.interfaces(), 1);
    EXPECT_EQ(s.receive(row.bytes.data(), row.bytes.size()), row.staysOpen);
    const auto a = Answers(s);
    if (row.errorReason < 0) {
      EXPECT_TRUE(a.empty());
      continue;
    }
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, kError);
    EXPECT_EQ(HalfAt(a[0].payload, 2), static_cast<u16>(row.errorReason));
    EXPECT_EQ(s.refusedFrames(), 1u);
    // The connection goes on answering.
    ASSERT_TRUE(s.receive(MakeFrame(kHello, Words({1})).data(), 12));
    ASSERT_EQ(Answers(s).size(), 1u);
  }
}

TEST(CommsSession, ListsCarryGuidsUnknownDefinitionsAndAreCutAtTheLimit) {
  Fakes f;
  f.target.instances = {{3, 0x11}, {9, -1}};
  f.target.numDefinitions = 2000;
  Session s(f.interfaces(), 1);
  ASSERT_TRUE(s.receive(MakeFrame(kListInstances, {}).data(), kHeaderBytes));
  ASSERT_TRUE(s.receive(MakeFrame(kListDefinitions, {}).data(), kHeaderBytes));
  const auto a = Answers(s);
  ASSERT_EQ(a.size(), 2u);
  const std::vector<u8>& inst = a[0].payload;
  ASSERT_EQ(inst.size(), 4u + 2 * 24);
  EXPECT_EQ(WordAt(inst, 0), 2u);
  EXPECT_EQ(WordAt(inst, 4), 3u);
  EXPECT_EQ(inst[8], 0x11);
  EXPECT_EQ(WordAt(inst, 28), 9u);
  EXPECT_EQ(inst[32], 0xFE);
  EXPECT_EQ(inst[47], 0xFE);
  EXPECT_EQ(WordAt(a[1].payload, 0), kMaxListed);
  EXPECT_EQ(a[1].payload.size(), 4u + kMaxListed * 16);
}

TEST(CommsSession, OutputCommandsAndAttachGoToTheProgram) {
  Fakes f;
  f.target.instances = {{7, 1}};
  Session s(f.interfaces(), 5);
  base::ByteBuilder enable(base::ByteOrder::Big);
  enable.Write(u32(7));
  enable.Write(u16(3));
  enable.Write(u32(6));
  enable.Write(u8(1));
  ASSERT_TRUE(s.receive(MakeFrame(kEnableOutput, enable.bytes()).data(), kHeaderBytes + 11));
  ASSERT_FALSE(s.attached());
  ASSERT_TRUE(s.receive(MakeFrame(kAttachInstance, Words({8, 16})).data(), kHeaderBytes + 8));
  EXPECT_FALSE(s.attached());
  ASSERT_TRUE(s.receive(MakeFrame(kAttachInstance, Words({7, 16})).data(), kHeaderBytes + 8));
  EXPECT_TRUE(s.attached());
  EXPECT_EQ(f.handler.lastConnection, 5u);
  EXPECT_EQ(f.handler.lastFlags, 16u);
  const auto a = Answers(s);
  ASSERT_EQ(a.size(), 3u);
  for (const Answer& r : a) EXPECT_EQ(r.id, kResult);
  EXPECT_EQ(HalfAt(a[0].payload, 0), kEnableOutput);
  EXPECT_EQ(a[0].payload[2], 1);  // the kit's part found the instance
  EXPECT_EQ(a[1].payload[2], 0);
  EXPECT_EQ(a[2].payload[2], 1);
}

TEST(CommsSession, APeerThatNeverReadsIsClosedOnceItsAnswersFindNoRoom) {
  Fakes f;
  f.target.numDefinitions = kMaxListed;
  Session s(f.interfaces(), 1);
  const std::vector<u8> ask = MakeFrame(kListDefinitions, {});
  bool open = true;
  u32 asked = 0;
  while (open && asked < 1000) {
    open = s.receive(ask.data(), ask.size());
    ++asked;
  }
  EXPECT_FALSE(open);
  EXPECT_LE(s.output().size(), Session::kOutputBytes);
  EXPECT_EQ(asked, Session::kOutputBytes / (kHeaderBytes + 4 + kMaxListed * 16) + 1);
}

TEST(CommsFrameWriter, AFrameThatDoesNotFitIsTakenBackWhole) {
  u8 buffer[32];
  FrameWriter w(buffer, sizeof(buffer));
  ASSERT_TRUE(w.begin(kResult));
  w.u16v(1);
  ASSERT_TRUE(w.end());
  const size_t first = w.size();
  ASSERT_TRUE(w.begin(kDefinitions));
  w.raw(buffer, 20);
  EXPECT_FALSE(w.end());
  EXPECT_EQ(w.size(), first);
}

// --- the server over loopback ---

struct ServerFixture {
  Fakes fakes;
  Server server{fakes.interfaces(), "127.0.0.1", 0};
  DebugInterfaceAdapter adapter{server};
  void Frame() {
    fakes.list.advanceFrame();
    server.beginFrame();
    server.frameStart(1.0f / 30);
    server.frameEnd();
  }
  livedebugtest::Service Service() {
    return [this] { Frame(); };
  }
};

TEST(CommsServer, ListensOnAPortOfItsOwnAndAnswersFromItsFrameOperations) {
  ServerFixture s;
  ASSERT_TRUE(s.server.start());
  ASSERT_NE(s.server.port(), 0);
  LiveDebugClient client;
  ASSERT_TRUE(client.Connect(s.server.port()));
  const auto hello = client.Hello(s.Service());
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->version, kProtocolVersion);
  EXPECT_EQ(hello->processId, os::CurrentProcessId());
  EXPECT_GT(hello->frame, 0u);
  EXPECT_EQ(s.server.numConnections(), 1u);
  EXPECT_FLOAT_EQ(s.server.lastDeltaTime(), 1.0f / 30);
  client.Close();
  for (int i = 0; i < 200 && s.server.numConnections() != 0; ++i) {
    s.Frame();
    os::SleepMilliseconds(1);
  }
  EXPECT_EQ(s.server.numConnections(), 0u);
}

TEST(CommsServer, ATakenPortOrAnAddressThatIsNotIPv4CannotBeStarted) {
  livedebugtest::HeldPorts held(1);
  ASSERT_TRUE(held.ok());
  Fakes f;
  Server taken(f.interfaces(), "127.0.0.1", held.first());
  EXPECT_FALSE(taken.start());
  EXPECT_FALSE(taken.isRunning());
  taken.beginFrame();  // harmless without a port
  taken.frameEnd();
  held.Release(0);
  EXPECT_TRUE(taken.start());
  for (const char* address : {"localhost", "", "256.1.1.1", "::1"}) {
    Server bad(f.interfaces(), address, 0);
    EXPECT_FALSE(bad.start()) << address;
  }
}

TEST(CommsServer, AStreamThatCannotBeDelimitedClosesOnlyItsConnection) {
  ServerFixture s;
  ASSERT_TRUE(s.server.start());
  LiveDebugClient bad, good;
  ASSERT_TRUE(bad.Connect(s.server.port()));
  ASSERT_TRUE(good.Connect(s.server.port()));
  const std::vector<u8> hostile = MakeFrame(kHello, {}, 3);
  ASSERT_TRUE(bad.SendRaw(hostile.data(), hostile.size()));
  EXPECT_TRUE(bad.WaitClosed(s.Service()));
  EXPECT_TRUE(good.Hello(s.Service()).has_value());
  // An unknown id only gets an error.
  ASSERT_TRUE(good.Send(0x4242, {1, 2, 3}));
  EXPECT_TRUE(good.Receive(kError, s.Service()).has_value());
  EXPECT_TRUE(good.Hello(s.Service()).has_value());
}

TEST(CommsServer, ConnectionsBeyondTheLimitAreClosed) {
  ServerFixture s;
  ASSERT_TRUE(s.server.start());
  LiveDebugClient clients[Server::kMaxConnections + 1];
  for (u32 i = 0; i < Server::kMaxConnections; ++i) {
    ASSERT_TRUE(clients[i].Connect(s.server.port()));
    ASSERT_TRUE(clients[i].Hello(s.Service()).has_value());
  }
  LiveDebugClient& extra = clients[Server::kMaxConnections];
  ASSERT_TRUE(extra.Connect(s.server.port()));
  EXPECT_TRUE(extra.WaitClosed(s.Service()));
  EXPECT_EQ(s.server.numConnections(), Server::kMaxConnections);
}

TEST(CommsServer, AttachedToolsGetTheFrameReportsOthersDoNot) {
  ServerFixture s;
  s.fakes.target.instances = {{7, 1}};
  ASSERT_TRUE(s.server.start());
  LiveDebugClient watcher, bystander;
  ASSERT_TRUE(watcher.Connect(s.server.port()));
  ASSERT_TRUE(bystander.Connect(s.server.port()));
  ASSERT_EQ(watcher.AttachInstance(7, 16, s.Service()), std::optional<bool>(true));
  ASSERT_TRUE(bystander.Hello(s.Service()).has_value());
  s.adapter.message(7, 12, 77, 0xFFFF, 1);
  s.adapter.logFloat(7, 12, 4, "rate", 0.5f, nullptr, 0);
  s.server.frameEnd();
  // Reports of frames before the two arrived may come first; look for ours.
  std::vector<livedebugtest::ReportEntry> got;
  for (int i = 0; i < 20 && got.size() < 2; ++i) {
    const auto reports = watcher.NextReports(s.Service());
    ASSERT_TRUE(reports.has_value());
    got.insert(got.end(), reports->begin(), reports->end());
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, static_cast<u8>(ReportKind::Message));
  EXPECT_EQ(got[0].id, 77u);
  EXPECT_EQ(got[0].node, 0xFFFF);
  EXPECT_EQ(got[0].instance, 7u);
  EXPECT_EQ(got[0].frame, 12u);
  EXPECT_EQ(got[1].kind, static_cast<u8>(ReportKind::Float));
  EXPECT_FLOAT_EQ(got[1].value, 0.5f);
  EXPECT_FALSE(bystander.Receive(kFrameReports, s.Service(), 50).has_value());
}

TEST(CommsAdapter, ReportsFromManyThreadsAreKeptUpToTheStoreAndTheRestCounted) {
  Fakes f;
  Server server(f.interfaces(), "127.0.0.1", 0);
  DebugInterfaceAdapter adapter(server);
  constexpr u32 kThreads = 4;
  constexpr u32 kEach = 400;
  std::atomic<u32> taken{0};
  std::atomic<bool> done{false};
  std::vector<Report> out(DebugInterfaceAdapter::kMaxReports);
  u32 dropped = 0;
  std::thread reader([&] {
    u32 d = 0;
    while (!done.load(std::memory_order_acquire)) {
      taken.fetch_add(adapter.take(out.data(), 64, &d), std::memory_order_relaxed);
      dropped += d;
    }
  });
  std::vector<std::thread> writers;
  for (u32 t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (u32 i = 0; i < kEach; ++i) adapter.taskQueued(t, i, i, "task", static_cast<u16>(t));
    });
  for (std::thread& w : writers) w.join();
  done.store(true, std::memory_order_release);
  reader.join();
  u32 d = 0;
  u32 rest = 0;
  while (u32 n = adapter.take(out.data(), DebugInterfaceAdapter::kMaxReports, &d)) {
    rest += n;
    dropped += d;
  }
  dropped += d;
  EXPECT_EQ(taken.load() + rest + dropped, kThreads * kEach);
  // With nobody taking, the store keeps the first kMaxReports and counts the rest.
  for (u32 i = 0; i < DebugInterfaceAdapter::kMaxReports + 5; ++i) adapter.notify(), adapter.message(1, i, 2, 3, 1);
  EXPECT_EQ(adapter.take(out.data(), DebugInterfaceAdapter::kMaxReports, &d), DebugInterfaceAdapter::kMaxReports);
  EXPECT_EQ(d, 5u);
  EXPECT_EQ(out[0].frame, 0u);
  EXPECT_EQ(adapter.notifications(), DebugInterfaceAdapter::kMaxReports + 5);
}

}  // namespace
