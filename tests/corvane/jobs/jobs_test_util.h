#pragma once
// Shared pieces of the job-system and scheduler tests: the calling thread as the main thread,
// a capture of the general error log, a watchdog against hangs, and recorded job graphs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/job_system.h"
#include "core/log/log.h"
#include "tests/corvane/log_capture.h"
#include "platform/os/thread.h"

namespace jobstest {

using namespace corvane;

using corvanetest::LogCapture;

// Aborts the process when a scenario hangs, naming it.
class Watchdog {
 public:
  explicit Watchdog(const char* what, int seconds = 60) : what_(what) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: '%s' hung\n", what_);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  const char* what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A job graph whose jobs record that they ran, once, after all their prerequisites.
struct Graph {
  struct Node {
    std::vector<int> prerequisites;
    std::atomic<int> runs{0};
    std::atomic<u32> finishedAt{0};
    std::atomic<int> slot{-9};
  };
  struct Arg {
    Graph* graph;
    int index;
  };

  explicit Graph(int n) : nodes(n) {}
  std::vector<Node> nodes;
  std::atomic<u32> clock{0};
  std::atomic<int> violations{0};
  std::vector<int> jobIds;
  void (*extra)(Graph&, int index, i32 slot) = nullptr;

  static void Run(void* argument, i32 slot) {
    auto* a = static_cast<Arg*>(argument);
    Graph& g = *a->graph;
    Node& n = g.nodes[a->index];
    for (int p : n.prerequisites)
      if (g.nodes[p].finishedAt.load(std::memory_order_acquire) == 0) g.violations.fetch_add(1);
    if (g.extra) g.extra(g, a->index, slot);
    n.slot.store(slot, std::memory_order_relaxed);
    n.runs.fetch_add(1, std::memory_order_relaxed);
    n.finishedAt.store(g.clock.fetch_add(1) + 1, std::memory_order_release);
  }

  void Edge(int dependent, int prerequisite) { nodes[dependent].prerequisites.push_back(prerequisite); }

  // Adds the graph's jobs and edges to a group.
  void AddTo(JobGroup& group) {
    jobIds.assign(nodes.size(), -1);
    for (size_t i = 0; i < nodes.size(); ++i) {
      int id = JobSystem::CreateJob(group);
      Job* job = JobSystem::GetJob(group, id);
      auto* arg = static_cast<Arg*>(JobSystem::Allocate(group, sizeof(Arg)));
      *arg = {this, static_cast<int>(i)};
      job->function = &Run;
      job->argument = arg;
      jobIds[i] = id;
    }
    for (size_t i = 0; i < nodes.size(); ++i)
      for (int p : nodes[i].prerequisites) JobSystem::AddDependency(group, jobIds[i], jobIds[p]);
  }

  bool AllRanOnceInOrder() const {
    if (violations.load() != 0) return false;
    for (auto& n : nodes)
      if (n.runs.load() != 1) return false;
    return true;
  }
  void ResetRuns() {
    for (auto& n : nodes) {
      n.runs = 0;
      n.finishedAt = 0;
      n.slot = -9;
    }
    clock = 0;
    violations = 0;
  }

  // Random edges without cycles: each job waits for up to maxPrereqs jobs earlier in a
  // random order, so edges point both ways in id order.
  void MakeRandom(int maxPrereqs, u32 seed) {
    const int n = static_cast<int>(nodes.size());
    std::mt19937 rng(seed);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int k = 1; k < n; ++k) {
      int count = static_cast<int>(rng() % (maxPrereqs + 1));
      for (int e = 0; e < count; ++e) Edge(order[k], order[rng() % k]);
    }
  }
};

}  // namespace jobstest
