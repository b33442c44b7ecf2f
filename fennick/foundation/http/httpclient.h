#pragma once
// One libcurl transfer at a time, each on a detached thread of its own.
#include <map>
#include <mutex>
#include <string>

#include "fennick/foundation/http/httpparams.h"

namespace Nimbra::ORSK {

class ORSKHTTPClient;
// The manager's handler of every finished transfer: (result, body bytes, size, client).
using InternalCallback = void (*)(int result, const char* data, size_t size, ORSKHTTPClient* client);

class ORSKHTTPClient {
 public:
  ORSKHTTPClient();

  // Copies the request and starts its thread. False (no callback) for a request of kind
  // HTTP_OPT_NO. A thread that cannot start answers result 2 at once, on this thread.
  bool Request(const HttpParams& params, InternalCallback internal);
  void ResetData();

  // libcurl's write and header callbacks.
  static size_t WriteBody(char* data, size_t size, size_t count, void* client);
  static size_t WriteHeader(char* data, size_t size, size_t count, void* client);

  // What the manager reads back before the client is reused.
  i32 reqSeq() const { return reqSeq_; }
  i32 responseCode() const { return responseCode_; }
  const std::string& url() const { return url_; }
  ResponseCallback userCallback() const { return userCallback_; }
  void* userData() const { return userData_; }
  std::string TakeBody();

 private:
  static void CreateRequestThreadCallBack(ORSKHTTPClient* client);
  void SendReadRequest();
  void SendPostRequest();
  void Send(bool post);

  std::string url_;
  i32 opt_ = HTTP_OPT_NO;
  std::string postBody_;
  std::string responseBody_;
  std::string responseHeaders_;
  std::map<std::string, std::string> requestHeaders_;
  InternalCallback internalCallback_ = nullptr;
  ResponseCallback userCallback_ = nullptr;
  i32 responseCode_ = 200;
  i32 reqSeq_ = 0;
  ORSKHTTPClient* callbackTarget_ = nullptr;
  void* userData_ = nullptr;
  std::mutex bufferMutex_;
  i64 reqTime_ = 0;
  i32 timeout_ = 0;
  bool dnsFlag_ = true;
};

}  // namespace Nimbra::ORSK
