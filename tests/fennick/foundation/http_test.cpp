#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fennick/foundation/http/httpmanager.h"
#include "tests/fennick/fennick_fixture.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;
using loginserver::Route;

constexpr u32 kWaitMs = 20000;  // a bound on every wait; never reached when the code is right

struct Answer {
  int reqSeq = 0;
  int result = -1;
  std::string body;
  std::thread::id thread;
  size_t queuedAtCallback = 0;
};

// Collects callbacks; user data of every request.
class Answers {
 public:
  void Add(Answer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(a));
    cv_.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return answers_.size() >= n; });
  }
  std::vector<Answer> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }
  Answer ByReq(int reqSeq) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : answers_) {
      if (a.reqSeq == reqSeq) return a;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

void OnAnswer(int reqSeq, int result, std::string& body, void* user) {
  Answer a;
  a.reqSeq = reqSeq;
  a.result = result;
  a.body = body;
  a.thread = std::this_thread::get_id();
  a.queuedAtCallback = GetHTTPManager()->QueuedRequestCount();
  static_cast<Answers*>(user)->Add(std::move(a));
}

std::atomic<i64> gNow{1000000};
i64 FakeNow() { return gNow.load(); }

class FennickHttp : public FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    // Every request of a test is answered before the test ends.
    EXPECT_TRUE(GetHTTPManager()->WaitForTransfers(kWaitMs));
    server_.Stop();
    GetHttpTestHooks() = HttpTestHooks{};
  }
  void Configure(fennicktest::Settings extra = {}) {
    extra.insert(extra.begin(), {"ORSK_URL", server_.BaseUrl()});
    WriteConfig(extra);
  }
  // Sends one request; returns its id (0 when refused).
  int Send(i32 opt, const std::string& path, const std::string& body = "{}", i32 timeout = 0) {
    ORSKHTTPParams params(opt, server_.BaseUrl() + path, &OnAnswer, body, &answers_);
    params.timeout = timeout;
    return GetHTTPManager()->Request(&params) ? params.reqSeq : 0;
  }

  loginserver::LoginServer server_;
  Answers answers_;
};

TEST_F(FennickHttp, StatusesWithBodiesTable) {
  Configure();
  struct Case {
    const char* path;
    int status;
    const char* body;
    int result;
  };
  const Case cases[] = {{"/ok", 200, "hello", 0},         {"/created", 201, "made", 0},
                        {"/missing", 404, "no page", 404}, {"/boom", 500, "{\"e\":1}", 500},
                        {"/empty", 204, "", 0}};
  for (const auto& c : cases) {
    Route r;
    r.status = c.status;
    r.body = c.body;
    server_.SetRoute(c.path, r);
  }
  std::map<int, const Case*> sent;
  for (const auto& c : cases) {
    sent[Send(HTTP_OPT_GET, c.path)] = &c;
    sent[Send(HTTP_OPT_POST, c.path, "{\"k\":1}")] = &c;
  }
  ASSERT_TRUE(answers_.WaitFor(sent.size()));
  for (const auto& [reqSeq, c] : sent) {
    Answer a = answers_.ByReq(reqSeq);
    EXPECT_EQ(a.result, c->result) << c->path;
    EXPECT_EQ(a.body, c->status == 204 ? "" : c->body) << c->path;
  }
  size_t posts = 0;
  for (const auto& r : server_.Requests()) {
    if (r.method == "POST") {
      ++posts;
      EXPECT_EQ(r.body, "{\"k\":1}");
    }
  }
  EXPECT_EQ(posts, 5u);
  EXPECT_TRUE(LogContains("[ORSK HTTP] http reqSeq:"));
  EXPECT_FALSE(LogContains("no page"));  // bodies never reach the log
}

TEST_F(FennickHttp, RequestIdsCountFrom10001AndCallbacksRunOnRequestThreads) {
  Configure();
  Route r;
  r.body = "x";
  server_.SetRoute("/a", r);
  HttpParams first(HTTP_OPT_GET, "u", nullptr, "", nullptr);
  HttpParams second(HTTP_OPT_GET, "u", nullptr, "", nullptr);
  EXPECT_EQ(first.reqSeq, 10001);
  EXPECT_EQ(second.reqSeq, 10002);
  int id = Send(HTTP_OPT_GET, "/a");
  ASSERT_TRUE(answers_.WaitFor(1));
  EXPECT_EQ(answers_.All()[0].reqSeq, id);
  EXPECT_NE(answers_.All()[0].thread, std::this_thread::get_id());
}

