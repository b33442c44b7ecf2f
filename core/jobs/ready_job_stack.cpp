#include "core/jobs/ready_job_stack.h"

namespace corvane {

namespace {

// Inlined cmpxchg16b; the legacy builtin is the one GCC and Clang expand in place (the
// __atomic form goes through libatomic) and the one ThreadSanitizer understands.
#if defined(__x86_64__)
__attribute__((target("cx16")))
#endif
inline bool Swap128(unsigned __int128* word, unsigned __int128& expected, unsigned __int128 desired) {
  unsigned __int128 seen = __sync_val_compare_and_swap(word, expected, desired);
  if (seen == expected) return true;
  expected = seen;
  return false;
}

}  // namespace

void ReadyJobStack::PushChain(Job* first, Job* last) {
  if (!first) return;
  Head seen;
  // Acquire: a torn or stale read only makes the first swap fail.
  seen.pair.counter = __atomic_load_n(&head_.pair.counter, __ATOMIC_ACQUIRE);
  seen.pair.top = __atomic_load_n(&head_.pair.top, __ATOMIC_ACQUIRE);
  for (;;) {
    last->next.store(seen.pair.top, std::memory_order_relaxed);
    Head desired;
    desired.pair.top = first;
    desired.pair.counter = seen.pair.counter + 1;
    if (Swap128(&head_.word, seen.word, desired.word)) return;
  }
}

Job* ReadyJobStack::Pop(i32 slot) {
  if (slot < 0 || slot >= 4) return PopUnmarked();
  std::atomic<u32>& mark = marks_[slot].sequence;
  const u32 s = mark.load(std::memory_order_relaxed);
  // Sequentially consistent mark and head loads pair with the releaser's mark loads: either
  // the releaser sees this pop, or this pop sees the stack after the released group's last
  // job left it.
  mark.store(s + 1, std::memory_order_seq_cst);
  Job* job = PopUnmarked();
  mark.store(s + 2, std::memory_order_release);
  return job;
}

void ReadyJobStack::WaitForPoppers() const {
  for (const PopMark& m : marks_) {
    const u32 s = m.sequence.load(std::memory_order_seq_cst);
    if (s & 1u)
      while (m.sequence.load(std::memory_order_acquire) == s) {
      }
  }
}

Job* ReadyJobStack::PopUnmarked() {
  Head seen;
  seen.pair.counter = __atomic_load_n(&head_.pair.counter, __ATOMIC_SEQ_CST);
  seen.pair.top = __atomic_load_n(&head_.pair.top, __ATOMIC_SEQ_CST);
  for (;;) {
    Job* top = seen.pair.top;
    if (!top) return nullptr;
    Head desired;
    desired.pair.top = top->next.load(std::memory_order_relaxed);
    desired.pair.counter = seen.pair.counter + 1;
    if (Swap128(&head_.word, seen.word, desired.word)) return top;
  }
}

bool ReadyJobStack::LooksEmpty() const { return __atomic_load_n(&head_.pair.top, __ATOMIC_RELAXED) == nullptr; }

}  // namespace corvane
