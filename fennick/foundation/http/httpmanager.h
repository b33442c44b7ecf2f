#pragma once
// The pool of four HTTP clients and the queue of waiting requests. Every accepted request gets
// exactly one callback, on a request thread (or, when its thread cannot start, on the thread
// that handed it to a client).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "fennick/foundation/http/httpclient.h"

namespace Nimbra::ORSK {

// Tests only: a clock for queue times, and failures of the handle and of the thread.
struct HttpTestHooks {
  i64 (*now)() = nullptr;
  bool failEasyHandle = false;
  bool failThreadStart = false;
  // Run by a request thread after it reported its end, before it returns.
  void (*afterTransferEnded)() = nullptr;
};
HttpTestHooks& GetHttpTestHooks();

class ORSKHTTPManager {
 public:
  ORSKHTTPManager();
  virtual ~ORSKHTTPManager();  // only once no transfer runs

  virtual int GetHTTPClientCount() { return 4; }
  virtual void InitHttpClient();
  virtual void GetHTTPClient();

  // False: refused, no callback will come. True: exactly one callback will come.
  bool Request(HttpParams* params);
  static void OnHTTPClientCallBack(int result, const char* data, size_t size, ORSKHTTPClient* client);
  void RetrieveHTTPClient(ORSKHTTPClient* client);

  size_t IdleClientCount();
  size_t QueuedRequestCount();

  // Waits until no transfer runs (but the calling request thread's own) and nothing is queued,
  // at most timeoutMs; false on time-out.
  bool WaitForTransfers(u64 timeoutMs);
  // Request threads report their start and end, so unload can wait for them.
  void TransferThreadStarted();
  void TransferThreadEnded();

 private:
  void RunRequest(ORSKHTTPClient* client);
  void CountHostError(int result, i32 reqSeq, const std::string& url);

  bool initialised_ = false;
  std::deque<ORSKHTTPClient*> idleClients_;
  std::deque<std::unique_ptr<HttpParams>> requests_;
  std::mutex mutex_;
  std::atomic<i32> errorTimeOutCount_{0};
  std::atomic<i32> errorReshostCount_{0};
  std::atomic<i32> errorConnectCount_{0};

  std::mutex threadsMutex_;
  std::condition_variable threadsDone_;
  i32 runningThreads_ = 0;
};

ORSKHTTPManager* GetHTTPManager();  // ORSKSingleton<ORSKHTTPManager>::GetInstance()

// Seconds since the epoch as the request queue counts them.
i64 HttpNowSeconds();

// Marks the calling thread as a request thread, at its start.
void MarkTransferThread();

}  // namespace Nimbra::ORSK