struct Chain {
  Answers* answers;
  std::string url;
  std::atomic<int> nextId{0};
};

void OnAnswerThenRequest(int reqSeq, int result, std::string& body, void* user) {
  auto* chain = static_cast<Chain*>(user);
  ORSKHTTPParams params(HTTP_OPT_POST, chain->url, &OnAnswer, "{\"second\":1}", chain->answers);
  chain->nextId = GetHTTPManager()->Request(&params) ? params.reqSeq : -1;
  OnAnswer(reqSeq, result, body, chain->answers);
}

TEST_F(FennickHttp, ACallbackMayIssueANewRequest) {
  Configure();
  Route r;
  r.body = "ok";
  server_.SetRoute("/a", r);
  Chain chain{&answers_, server_.BaseUrl() + "/a"};
  ORSKHTTPParams params(HTTP_OPT_GET, server_.BaseUrl() + "/a", &OnAnswerThenRequest, "", &chain);
  ASSERT_TRUE(GetHTTPManager()->Request(&params));
  ASSERT_TRUE(answers_.WaitFor(2));
  EXPECT_GT(chain.nextId.load(), 0);
  EXPECT_EQ(answers_.ByReq(chain.nextId.load()).result, 0);
}

TEST_F(FennickHttp, RefusalsGetNoCallback) {
  Configure();
  ORSKHTTPManager* manager = GetHTTPManager();
  EXPECT_FALSE(manager->Request(nullptr));
  ORSKHTTPParams noUrl(HTTP_OPT_GET, "", &OnAnswer, "", &answers_);
  EXPECT_FALSE(manager->Request(&noUrl));
  ORSKHTTPParams emptyPost(HTTP_OPT_POST, server_.BaseUrl() + "/a", &OnAnswer, "", &answers_);
  EXPECT_FALSE(manager->Request(&emptyPost));
  ORSKHTTPParams none(HTTP_OPT_NO, server_.BaseUrl() + "/a", &OnAnswer, "", &answers_);
  EXPECT_FALSE(manager->Request(&none));
  ORSKHTTPParams one(1, server_.BaseUrl() + "/a", &OnAnswer, "", &answers_);
  EXPECT_FALSE(manager->Request(&one));
  EXPECT_TRUE(LogContains("[ORSK HTTP] http params error! params is NULL or url is empty"));
  EXPECT_TRUE(LogContains("[ORSK HTTP] http post data is empty!"));
  EXPECT_EQ(CountMessages("[ORSK HTTP] http not HTTP_OPT_POST or HTTP_OPT_GET!"), 2u);
  EXPECT_TRUE(answers_.All().empty());
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(manager->IdleClientCount(), 4u);
}

TEST_F(FennickHttp, RedirectsTable) {
  Configure();
  const std::string base = server_.BaseUrl();
  auto redirect = [&](const char* from, std::string to) {
    Route r;
    r.redirectTo = std::move(to);
    server_.SetRoute(from, r);
  };
  Route final;
  final.body = "landed";
  server_.SetRoute("/final", final);
  redirect("/one", base + "/final");
  redirect("/two", base + "/one");
  redirect("/three", base + "/two");
  redirect("/other-scheme", "https://127.0.0.1:" + std::to_string(server_.port()) + "/final");
  redirect("/ftp", "ftp://127.0.0.1/final");
  struct Case {
    i32 opt;
    const char* path;
    int result;
  };
  const Case cases[] = {{HTTP_OPT_GET, "/one", 0},           {HTTP_OPT_GET, "/two", 0},
                        {HTTP_OPT_GET, "/three", 47},        {HTTP_OPT_POST, "/two", 0},
                        {HTTP_OPT_POST, "/three", 47},       {HTTP_OPT_GET, "/other-scheme", 1},
                        {HTTP_OPT_POST, "/other-scheme", 1}, {HTTP_OPT_GET, "/ftp", 1}};
  std::map<int, const Case*> sent;
  for (const auto& c : cases) sent[Send(c.opt, c.path)] = &c;
  ASSERT_TRUE(answers_.WaitFor(sent.size()));
  for (const auto& [id, c] : sent) {
    Answer a = answers_.ByReq(id);
    EXPECT_EQ(a.result, c->result) << c->path << " opt " << c->opt;
    if (c->result == 0) {
      EXPECT_EQ(a.body, "landed");
    }
  }
}

