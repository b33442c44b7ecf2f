#include "fennick/foundation/http/httpmanager.h"

#include <curl/curl.h>

#include <chrono>
#include <vector>

#include "fennick/common/orsksingleton.h"
#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "platform/os/clock.h"

namespace Nimbra::ORSK {

namespace {

constexpr size_t kQueueWarning = 20;
constexpr i32 kHostErrorReport = 8;

std::once_flag gCurlGlobalInit;

// The seq text of a login server URL: after the first "&seq=" up to the next '&'.
std::string SeqText(const std::string& url) {
  size_t start = url.find("&seq=");
  if (start == std::string::npos) return {};
  start += 5;
  size_t end = url.find('&', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

HttpTestHooks& GetHttpTestHooks() {
  return *ORSKSingleton<HttpTestHooks>::GetInstance();
}

i64 HttpNowSeconds() {
  auto now = GetHttpTestHooks().now;
  return now ? now() : os::WallClockSeconds();
}

ORSKHTTPManager* GetHTTPManager() { return ORSKSingleton<ORSKHTTPManager>::GetInstance(); }

ORSKHTTPManager::ORSKHTTPManager() {
  if (initialised_) {
    ORSK_LOGE("[ORSK HTTP] ORSKHTTPManager is inited");
    return;
  }
  initialised_ = true;
  std::call_once(gCurlGlobalInit, [] { curl_global_init(CURL_GLOBAL_ALL); });
  InitHttpClient();
  ORSK_LOGD("[ORSK HTTP] ORSKHTTPManager::Init()");
}

ORSKHTTPManager::~ORSKHTTPManager() {
  for (ORSKHTTPClient* client : idleClients_) delete client;
}

void ORSKHTTPManager::InitHttpClient() {
  const int count = GetHTTPClientCount();
  for (int i = 0; i < count; ++i) {
    auto* client = new ORSKHTTPClient();
    client->ResetData();
    ORSK_LOGD("[ORSK HTTP] InitHttpClient success client:%p i:%d", static_cast<void*>(client), i);
    std::lock_guard<std::mutex> lock(mutex_);
    idleClients_.push_back(client);
  }
  bool empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    empty = idleClients_.empty();
  }
  if (empty) ORSK_LOGE("Can not init http client!");
  ORSK_LOGD("[ORSK HTTP] ORSKHTTPManager::init()");
}

bool ORSKHTTPManager::Request(HttpParams* params) {
  if (!params || params->url.empty()) {
    ORSK_LOGD("[ORSK HTTP] http params error! params is NULL or url is empty");
    return false;
  }
  if (params->opt == HTTP_OPT_POST && params->postBody.empty()) {
    ORSK_LOGD("[ORSK HTTP] http post data is empty!");
    return false;
  }
  if (params->opt != HTTP_OPT_POST && params->opt != HTTP_OPT_GET) {
    ORSK_LOGD("[ORSK HTTP] http not HTTP_OPT_POST or HTTP_OPT_GET!");
    return false;
  }
  const std::string seq = SeqText(params->url);
  // Bodies carry tokens and digests: the line shows the body empty.
  ORSK_LOGD("[ %s ][ORSK HTTP] request url : %s with postBody : %s opt:%d reqSeq:%d, reqTime:%lld", seq.c_str(),
            params->url.c_str(), "", params->opt, params->reqSeq, static_cast<long long>(params->reqTime));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto queued =
        std::make_unique<HttpParams>(params->opt, params->url, params->callback, params->postBody, params->userData);
    queued->reqSeq = params->reqSeq;
    queued->timeout = params->timeout;
    queued->dnsFlag = params->dnsFlag;
    queued->reqTime = HttpNowSeconds();
    requests_.push_back(std::move(queued));
    const unsigned long size = static_cast<unsigned long>(requests_.size());
    ORSK_LOGD("[ORSK HTTP] request que size:%lu", size);
    if (size > kQueueWarning) ORSK_LOGE("client manager request que size is overload:%lu", size);
  }
  GetHTTPClient();
  ORSK_LOGD("[ %s ][ORSK HTTP] make request %s finish and await network callback", seq.c_str(), params->url.c_str());
  return true;
}

void ORSKHTTPManager::GetHTTPClient() {
  ORSKHTTPClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idleClients_.empty()) {
      client = idleClients_.front();
      idleClients_.pop_front();
    }
  }
  if (!client) {
    ORSK_LOGD("[ORSK HTTP] can not get an idle http client");
    return;
  }
  ORSK_LOGD("[ORSK HTTP] get an idle http client");
  ORSK_LOGD("[ORSK HTTP] Get clientIdle successful");
  RunRequest(client);
}

