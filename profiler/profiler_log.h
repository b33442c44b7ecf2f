#pragma once
// "Profiler.log": one line per control call or error, flushed as it is written.
// Line: "- H:M:S:MS [LEVEL]: message" with the local time, numbers without leading zeros.
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace quillmark {

class ProfilerLog {
 public:
  // Messages are formatted into a buffer of this size; longer text is cut.
  static constexpr size_t kMessageBufferSize = 256;

  ProfilerLog() = default;
  ~ProfilerLog() { Close(); }
  ProfilerLog(const ProfilerLog&) = delete;
  ProfilerLog& operator=(const ProfilerLog&) = delete;

  // Opens the file for writing, emptying it. When it cannot be opened, lines are dropped.
  void Open(const char* path);
  void Close();
  bool IsOpen() const;

  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Write(const char* level, const char* format, va_list args);

  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace quillmark