TEST_F(FennickHttp, TransferTimeOutAnswers28) {
  Configure();
  Route slow;
  slow.delayMs = 3000;
  server_.SetRoute("/slow", slow);
  int id = Send(HTTP_OPT_POST, "/slow", "{}", 1);
  ASSERT_TRUE(answers_.WaitFor(1));
  EXPECT_EQ(answers_.ByReq(id).result, 28);
  EXPECT_EQ(answers_.ByReq(id).body, "");
}

TEST_F(FennickHttp, ZeroTimeOutMeans15Seconds) {
  Configure();
  server_.SetRoute("/a", Route{});
  const std::pair<i32, const char*> cases[] = {{0, "left_timeout:15"}, {3, "left_timeout:3"}};
  size_t n = 0;
  for (const auto& [timeout, line] : cases) {
    Send(HTTP_OPT_POST, "/a", "{}", timeout);
    ASSERT_TRUE(answers_.WaitFor(++n));
    EXPECT_EQ(CountMessages(line), 1u) << timeout;
  }
}

TEST_F(FennickHttp, ServerClosingWithoutAnswer) {
  Configure();
  Route silent;
  silent.closeWithoutAnswer = true;
  server_.SetRoute("/silent", silent);
  int id = Send(HTTP_OPT_GET, "/silent");
  ASSERT_TRUE(answers_.WaitFor(1));
  EXPECT_EQ(answers_.ByReq(id).result, 52);
}

TEST_F(FennickHttp, FiveAtOnceTheFifthWaitsForTheFirstCallback) {
  Configure();
  Route slow;
  slow.delayMs = 200;
  slow.body = "s";
  server_.SetRoute("/slow", slow);
  std::vector<int> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Send(HTTP_OPT_GET, "/slow"));
  EXPECT_EQ(GetHTTPManager()->IdleClientCount(), 0u);
  EXPECT_EQ(GetHTTPManager()->QueuedRequestCount(), 1u);
  EXPECT_TRUE(LogContains("[ORSK HTTP] can not get an idle http client"));
  ASSERT_TRUE(answers_.WaitFor(5));
  std::vector<Answer> all = answers_.All();
  // The first callback ran while the fifth still waited; it was sent after that callback.
  EXPECT_EQ(all[0].queuedAtCallback, 1u);
  EXPECT_EQ(all[4].reqSeq, ids[4]);
  for (const auto& a : all) EXPECT_EQ(a.result, 0);
  EXPECT_EQ(server_.RequestCount(), 5u);
}

class FennickHttpClock : public FennickHttp {
 protected:
  void SetUp() override {
    FennickHttp::SetUp();
    gNow = 1000000;
    GetHttpTestHooks().now = &FakeNow;
  }
};

TEST_F(FennickHttpClock, ExpiryAtDispatchAnswers4AndNeverSends) {
  struct Case {
    const char* name;
    i64 shift;
    bool expired;
  };
  // Time-out 5 s: ages 0..4 are fresh; 5 and a clock that went back are not.
  const Case cases[] = {{"fresh", 4, false}, {"at the limit", 5, true}, {"clock went back", -1, true}};
  Configure({{"ORSK_HTTP_TIMEOUT", "5"}});
  for (const auto& c : cases) {
    Answers answers;
    gNow = 1000000;
    Route slow;
    slow.delayMs = 300;
    server_.SetRoute("/slow", slow);
    server_.SetRoute("/late", Route{});
    size_t before = server_.RequestCount();
    auto send = [&](const char* path) {
      ORSKHTTPParams p(HTTP_OPT_GET, server_.BaseUrl() + path, &OnAnswer, "", &answers);
      EXPECT_TRUE(GetHTTPManager()->Request(&p));
      return p.reqSeq;
    };
    for (int i = 0; i < 4; ++i) send("/slow");
    int late = send("/late");
    gNow = 1000000 + c.shift;
    ASSERT_TRUE(answers.WaitFor(5)) << c.name;
    Answer a = answers.ByReq(late);
    EXPECT_EQ(a.result, c.expired ? 4 : 0) << c.name;
    EXPECT_EQ(a.body, "") << c.name;
    ASSERT_TRUE(GetHTTPManager()->WaitForTransfers(kWaitMs));
    EXPECT_EQ(server_.RequestCount() - before, c.expired ? 4u : 5u) << c.name;
  }
  EXPECT_TRUE(LogContains("[ORSK HTTP] req timeout! reqSeq:"));
}

