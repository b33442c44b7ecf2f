#pragma once
// For tests of code that must not block on a FIFO: once the test has waited too long, opens the
// writing end of each FIFO, so a reader blocked on one is let go and the test fails instead of
// hanging. released() tells whether that was needed.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FifoRelease {
 public:
  explicit FifoRelease(std::vector<std::string> paths, std::chrono::seconds patience = std::chrono::seconds(5))
      : paths_(std::move(paths)), patience_(patience), thread_([this] { Run(); }) {}
  ~FifoRelease() {
    done_ = true;
    thread_.join();
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;
  bool released() const { return released_; }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    while (!done_) {
      if (std::chrono::steady_clock::now() > deadline) {
        for (const std::string& path : paths_) {
          const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
          if (fd >= 0) {
            released_ = true;
            ::close(fd);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<std::string> paths_;
  std::chrono::seconds patience_;
  std::atomic<bool> done_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace testsupport
