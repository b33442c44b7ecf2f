// Requests through the login library's HTTP pool (signed URL, queue, four request threads,
// logging) against a bare libcurl baseline of four threads with a fresh handle per request and
// no log, both to the loopback login server; and the cost of one log line.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/http/httpmanager.h"
#include "fennick/foundation/tools/networkutils.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/login/login_files.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;

constexpr int kRequestsPerBatch = 256;
const char kBody[] = "{\"channel\":\"Pyxo\",\"uid\":\"bench-user\",\"token\":\"bench-token\"}";

struct World {
  testsupport::TempDir dir;
  loginserver::LoginServer server;
  World() {
    SetModuleDirForTesting(dir.path());
    server.Start();
    server.SetRecording(false);
    server.EnableLoginMode("bench-key");
    loginserver::Route answer;
    answer.body = "{\"ret\":0,\"msg\":\"ok\"}";
    server.SetRoute("/v2/auth/login", answer);
    assetkit::login::WriteConfigIni(dir.path(), {{"ORSK_URL", server.BaseUrl()},
                                                 {"ORSK_GAME_ID", "11"},
                                                 {"ORSK_SDK_KEY", "bench-key"},
                                                 {"ORSK_HTTP_TIMEOUT", "600"}});
    GetConfigManager();
    curl_global_init(CURL_GLOBAL_ALL);
  }
};
World& TheWorld() {
  static World* world = new World();
  return *world;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// A closed loop keeping `inflight` requests outstanding until a batch is done.
struct Batch {
  std::mutex mutex;
  std::condition_variable cv;
  int issued = 0;
  int done = 0;
  int failures = 0;
  int total = 0;
  std::vector<double> latencyUs;
};

struct Pending {
  Batch* batch;
  u64 start;
};

void Issue(Batch* batch);

void OnAnswer(int, int result, std::string&, void* user) {
  auto* pending = static_cast<Pending*>(user);
  Batch* batch = pending->batch;
  double us = static_cast<double>(os::ReadCounter() - pending->start) * 1e6 / static_cast<double>(os::CounterFrequency());
  delete pending;
  bool more;
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    batch->latencyUs.push_back(us);
    batch->failures += result != 0;
    ++batch->done;
    more = batch->issued < batch->total;
    if (more) ++batch->issued;
    batch->cv.notify_all();
  }
  if (more) Issue(batch);
}

void Issue(Batch* batch) {
  std::string url = ORSKNetworkUtils::GetURL("auth/login", 2, kBody, "11-bench-1-1");
  auto* pending = new Pending{batch, os::ReadCounter()};
  ORSKHTTPParams params(HTTP_OPT_POST, url, &OnAnswer, kBody, pending);
  if (!GetHTTPManager()->Request(&params)) {
    std::string empty;
    OnAnswer(0, -1, empty, pending);
  }
}

void BM_PoolSignedPost(benchmark::State& state) {
  World& world = TheWorld();
  const int inflight = static_cast<int>(state.range(0));
  // Second argument 0: the same requests with every log line dropped, to show the log's share.
  const bool logging = state.range(1) != 0;
  ORSKLogger::GetInstance()->SetDiscardForTesting(!logging);
  std::vector<double> latencies;
  int failures = 0;
  const std::string logPath = world.dir.path() + "orskrecord.log";
  i64 logBefore = os::FileSize(logPath);
  for (auto _ : state) {
    Batch batch;
    batch.total = kRequestsPerBatch;
    const int first = std::min(inflight, kRequestsPerBatch);
    {
      std::lock_guard<std::mutex> lock(batch.mutex);
      batch.issued = first;
    }
    for (int i = 0; i < first; ++i) Issue(&batch);
    std::unique_lock<std::mutex> lock(batch.mutex);
    batch.cv.wait(lock, [&] { return batch.done >= batch.total; });
    latencies.insert(latencies.end(), batch.latencyUs.begin(), batch.latencyUs.end());
    failures += batch.failures;
  }
  GetHTTPManager()->WaitForTransfers(60000);
  const double requests = static_cast<double>(state.iterations()) * kRequestsPerBatch;
  state.counters["requests/s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
  state.counters["p50_us"] = Percentile(latencies, 0.50);
  state.counters["p90_us"] = Percentile(latencies, 0.90);
  state.counters["p99_us"] = Percentile(latencies, 0.99);
  state.counters["failed"] = failures;
  const i64 logAfter = std::max<i64>(os::FileSize(logPath), 0);  // -1: no file, nothing written
  state.counters["log_bytes_per_req"] = static_cast<double>(logAfter - std::max<i64>(logBefore, 0)) / requests;
  // Keep the log from growing without bound across runs (start-up deletes it above 2 MiB only).
  os::RemoveFile(logPath);
  ORSKLogger::GetInstance()->SetDiscardForTesting(false);
}
BENCHMARK(BM_PoolSignedPost)
    ->ArgNames({"inflight", "log"})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({16, 1})
    ->Args({64, 1})
    ->Args({4, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_CurlBaseline(benchmark::State& state) {
  World& world = TheWorld();
  const int threads = static_cast<int>(state.range(0));
  const std::string url = ORSKNetworkUtils::GetURL("auth/login", 2, kBody, "11-bench-1-1");
  std::vector<double> latencies;
  int failures = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::mutex mutex;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        while (next.fetch_add(1) < kRequestsPerBatch) {
          u64 start = os::ReadCounter();
          CURL* handle = curl_easy_init();
          curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
          curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
          curl_easy_setopt(handle, CURLOPT_POST, 1L);
          curl_easy_setopt(handle, CURLOPT_POSTFIELDS, kBody);
          curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
          CURLcode code = curl_easy_perform(handle);
          long status = 0;
          curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
          curl_easy_cleanup(handle);
          double us = static_cast<double>(os::ReadCounter() - start) * 1e6 / static_cast<double>(os::CounterFrequency());
          std::lock_guard<std::mutex> lock(mutex);
          latencies.push_back(us);
          failures += code != CURLE_OK || status != 200;
        }
      });
    }
    for (auto& w : workers) w.join();
  }
  (void)world;
  const double requests = static_cast<double>(state.iterations()) * kRequestsPerBatch;
  state.counters["requests/s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
  state.counters["p50_us"] = Percentile(latencies, 0.50);
  state.counters["p90_us"] = Percentile(latencies, 0.90);
  state.counters["p99_us"] = Percentile(latencies, 0.99);
  state.counters["failed"] = failures;
}
BENCHMARK(BM_CurlBaseline)->ArgName("threads")->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// One line through the logger: format, time stamp, scramble, append. Time is ns per line.
void BM_LogLine(benchmark::State& state) {
  World& world = TheWorld();
  ORSKLogger* logger = ORSKLogger::GetInstance();
  int n = 0;
  for (auto _ : state) {
    logger->Log(ORSK_LOG_D, "httpmanager.cpp", "Nimbra::ORSK::ORSKHTTPManager::Request", 120,
                "[ %s ][ORSK HTTP] request url : %s with postBody : %s opt:%d reqSeq:%d", "11-bench-1-1",
                "http://127.0.0.1:1/v2/auth/login?channelid=2", "", 3, ++n);
    if ((n & 0x3FFF) == 0) os::RemoveFile(world.dir.path() + "orskrecord.log");
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogLine)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
