#include "fennick/foundation/http/httpclient.h"

#include <curl/curl.h>

#include <cerrno>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/http/httpmanager.h"
#include "fennick/foundation/task/librarythreads.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "platform/os/clock.h"

namespace Nimbra::ORSK {

namespace {

constexpr long kDefaultTimeoutSeconds = 15;
constexpr long kMaxRedirects = 2;

// Redirects may only keep the scheme of the URL they start from.
std::string RedirectProtocols(const std::string& url) {
  size_t colon = url.find("://");
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme == "http" ? "http" : "https";
}

bool HttpDnsEnabled() { return GetConfigManager()->Get<bool>("ORSK_HTTPDNS_ENABLE", true); }

}  // namespace

ORSKHTTPClient::ORSKHTTPClient() = default;

size_t ORSKHTTPClient::WriteBody(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<ORSKHTTPClient*>(client);
  if (!self) return 0;
  std::lock_guard<std::mutex> lock(self->bufferMutex_);
  self->responseBody_.append(data, size * count);
  return size * count;
}

size_t ORSKHTTPClient::WriteHeader(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<ORSKHTTPClient*>(client);
  if (!self) return 0;
  std::lock_guard<std::mutex> lock(self->bufferMutex_);
  self->responseHeaders_.append(data, size * count);
  return size * count;
}

std::string ORSKHTTPClient::TakeBody() {
  std::lock_guard<std::mutex> lock(bufferMutex_);
  std::string body;
  body.swap(responseBody_);
  return body;
}

void ORSKHTTPClient::ResetData() {
  ORSK_LOGD("[ORSK HTTP] http client reset data");
  url_.clear();
  postBody_.clear();
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    responseBody_.clear();
    responseHeaders_.clear();
  }
  requestHeaders_.clear();
  responseCode_ = 200;
  internalCallback_ = nullptr;
  userCallback_ = nullptr;
  callbackTarget_ = nullptr;
  userData_ = nullptr;
  opt_ = HTTP_OPT_NO;
  reqSeq_ = 0;
  reqTime_ = 0;
  timeout_ = 0;
  dnsFlag_ = HttpDnsEnabled();
}

bool ORSKHTTPClient::Request(const HttpParams& params, InternalCallback internal) {
  if (params.opt == HTTP_OPT_NO) {
    ORSK_LOGE("[ORSK HTTP] http_opt_ != HTTP_OPT_NO");
    return false;
  }
  url_ = params.url;
  opt_ = params.opt;
  reqSeq_ = params.reqSeq;
  postBody_ = params.postBody;
  userCallback_ = params.callback;
  userData_ = params.userData;
  reqTime_ = params.reqTime;
  timeout_ = params.timeout;
  requestHeaders_ = params.headers;
  dnsFlag_ = HttpDnsEnabled() ? params.dnsFlag : false;
  internalCallback_ = internal;
  callbackTarget_ = this;
  ORSK_LOGD("[ORSK HTTP] httpclient Create Request Thread start");

  ORSKHTTPManager* manager = GetHTTPManager();
  manager->TransferThreadStarted();
  int rc = GetHttpTestHooks().failThreadStart ? EAGAIN : StartLibraryThread([this, manager] {
    MarkTransferThread();
    void (*after)() = GetHttpTestHooks().afterTransferEnded;  // read while the transfer counts
    CreateRequestThreadCallBack(this);
    manager->TransferThreadEnded();
    if (after) after();
  });
  if (rc != 0) {
    ORSK_LOGE("[ORSK HTTP] httpclient Create Request Thread fail:%d", rc);
    internalCallback_(kHttpResultFailedInit, nullptr, 0, this);
    manager->TransferThreadEnded();
  }
  return true;
}

