/*
 * Wraps pthreads to start, name, prioritise and join threads. A joinable thread keeps its entry,
 * settings and result in one heap block, which Start fills before pthread_create and ThreadMain
 * uses through a raw pointer; the block must outlive the thread, so Join or the destructor waits
 * first. Detached threads have no such owner and free their entry themselves.
 */
#include "platform/os/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace os {

namespace {
// Nice values standing in for the Windows relative priorities -2 .. +2.
constexpr int kNiceForRelative[5] = {10, 5, 0, -5, -10};
}  // namespace

PriorityMapping MapPriority(i32 level) {
  switch (level) {
    case 0: return {true, -2};
    case 1: return {true, -1};
    case 2: return {false, 0};
    case 3: return {true, 0};
    case 4: return {true, 2};
    default: return {true, 0};
  }
}

u32 CurrentProcessId() { return static_cast<u32>(::getpid()); }

u32 CurrentThreadId() {
  // Constant-initialised, so a read needs no guard; no thread has id 0.
  constinit thread_local u32 id = 0;
  if (id == 0) id = static_cast<u32>(::syscall(SYS_gettid));
  return id;
}

i32 CurrentThreadRelativePriority() {
  errno = 0;
  // A failed call returns -1, which falls in the middle band below and so reads as 0.
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
  if (nice >= 10) return -2;
  if (nice >= 5) return -1;
  if (nice > -5) return 0;
  if (nice > -10) return 1;
  return 2;
}

std::string CurrentThreadName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

void SleepMilliseconds(u32 ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted sleep writes the time left back into ts, so the loop resumes with the
  // remainder; 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

void YieldThread() { sched_yield(); }

namespace {
void* DetachedMain(void* arg) {
  // Takes ownership of the heap copy, which is freed once the entry has run.
  std::unique_ptr<std::function<void()>> entry(static_cast<std::function<void()>*>(arg));
  (*entry)();
  return nullptr;
}
}  // namespace

int StartDetachedThread(std::function<void()> entry) {
  auto* heapEntry = new std::function<void()>(std::move(entry));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, &DetachedMain, heapEntry);
  pthread_attr_destroy(&attr);
  // DetachedMain never ran, so the entry is still owned here.
  if (rc != 0) delete heapEntry;
  return rc;
}

struct Thread::State {
  Entry entry;
  std::string name;
  i32 priority = 2;
  // Atomic because Id() may read it while the new thread is storing it.
  std::atomic<u32> id{0};
  u32 result = 0;
  pthread_t handle{};
  bool joinable = false;
};

static void* ThreadMain(void* arg) {
  auto* state = static_cast<Thread::State*>(arg);
  state->id.store(CurrentThreadId(), std::memory_order_release);
  PriorityMapping p = MapPriority(state->priority);
  // Linux keeps nice values per thread, so passing the thread id changes this thread alone. Level
  // 0 gives relative -2, index 0, nice 10; level 4 gives 2, index 4, nice -10.
  if (p.apply) {
    // Raising priority needs privileges on Linux; a refusal leaves the inherited priority.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), kNiceForRelative[p.relative + 2]);
  }
  if (!state->name.empty()) {
    // pthread_setname_np rejects a longer name outright instead of cutting it.
    std::string shortName = state->name.substr(0, 15);  // the kernel keeps 15 characters
    pthread_setname_np(pthread_self(), shortName.c_str());
  }
  state->result = state->entry();
  return nullptr;
}

Thread::~Thread() {
  if (Joinable()) Join();
}

bool Thread::Start(Entry entry, const char* name, size_t stackSize, i32 priorityLevel) {
  if (Joinable()) return false;
  auto state = std::make_shared<State>();
  state->entry = std::move(entry);
  state->name = name ? name : "";
  state->priority = priorityLevel;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) {
    // pthread_attr_setstacksize refuses sizes below this minimum.
    if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) stackSize = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, stackSize);
  }
  int rc = pthread_create(&state->handle, &attr, &ThreadMain, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  state->joinable = true;
  // Replaced only on success, so a refused start keeps the previous thread's result block and id.
  state_ = std::move(state);
  return true;
}

u32 Thread::Join() {
  // A second Join gives 0, not the earlier result.
  if (!Joinable()) return 0;
  pthread_join(state_->handle, nullptr);
  state_->joinable = false;
  return state_->result;
}

bool Thread::Joinable() const { return state_ && state_->joinable; }

u32 Thread::Id() const { return state_ ? state_->id.load(std::memory_order_acquire) : 0; }

}  // namespace os