TEST_F(FennickHttp, OverloadLineFromTheTwentyFirstQueuedRequest) {
  Configure({{"ORSK_HTTP_TIMEOUT", "600"}});
  Route slow;
  slow.delayMs = 300;
  server_.SetRoute("/slow", slow);
  server_.SetRoute("/quick", Route{});
  for (int i = 0; i < 4; ++i) Send(HTTP_OPT_GET, "/slow");
  for (int i = 0; i < 22; ++i) Send(HTTP_OPT_GET, "/quick");
  ASSERT_TRUE(answers_.WaitFor(26));
  EXPECT_EQ(CountMessages("client manager request que size is overload:"), 2u);
  EXPECT_TRUE(LogContains("client manager request que size is overload:21"));
  EXPECT_TRUE(LogContains("client manager request que size is overload:22"));
  for (const auto& a : answers_.All()) EXPECT_EQ(a.result, 0);
  EXPECT_EQ(server_.RequestCount(), 26u);
}

TEST_F(FennickHttp, NinthTimeOutLogsOneLineAndRestartsTheCount) {
  Configure();
  Route slow;
  slow.delayMs = 2500;
  server_.SetRoute("/slow", slow);
  for (int i = 0; i < 9; ++i) Send(HTTP_OPT_GET, "/slow", "", 1);
  ASSERT_TRUE(answers_.WaitFor(9));
  for (const auto& a : answers_.All()) EXPECT_EQ(a.result, 28);
  EXPECT_EQ(CountMessages("errorTimeOutCount:9"), 1u);
  EXPECT_EQ(CountMessages("ORSKHTTPManager return host error"), 1u);
}

TEST_F(FennickHttp, EveryOtherFailureLogsEachTime) {
  Configure();
  // A port with nobody listening: connection refused (7) is counted, 404 logs every time.
  loginserver::LoginServer closed;
  ASSERT_TRUE(closed.Start());
  std::string deadUrl = closed.BaseUrl() + "/x";
  closed.Stop();
  Route missing;
  missing.status = 404;
  server_.SetRoute("/missing", missing);
  for (int i = 0; i < 2; ++i) {
    ORSKHTTPParams p(HTTP_OPT_GET, deadUrl, &OnAnswer, "", &answers_);
    ASSERT_TRUE(GetHTTPManager()->Request(&p));
    Send(HTTP_OPT_GET, "/missing");
  }
  ASSERT_TRUE(answers_.WaitFor(4));
  size_t refused = 0;
  for (const auto& a : answers_.All()) refused += a.result == 7;
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(CountMessages("ORSKHTTPManager return host error, result:404"), 2u);
  EXPECT_EQ(CountMessages("errorConnectCount"), 0u);
}

