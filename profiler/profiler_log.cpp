/*
 * Writes printf-style messages as timestamped lines to a file that can be opened, closed and
 * reopened. Debug and Error add a level and forward to Write, which formats text and time on its
 * own stack and holds the mutex just for the file; Open, Close and IsOpen share that mutex.
 */
#include "profiler/profiler_log.h"

#include <chrono>
#include <cstdarg>
#include <ctime>

namespace quillmark {

void ProfilerLog::Open(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = std::fopen(path, "w");
}

void ProfilerLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool ProfilerLog::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

void ProfilerLog::Debug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write("DEBUG", format, args);
  va_end(args);
}

void ProfilerLog::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write("ERROR", format, args);
  va_end(args);
}

void ProfilerLog::Write(const char* level, const char* format, va_list args) {
  char message[kMessageBufferSize];
  // vsnprintf stops at the buffer's end and always terminates: a long message is cut.
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';

  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Only the part below a whole second: 12,345 ms since the epoch gives 345.
  const long milliseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);

  std::lock_guard<std::mutex> lock(mutex_);
  // Tested under the lock, since another thread may have closed the file during the formatting
  // above.
  if (!file_) return;
  std::fprintf(file_, "- %d:%d:%d:%ld [%s]: %s\n", local.tm_hour, local.tm_min, local.tm_sec, milliseconds, level,
               message);
  std::fflush(file_);
}

}  // namespace quillmark
