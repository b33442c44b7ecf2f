#pragma once
// A worker thread with a priority level and a debugger-visible name, over the OS layer.
// Priority levels: 0 lowest, 1 below normal, 2 keep the priority the thread was created
// with, 3 normal, 4 highest; any other level counts as normal.
#include <atomic>

#include "common/base/types.h"
#include "platform/os/thread.h"

namespace corvane {

class PlatformThread {
 public:
  using Entry = u32 (*)(void* argument);

  PlatformThread() = default;
  ~PlatformThread();  // joins a thread that is still running
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // Runs entry(argument) on a new thread (stackSize 0: the default). False, with nothing
  // started, when the thread is running already or the OS refuses the thread.
  bool Start(Entry entry, void* argument, size_t stackSize);
  // Waits until the entry has returned; its result (0 when nothing was started).
  u32 Join();

  void SetPriority(i32 level) { priority_ = level; }
  i32 Priority() const { return priority_; }
  // The name is borrowed: it must outlive the start of the thread.
  void SetName(const char* name) { name_ = name; }
  const char* Name() const { return name_; }

  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  void RequestStop() { stopRequest_.store(true, std::memory_order_release); }
  bool StopRequested() const { return stopRequest_.load(std::memory_order_acquire); }
  // OS id of the started thread; 0 until it runs.
  u32 Id() const { return handle_.Id(); }

  static u32 GetCurrentThreadId();

 private:
  os::Thread handle_;
  void* argument_ = nullptr;
  Entry entry_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequest_{false};
  i32 priority_ = 2;
  const char* name_ = nullptr;
};

}  // namespace corvane
