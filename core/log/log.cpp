#include "core/log/log.h"

#include <atomic>
#include <mutex>

#include "core/memory/tracked_allocator.h"
#include "core/scheduler/update_scheduler.h"
#include "platform/os/thread.h"

namespace corvane {

namespace {
void LogNothing(const char*) {}

std::atomic<u32> gMainThreadId{0};
std::atomic<LogCallback> gSlots[5] = {{&LogNothing}, {&LogNothing}, {&LogNothing}, {&LogNothing}, {&LogNothing}};

// Texts of other threads, oldest first. Allocated once and never destroyed, so that workers
// still running while the image is torn down find it intact.
struct LogQueue {
  struct Entry {
    int slot = 0;
    LibString text;
  };
  std::mutex mutex;
  Entry entries[kLogQueueCapacity];
  size_t head = 0;   // oldest entry
  size_t count = 0;  // guarded by mutex; mirrored in pending for a lock-free check
  std::atomic<size_t> pending{0};
  std::atomic<u64> dropped{0};
};

LogQueue& Queue() {
  static LogQueue* queue = new LogQueue;
  return *queue;
}

void Enqueue(int slot, const char* text) {
  LogQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (q.count == kLogQueueCapacity) {
    q.head = (q.head + 1) % kLogQueueCapacity;
    --q.count;
    q.dropped.fetch_add(1, std::memory_order_relaxed);
  }
  LogQueue::Entry& e = q.entries[(q.head + q.count) % kLogQueueCapacity];
  e.slot = slot;
  e.text.assign(text);
  ++q.count;
  q.pending.store(q.count, std::memory_order_release);
}

// Main thread only. Each text is taken out under the lock and handed over without it, so a
// callback may log again (a nested flush has its own scratch text).
void Flush() {
  LogQueue& q = Queue();
  if (q.pending.load(std::memory_order_acquire) == 0) return;
  LibString text;  // swapped with the entries, so the buffers go round
  for (;;) {
    int slot;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      if (q.count == 0) return;
      LogQueue::Entry& e = q.entries[q.head];
      slot = e.slot;
      text.swap(e.text);
      q.head = (q.head + 1) % kLogQueueCapacity;
      --q.count;
      q.pending.store(q.count, std::memory_order_release);
    }
    gSlots[slot].load(std::memory_order_acquire)(text.c_str());
  }
}

void Forward(int slot, const char* text) {
  if (!text) text = "";
  if (!IsMainThread()) {
    Enqueue(slot, text);
    return;
  }
  Flush();
  gSlots[slot].load(std::memory_order_acquire)(text);
}

std::atomic<bool> gSchedulerEnsured{false};
thread_local bool tEnsuringScheduler = false;
}  // namespace

u32 MainThreadId() { return gMainThreadId.load(std::memory_order_relaxed); }
void SetMainThreadId(u32 id) { gMainThreadId.store(id, std::memory_order_relaxed); }

bool IsMainThread() {
  // The guard keeps a scheduler whose construction asks this question from recursing.
  if (!gSchedulerEnsured.load(std::memory_order_acquire) && !tEnsuringScheduler) {
    tEnsuringScheduler = true;
    GetUpdateScheduler();
    tEnsuringScheduler = false;
    gSchedulerEnsured.store(true, std::memory_order_release);
  }
  return os::CurrentThreadId() == MainThreadId();
}

void ManagedLog0(const char* text) { Forward(0, text); }
void ManagedLog1(const char* text) { Forward(1, text); }
void ManagedLog2(const char* text) { Forward(2, text); }

void FlushQueuedLogs() {
  if (IsMainThread()) Flush();
}

size_t QueuedLogCount() { return Queue().pending.load(std::memory_order_acquire); }
u64 DroppedLogCount() { return Queue().dropped.load(std::memory_order_relaxed); }

void SetLogSlot(int slot, LogCallback callback) {
  if (slot < 1 || slot > 5) return;
  gSlots[slot - 1].store(callback ? callback : &LogNothing, std::memory_order_release);
}

}  // namespace corvane