void ORSKHTTPClient::CreateRequestThreadCallBack(ORSKHTTPClient* client) {
  ORSK_LOGD("[ORSK HTTP] httpclient Create Request Thread callback");
  if (!client) {
    ORSK_LOGE("[ORSK HTTP] null httpClient");
    return;
  }
  switch (client->opt_) {
    case HTTP_OPT_GET: client->SendReadRequest(); break;
    case HTTP_OPT_POST: client->SendPostRequest(); break;
    default: ORSK_LOGD("[ORSK HTTP] httpclient Create Request Thread callback opt is no"); break;
  }
}

void ORSKHTTPClient::SendReadRequest() { Send(false); }
void ORSKHTTPClient::SendPostRequest() { Send(true); }

void ORSKHTTPClient::Send(bool post) {
  if (post) {
    ORSK_LOGD("[ORSK HTTP] httpclient post start curl, seq:%d", reqSeq_);
  } else {
    ORSK_LOGD("[ORSK HTTP] httpclient get start curl, seq:%d", reqSeq_);
  }
  CURL* handle = GetHttpTestHooks().failEasyHandle ? nullptr : curl_easy_init();
  if (!handle) {
    ORSK_LOGE("[ORSK HTTP] curl_handle NULL");
    internalCallback_(kHttpResultFailedInit, nullptr, 0, callbackTarget_);
    return;
  }
  const long timeout = timeout_ > 0 ? timeout_ : kDefaultTimeoutSeconds;
  std::string certPath = ORSKFileUtils::GetInstance()->GetModuleDir() + "cacert.pem";
  ORSK_LOGI("cert path:%s", certPath.c_str());
  std::string protocols = RedirectProtocols(url_);

  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
  if (post) curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
  if (post) curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CAINFO, certPath.c_str());
  if (!post) {
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &ORSKHTTPClient::WriteHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ORSKHTTPClient::WriteBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 60L);
  curl_slist* headerList = nullptr;
  if (post) {
    for (const auto& [name, value] : requestHeaders_) {
      std::string line = name + ": " + value;
      headerList = curl_slist_append(headerList, line.c_str());
    }
    if (headerList) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody_.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody_.size()));
  }

  const i64 startSeconds = HttpNowSeconds();
  const u64 startTick = os::TickMilliseconds();
  CURLcode code = curl_easy_perform(handle);
  const long long transferSeconds = static_cast<long long>((os::TickMilliseconds() - startTick) / 1000);
  if (post) {
    ORSK_LOGD("[ORSK HTTP] httpclient post seq:%d curl_easy_perform and retCode:%d with left_timeout:%d", reqSeq_,
              static_cast<int>(code), static_cast<int>(timeout));
    curl_slist_free_all(headerList);
    ORSK_LOGD("[ORSK HTTP] http client statistic starttime:%lld, reqissuetiem:%lld, reqrequestime:%lld",
              static_cast<long long>(startSeconds), transferSeconds,
              static_cast<long long>(HttpNowSeconds() - reqTime_));
  }

  long status = 0;
  CURLcode infoCode = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  responseCode_ = static_cast<i32>(status);
  if (post) {
    ORSK_LOGD("[ORSK HTTP] POST method get http response code result:%d, code:%ld", static_cast<int>(infoCode),
              status);
  } else {
    if (infoCode != CURLE_OK) ORSK_LOGE("Curl curl_easy_getinfo failed: %s\n", curl_easy_strerror(infoCode));
    ORSK_LOGD("[ORSK HTTP] Get method get http response code get http response code result:%d, code:%ld",
              static_cast<int>(infoCode), status);
  }
  curl_easy_cleanup(handle);

  if (code != CURLE_OK) {
    ORSK_LOGD("[ORSK HTTP] httpclient get curl easy perform return retcode:%d, url:%s seq:%d", static_cast<int>(code),
              url_.c_str(), reqSeq_);
    internalCallback_(static_cast<int>(code), nullptr, 0, callbackTarget_);
    return;
  }
  std::string body = TakeBody();
  internalCallback_(0, body.data(), body.size(), callbackTarget_);
}

}  // namespace Nimbra::ORSK
