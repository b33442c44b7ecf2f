/*
 * Drains a local queue, seeded from the group's ready chain, by running each job and appending the
 * jobs that run made ready.
 */
#include "tests/support/serial_job_runner.h"

#include <deque>

namespace testsupport {

std::vector<i32> RunGroupSerially(corvane::JobSystem& jobs, corvane::JobGroup& group, i32 slot) {
  using namespace corvane;
  std::vector<i32> order;
  std::deque<Job*> fifo;
  for (Job* j = group.readyFirst; j; j = j->next.load(std::memory_order_relaxed)) {
    fifo.push_back(j);
    // Stops at the recorded tail without relying on its next pointer being null.
    if (j == group.readyLast) break;
  }
  while (!fifo.empty()) {
    Job* job = fifo.front();
    fifo.pop_front();
    order.push_back(job->id);
    Job* first = nullptr;
    Job* last = nullptr;
    u32 count = 0;
    jobs.RunJob(job, slot, &first, &last, &count);
    // The count, not a null link, bounds this chain.
    for (Job* j = first; count-- > 0; j = j->next.load(std::memory_order_relaxed)) fifo.push_back(j);
  }
  return order;
}

}  // namespace testsupport
