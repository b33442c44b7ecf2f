#include "core/thread/platform_thread.h"

namespace corvane {

PlatformThread::~PlatformThread() { Join(); }

u32 PlatformThread::GetCurrentThreadId() { return os::CurrentThreadId(); }

bool PlatformThread::Start(Entry entry, void* argument, size_t stackSize) {
  if (!entry || running_.load(std::memory_order_acquire)) return false;
  // A thread that ran to its end is joined before its handle is reused.
  if (handle_.Joinable()) handle_.Join();
  argument_ = argument;
  entry_ = entry;
  stopRequest_.store(false, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  const bool started = handle_.Start(
      [this]() -> u32 {
        const u32 result = entry_(argument_);
        // Full fence: everything the entry wrote is visible before the flag drops.
        running_.store(false, std::memory_order_seq_cst);
        return result;
      },
      name_, stackSize, priority_);
  if (!started) running_.store(false, std::memory_order_release);
  return started;
}

u32 PlatformThread::Join() { return handle_.Joinable() ? handle_.Join() : 0; }

}  // namespace corvane
