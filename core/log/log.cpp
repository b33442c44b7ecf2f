#include "core/log/log.h"

#include <atomic>
#include <mutex>

#include "common/base/teardown.h"
#include "core/memory/tracked_allocator.h"
#include "core/scheduler/update_scheduler.h"
#include "platform/os/thread.h"

namespace corvane {

namespace {
void LogNothing(const char*) {}

std::atomic<LogCallback> gSlots[5] = {{&LogNothing}, {&LogNothing}, {&LogNothing}, {&LogNothing}, {&LogNothing}};

// Texts of other threads, oldest first. Made on first use; the library's unload frees it
// after the workers were joined.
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

std::atomic<LogQueue*> gQueue{nullptr};
constinit std::mutex gQueueMutex;

void DestroyQueue() { delete gQueue.exchange(nullptr, std::memory_order_acq_rel); }

LogQueue& Queue() {
  LogQueue* q = gQueue.load(std::memory_order_acquire);
  if (q) return *q;
  std::lock_guard<std::mutex> lock(gQueueMutex);
  q = gQueue.load(std::memory_order_relaxed);
  if (!q) {
    q = new LogQueue;
    base::AtTeardown(&DestroyQueue);
    gQueue.store(q, std::memory_order_release);
  }
  return *q;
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
  LogQueue* queue = gQueue.load(std::memory_order_acquire);
  if (!queue || queue->pending.load(std::memory_order_acquire) == 0) return;
  LogQueue& q = *queue;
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

thread_local bool tEnsuringScheduler = false;
}  // namespace

void SetMainThreadId(u32 id) { detail::gMainThreadId.store(id, std::memory_order_relaxed); }

bool IsMainThread() {
  // The guard keeps a scheduler whose construction asks this question from recursing.
  // The library's unload does not bring it back while it frees it.
  if (!UpdateScheduler::Existing() && !tEnsuringScheduler && !base::TeardownRunning()) {
    tEnsuringScheduler = true;
    GetUpdateScheduler();
    tEnsuringScheduler = false;
  }
  return os::CurrentThreadId() == MainThreadId();
}

void ManagedLog0(const char* text) { Forward(0, text); }
void ManagedLog1(const char* text) { Forward(1, text); }
void ManagedLog2(const char* text) { Forward(2, text); }

void FlushQueuedLogs() {
  if (IsMainThread()) Flush();
}

size_t QueuedLogCount() {
  LogQueue* q = gQueue.load(std::memory_order_acquire);
  return q ? q->pending.load(std::memory_order_acquire) : 0;
}
u64 DroppedLogCount() {
  LogQueue* q = gQueue.load(std::memory_order_acquire);
  return q ? q->dropped.load(std::memory_order_relaxed) : 0;
}

void SetLogSlot(int slot, LogCallback callback) {
  if (slot < 1 || slot > 5) return;
  gSlots[slot - 1].store(callback ? callback : &LogNothing, std::memory_order_release);
}

}  // namespace corvane
