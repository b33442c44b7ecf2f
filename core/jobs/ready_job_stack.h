#pragma once
// The lock-free stack of ready jobs shared by every thread slot. Its head is the pair
// {top job, counter}, changed only by one 128-bit compare-and-swap (cmpxchg16b) that also
// increments the counter, so a job node that was popped and pushed again between a reader's
// load and its swap cannot be mistaken for the old top. Nodes are never freed while they can
// be on the stack (a group's memory is reset only after all of its jobs have finished).
#include "common/base/types.h"
#include "core/jobs/job.h"

namespace corvane {

class ReadyJobStack {
 public:
  ReadyJobStack() = default;
  ReadyJobStack(const ReadyJobStack&) = delete;
  ReadyJobStack& operator=(const ReadyJobStack&) = delete;

  // Pushes a chain first..last (linked through next) with one swap.
  void PushChain(Job* first, Job* last);
  // The top job, or null when the stack is empty.
  Job* Pop();
  bool LooksEmpty() const;

 private:
  union alignas(16) Head {
    struct {
      Job* top;
      u64 counter;
    } pair;
    unsigned __int128 word;
  };
  Head head_{};
};

}  // namespace corvane