void ORSKHTTPManager::RunRequest(ORSKHTTPClient* client) {
  const i32 limit = GetConfigManager()->Get<int>("ORSK_HTTP_TIMEOUT", 15);
  std::vector<std::unique_ptr<HttpParams>> expired;
  std::unique_ptr<HttpParams> fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const i64 now = HttpNowSeconds();
    while (!requests_.empty()) {
      const i64 age = now - requests_.front()->reqTime;
      if (age >= 0 && age < limit) {
        fresh = std::move(requests_.front());
        requests_.pop_front();
        break;
      }
      HttpParams* old = requests_.front().get();
      ORSK_LOGD("[ORSK HTTP] req timeout! reqSeq:%d, url:%s, c_time:%lld, req_time:%lld", old->reqSeq,
                old->url.c_str(), static_cast<long long>(now), static_cast<long long>(old->reqTime));
      expired.push_back(std::move(requests_.front()));
      requests_.pop_front();
    }
    if (!fresh) {
      ORSK_LOGD("[ORSK HTTP] have no available http request");
      client->ResetData();
      idleClients_.push_back(client);
    }
  }
  if (fresh) {
    ORSK_LOGD("[ORSK HTTP] http request url:%s, opt:%d, reqSeq:%d", fresh->url.c_str(), fresh->opt, fresh->reqSeq);
    if (!client->Request(*fresh, &ORSKHTTPManager::OnHTTPClientCallBack)) {
      ORSK_LOGD("[ORSK HTTP] http request fail url:%s, opt:%d, reqSeq:%d", fresh->url.c_str(), fresh->opt,
                fresh->reqSeq);
      RetrieveHTTPClient(client);
    }
    fresh.reset();
  }
  for (auto& request : expired) {
    std::string body;
    if (request->callback) request->callback(request->reqSeq, kHttpResultExpired, body, request->userData);
  }
}

void ORSKHTTPManager::RetrieveHTTPClient(ORSKHTTPClient* client) {
  if (!client) {
    ORSK_LOGE("[ORSK HTTP] retrieve a NULL http client ");
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  client->ResetData();
  idleClients_.push_back(client);
}

void ORSKHTTPManager::CountHostError(int result, i32 reqSeq, const std::string& url) {
  std::atomic<i32>* counter = nullptr;
  const char* name = nullptr;
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT: counter = &errorTimeOutCount_; name = "errorTimeOutCount"; break;
    case CURLE_COULDNT_RESOLVE_HOST: counter = &errorReshostCount_; name = "errorReshostCount"; break;
    case CURLE_COULDNT_CONNECT: counter = &errorConnectCount_; name = "errorConnectCount"; break;
    default:
      ORSK_LOGE("[ORSK HTTP] ORSKHTTPManager return host error, result:%d, reqSeq:%d, url:%s", result, reqSeq,
                url.c_str());
      return;
  }
  const i32 count = counter->fetch_add(1, std::memory_order_relaxed) + 1;
  if (count > kHostErrorReport) {
    ORSK_LOGE("[ORSK HTTP] ORSKHTTPManager return host error, result:%d, %s:%d, reqSeq:%d, url:%s", result, name,
              count, reqSeq, url.c_str());
    counter->store(0, std::memory_order_relaxed);
  }
}

void ORSKHTTPManager::OnHTTPClientCallBack(int result, const char* data, size_t size, ORSKHTTPClient* client) {
  ORSK_LOGD("[ORSK HTTP] get http Callback, result:%d", result);
  if (!client) return;
  ORSKHTTPManager* manager = GetHTTPManager();
  if (result == 0 && (client->responseCode() < 200 || client->responseCode() > 299)) {
    ORSK_LOGE("[ORSK HTTP] http reqSeq:%d, responseCode: %d, url:%s, body:%s", client->reqSeq(),
              client->responseCode(), client->url().c_str(), "");
    result = client->responseCode() == 0 ? kHttpResultNoStatus : client->responseCode();
  }
  if (result != 0) manager->CountHostError(result, client->reqSeq(), client->url());
  std::string body = data && size ? std::string(data, size) : std::string();
  ResponseCallback callback = client->userCallback();
  void* userData = client->userData();
  const i32 reqSeq = client->reqSeq();
  manager->RetrieveHTTPClient(client);
  if (callback) callback(reqSeq, result, body, userData);
  if (manager->QueuedRequestCount() > 0) manager->GetHTTPClient();
}

size_t ORSKHTTPManager::IdleClientCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idleClients_.size();
}

size_t ORSKHTTPManager::QueuedRequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void ORSKHTTPManager::TransferThreadStarted() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  ++runningThreads_;
}

void ORSKHTTPManager::TransferThreadEnded() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  --runningThreads_;
  threadsDone_.notify_all();
}

namespace {
thread_local bool tTransferThread = false;
}  // namespace

void MarkTransferThread() { tTransferThread = true; }

bool ORSKHTTPManager::WaitForTransfers(u64 timeoutMs) {
  // On a request thread (a callback that unloads the library) its own transfer is not waited
  // for: it ends once the callback returns.
  const int self = tTransferThread ? 1 : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(threadsMutex_);
  while (runningThreads_ > self || QueuedRequestCount() > 0) {
    if (threadsDone_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return runningThreads_ <= self && QueuedRequestCount() == 0;
    }
  }
  return true;
}

}  // namespace Nimbra::ORSK
