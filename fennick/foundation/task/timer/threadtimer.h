#pragma once
// A thread that calls back once a period until it is stopped. The thread owns the timer: it
// deletes it when it ends, so whoever stops a timer must forget it.
#include <condition_variable>
#include <mutex>
#include <string>

#include "common/base/types.h"

namespace Nimbra::ORSK {

class ORSKThreadTimer;
using TimerCallback = void (*)(void* context, ORSKThreadTimer* timer);

class ORSKThreadTimer {
 public:
  ORSKThreadTimer(double periodSeconds, TimerCallback callback, void* context);
  virtual ~ORSKThreadTimer();

  // 0 when the thread started; -1 when already running; the negated OS error when the thread
  // could not start (the timer is then not running and still belongs to the caller).
  int start();
  void stop();

  // Blocks until every timer thread of the process but the calling one has ended.
  static void WaitForAllThreads();
  static int LiveThreadsForTesting();
  static void SetFailStartForTesting(bool fail);

 private:
  static void StartRoutine(ORSKThreadTimer* timer);
  void runloop();

  std::string name_;
  bool running_ = false;
  bool stopRequested_ = false;
  double period_;
  TimerCallback callback_;
  void* context_;
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace Nimbra::ORSK
