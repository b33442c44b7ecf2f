#include "platform/loginsdk/common/delivery_thread.h"

#include <chrono>

namespace loginsdk {

bool DeliveryThread::Post(const void* owner, std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) {
    stopping_ = false;
    started_ = true;
    lock.unlock();
    if (!thread_.Start(
            [this] {
              Run();
              return 0u;
            },
            name_.c_str(), 0, 2)) {
      lock.lock();
      started_ = false;
      return false;
    }
    lock.lock();
  }
  tasks_.push_back(Task{owner, std::move(task)});
  changed_.notify_all();
  return true;
}

void DeliveryThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  threadId_ = os::CurrentThreadId();
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) break;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    running_ = task.owner;
    lock.unlock();
    task.run();
    task.run = nullptr;  // captured references are dropped outside the lock
    lock.lock();
    busy_ = false;
    running_ = nullptr;
    changed_.notify_all();
  }
}

void DeliveryThread::Cancel(const void* owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::deque<Task> dropped;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!owner || it->owner == owner) {
      dropped.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  const bool self = started_ && os::CurrentThreadId() == threadId_;
  if (!self) changed_.wait(lock, [&] { return !busy_ || (owner && running_ != owner); });
  lock.unlock();
  dropped.clear();  // the tasks' captures are released outside the lock
}

bool DeliveryThread::WaitIdle(u32 timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return tasks_.empty() && !busy_; });
}

void DeliveryThread::Stop() {
  Cancel(nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    if (os::CurrentThreadId() == threadId_) return;
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.Join();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  stopping_ = false;
  threadId_ = 0;
}

bool DeliveryThread::OnDeliveryThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && os::CurrentThreadId() == threadId_;
}

}  // namespace loginsdk
