#include "fennick/foundation/task/timer/threadtimer.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/foundation/task/librarythreads.h"

namespace Nimbra::ORSK {

namespace {
struct TimerThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int live = 0;
};
TimerThreads& Threads() {
  return *ORSKSingleton<TimerThreads>::GetInstance();
}
std::atomic<bool> gFailStart{false};
thread_local bool tTimerThread = false;
}  // namespace

ORSKThreadTimer::ORSKThreadTimer(double periodSeconds, TimerCallback callback, void* context)
    : period_(periodSeconds), callback_(callback), context_(context) {}

ORSKThreadTimer::~ORSKThreadTimer() = default;

void ORSKThreadTimer::SetFailStartForTesting(bool fail) { gFailStart.store(fail); }

int ORSKThreadTimer::LiveThreadsForTesting() {
  std::lock_guard<std::mutex> lock(Threads().mutex);
  return Threads().live;
}

void ORSKThreadTimer::WaitForAllThreads() {
  // On a timer thread (a task that unloads the library) its own thread is not waited for: it
  // ends once the call returns and its timer sees the stop.
  const int self = tTimerThread ? 1 : 0;
  std::unique_lock<std::mutex> lock(Threads().mutex);
  Threads().ended.wait(lock, [self] { return Threads().live <= self; });
}

int ORSKThreadTimer::start() {
  ORSK_LOGD("timer start");
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    ORSK_LOGD("timer is running,this call will return");
    return -1;
  }
  running_ = true;
  {
    std::lock_guard<std::mutex> threadsLock(Threads().mutex);
    ++Threads().live;
  }
  int rc = gFailStart.load() ? EAGAIN : StartLibraryThread([this] { StartRoutine(this); });
  if (rc != 0) {
    running_ = false;
    std::lock_guard<std::mutex> threadsLock(Threads().mutex);
    --Threads().live;
    Threads().ended.notify_all();
    return -rc;
  }
  return 0;
}

void ORSKThreadTimer::stop() {
  ORSK_LOGD("timer stop");
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    ORSK_LOGD("will notify timer thread");
    running_ = false;
    stopRequested_ = true;
    wake_.notify_all();
  } else {
    ORSK_LOGD("timer is stop, this call will return");
  }
}

void ORSKThreadTimer::StartRoutine(ORSKThreadTimer* timer) {
  tTimerThread = true;
  ORSK_LOGD("timer runloop start");
  timer->runloop();
  delete timer;
  ORSK_LOGD("timer runloop end");
  std::lock_guard<std::mutex> lock(Threads().mutex);
  --Threads().live;
  Threads().ended.notify_all();
}

void ORSKThreadTimer::runloop() {
  ORSK_LOGD("Timer thread will circulation");
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopRequested_) {
    ORSK_LOGD("timer will return");
    stopRequested_ = false;
    return;
  }
  for (;;) {
    ORSK_LOGD("timer is waiting");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(period_));
    // One wait: any wake-up without a stop request counts as the end of a period.
    wake_.wait_until(lock, deadline);
    ORSK_LOGD("timer wakeup");
    if (stopRequested_) {
      stopRequested_ = false;
      ORSK_LOGD("timer wakeup, will return");
      return;
    }
    lock.unlock();
    ORSK_LOGD("timer running");
    callback_(context_, this);
    lock.lock();
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    ORSK_LOGD("timer will while");
    if (stopRequested_) {
      ORSK_LOGD("timer will return");
      stopRequested_ = false;
      return;
    }
  }
}

}  // namespace Nimbra::ORSK