TEST_F(FennickHttp, FailedHandleOrThreadAnswers2AndReturnsTheClient) {
  Configure();
  server_.SetRoute("/a", Route{});
  struct Case {
    const char* name;
    bool failHandle;
    bool failThread;
  };
  const Case cases[] = {{"handle", true, false}, {"thread", false, true}};
  size_t expected = 0;
  for (const auto& c : cases) {
    GetHttpTestHooks().failEasyHandle = c.failHandle;
    GetHttpTestHooks().failThreadStart = c.failThread;
    for (int i = 0; i < 6; ++i) EXPECT_NE(Send(HTTP_OPT_POST, "/a", "{}"), 0) << c.name;
    expected += 6;
    ASSERT_TRUE(answers_.WaitFor(expected)) << c.name;
    ASSERT_TRUE(GetHTTPManager()->WaitForTransfers(kWaitMs));
    EXPECT_EQ(GetHTTPManager()->IdleClientCount(), 4u) << c.name;
  }
  for (const auto& a : answers_.All()) {
    EXPECT_EQ(a.result, 2);
    EXPECT_EQ(a.body, "");
  }
  EXPECT_TRUE(LogContains("[ORSK HTTP] curl_handle NULL"));
  // With both working again the pool serves requests as before.
  GetHttpTestHooks() = HttpTestHooks{};
  int id = Send(HTTP_OPT_GET, "/a");
  ASSERT_TRUE(answers_.WaitFor(expected + 1));
  EXPECT_EQ(answers_.ByReq(id).result, 0);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(FennickHttp, EightCallerThreadsEachRequestAnsweredOnce) {
  Configure({{"ORSK_HTTP_TIMEOUT", "600"}});
  Route r;
  r.body = "b";
  server_.SetRoute("/a", r);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 12;
  std::vector<std::thread> callers;
  std::mutex idsMutex;
  std::vector<int> ids;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        int id = Send(i % 2 ? HTTP_OPT_POST : HTTP_OPT_GET, "/a", "{\"n\":1}");
        std::lock_guard<std::mutex> lock(idsMutex);
        ids.push_back(id);
      }
    });
  }
  for (auto& t : callers) t.join();
  ASSERT_TRUE(answers_.WaitFor(kThreads * kPerThread));
  ASSERT_TRUE(GetHTTPManager()->WaitForTransfers(kWaitMs));
  std::vector<Answer> all = answers_.All();
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  std::set<int> answered;
  for (const auto& a : all) {
    EXPECT_TRUE(answered.insert(a.reqSeq).second) << "answered twice: " << a.reqSeq;
    EXPECT_EQ(a.result, 0);
  }
  EXPECT_EQ(answered, std::set<int>(ids.begin(), ids.end()));
  EXPECT_EQ(GetHTTPManager()->IdleClientCount(), 4u);
  EXPECT_EQ(GetHTTPManager()->QueuedRequestCount(), 0u);
  EXPECT_LE(server_.PeakConnections(), 4);
}

class FennickHttps : public FennickTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(GetHTTPManager()->WaitForTransfers(kWaitMs));
    server_.Stop();
  }
  loginserver::LoginServer server_;
  Answers answers_;
};

TEST_F(FennickHttps, CertificateBundleTable) {
  loginserver::LoginServer::Options options;
  options.tls = true;
  options.certificateDir = dir();
  ASSERT_TRUE(server_.Start(options));
  Route r;
  r.body = "secure";
  server_.SetRoute("/a", r);
  WriteConfig({{"ORSK_URL", server_.BaseUrl()}});
  const std::string good = ORSKFileUtils::GetInstance()->ReadFile("cacert.pem");
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* name;
    int bundle;  // 0 the server's, 1 an unrelated one, 2 none
    int result;
  };
  const Case cases[] = {{"right bundle", 0, 0}, {"wrong bundle", 1, 60}, {"no bundle", 2, 77}};
  size_t n = 0;
  for (const auto& c : cases) {
    std::remove((dir() + "cacert.pem").c_str());
    if (c.bundle == 0) WriteFile("cacert.pem", good);
    if (c.bundle == 1) {
      ASSERT_TRUE(loginserver::WriteUnrelatedCertificate(dir() + "cacert.pem"));
    }
    for (i32 opt : {HTTP_OPT_GET, HTTP_OPT_POST}) {
      ORSKHTTPParams p(opt, server_.BaseUrl() + "/a", &OnAnswer, "{}", &answers_);
      ASSERT_TRUE(GetHTTPManager()->Request(&p));
      ASSERT_TRUE(answers_.WaitFor(++n));
      Answer a = answers_.ByReq(p.reqSeq);
      EXPECT_EQ(a.result, c.result) << c.name;
      EXPECT_EQ(a.body, c.result == 0 ? "secure" : "") << c.name;
    }
  }
  EXPECT_TRUE(LogContains("cert path:" + dir() + "cacert.pem"));
  for (const auto& req : server_.Requests()) {
    EXPECT_TRUE(req.tls);
  }
}

}  // namespace
