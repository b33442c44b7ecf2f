#include "core/log/log.h"

#include <atomic>

#include "platform/os/thread.h"

namespace corvane {

namespace {
void LogNothing(const char*) {}

std::atomic<u32> gMainThreadId{0};
std::atomic<LogCallback> gSlots[5] = {{&LogNothing}, {&LogNothing}, {&LogNothing}, {&LogNothing}, {&LogNothing}};

void Forward(int slot, const char* text) {
  if (!IsMainThread()) return;
  gSlots[slot].load(std::memory_order_acquire)(text ? text : "");
}
}  // namespace

u32 MainThreadId() { return gMainThreadId.load(std::memory_order_relaxed); }
void SetMainThreadId(u32 id) { gMainThreadId.store(id, std::memory_order_relaxed); }
bool IsMainThread() { return os::CurrentThreadId() == MainThreadId(); }

void ManagedLog0(const char* text) { Forward(0, text); }
void ManagedLog1(const char* text) { Forward(1, text); }
void ManagedLog2(const char* text) { Forward(2, text); }

void FlushQueuedLogs() {}

void SetLogSlot(int slot, LogCallback callback) {
  if (slot < 1 || slot > 5) return;
  gSlots[slot - 1].store(callback ? callback : &LogNothing, std::memory_order_release);
}

}  // namespace corvane
