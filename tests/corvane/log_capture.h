#pragma once
// Captures what reaches the log slots of a statically linked core, in call order.
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "platform/os/thread.h"

namespace corvanetest {

struct LogLine {
  int slot;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
 public:
  // Makes the calling thread the main thread and connects slots 1 .. 3. The first main-thread
  // test also creates the scheduler, so its start-up does not log into the capture.
  LogCapture() {
    corvane::SetMainThreadId(os::CurrentThreadId());
    (void)corvane::IsMainThread();
    Instance() = this;
    corvane::SetLogSlot(1, [](const char* t) { Instance()->Add(1, t); });
    corvane::SetLogSlot(2, [](const char* t) { Instance()->Add(2, t); });
    corvane::SetLogSlot(3, [](const char* t) { Instance()->Add(3, t); });
  }
  ~LogCapture() {
    for (int s = 1; s <= 3; ++s) corvane::SetLogSlot(s, nullptr);
    Instance() = nullptr;
  }
  std::vector<LogLine> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Texts(int slot = 2) {
    std::vector<std::string> out;
    for (const LogLine& l : Lines())
      if (l.slot == slot) out.push_back(l.text);
    return out;
  }
  size_t Count(const std::string& text, int slot = 2) {
    size_t n = 0;
    for (const LogLine& l : Lines()) n += l.slot == slot && l.text == text;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static LogCapture*& Instance() {
    static LogCapture* instance = nullptr;
    return instance;
  }
  void Add(int slot, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({slot, text});
  }
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace corvanetest
