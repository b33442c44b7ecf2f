#pragma once
// The thread on which a fake SDK calls its client back: tasks run one at a time, in the order
// they were posted. Each task names an owner, so that the owner's pending tasks can be cancelled
// and its running one waited for, as an SDK does when its client shuts it down.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/os/thread.h"

namespace loginsdk {

class DeliveryThread {
 public:
  explicit DeliveryThread(std::string name) : name_(std::move(name)) {}
  ~DeliveryThread() { Stop(); }
  DeliveryThread(const DeliveryThread&) = delete;
  DeliveryThread& operator=(const DeliveryThread&) = delete;

  // Queues a task; starts the thread on first use. False when the thread cannot start.
  bool Post(const void* owner, std::function<void()> task);
  // Drops the pending tasks of owner (all tasks for a null owner) and, unless called from the
  // delivery thread itself, waits until a running task of that owner has returned.
  void Cancel(const void* owner);
  // Waits until no task is pending or running; false after timeoutMs (a safety net for tests).
  bool WaitIdle(u32 timeoutMs);
  // Cancels everything and joins the thread (not from the thread itself).
  void Stop();
  bool OnDeliveryThread() const;

 private:
  void Run();
  struct Task {
    const void* owner;
    std::function<void()> run;
  };
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  const void* running_ = nullptr;
  bool busy_ = false;
  bool stopping_ = false;
  bool started_ = false;
  u32 threadId_ = 0;
  os::Thread thread_;
};

}  // namespace loginsdk
