#pragma once
// The lock-free stack of ready jobs shared by every thread slot. Its head is the pair
// {top job, counter}, changed only by one 128-bit compare-and-swap (cmpxchg16b) that also
// increments the counter, so a job node that was popped and pushed again between a reader's
// load and its swap cannot be mistaken for the old top. Nodes are never freed while they can
// be on the stack (a group's memory is reset only after all of its jobs have finished).
//
// A popper reads the next pointer of the top it loaded before its swap; that top may have been
// popped, run and its group released meanwhile. Pops by the thread slots 0 to 3 therefore mark
// themselves, and whoever resets a finished group's memory first waits for the pops that were
// in progress (WaitForPoppers), so that memory is never reused under a reader.
#include <atomic>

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
  // The top job, or null when the stack is empty. slot 0 to 3 marks the pop for
  // WaitForPoppers; other callers must not overlap a group's release.
  Job* Pop(i32 slot = -1);
  // Returns once every marked pop in progress at the call has ended.
  void WaitForPoppers() const;
  bool LooksEmpty() const;

 private:
  Job* PopUnmarked();

  union alignas(16) Head {
    struct {
      Job* top;
      u64 counter;
    } pair;
    unsigned __int128 word;
  };
  Head head_{};
  struct alignas(64) PopMark {
    std::atomic<u32> sequence{0};  // odd while its slot pops
  };
  PopMark marks_[4];
};

}  // namespace corvane
