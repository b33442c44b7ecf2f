#pragma once
// The login library's log file "orskrecord.log" in the module directory: one scrambled line per
// call, written by its length, with a time stamp, the level letter and the calling site.
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

#include "common/base/types.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"

namespace Nimbra::ORSK {

enum ORSKLogLevel : i32 { ORSK_LOG_D = 0, ORSK_LOG_I = 1, ORSK_LOG_W = 2, ORSK_LOG_E = 3 };

// How each line is scrambled: every stride-th byte (from the first, before the last two) is
// XORed with key. Read once per process from "ORSKConfig.ini".
struct ScrambleSettings {
  u32 stride;
  u8 key;
};
inline constexpr u32 kDefaultScrambleStride = 3;
inline constexpr u8 kDefaultScrambleKey = 0xA7;  // high bit set: ASCII never becomes 0 or '\n'
inline constexpr i64 kMaxLogFileSize = 0x200000;

// The two settings from the text of "ORSKConfig.ini": ORSK_LOG_SCRAMBLE_STRIDE (decimal, at
// least 1) and ORSK_LOG_SCRAMBLE_KEY (0 to 255, read with its base prefix: "0xA7", "0247" and
// "167" are the same key). A value that does not read as one of those keeps the default; so
// does a key of 0, which would leave the log unscrambled: zeroKeyRefused then says so.
ScrambleSettings ParseScrambleSettings(const std::string& iniText, bool& zeroKeyRefused);

// Scrambles (and, applied again, restores) one line in place.
void ScrambleLine(char* line, size_t length, const ScrambleSettings& settings);

class ORSKLogger {
 public:
  static ORSKLogger* GetInstance();

  void Log(i32 level, const char* file, const char* function, i32 line, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  void LogV(i32 level, const char* file, const char* function, i32 line, const char* format, va_list args);

  const std::string& path() const { return path_; }
  const ScrambleSettings& scramble() const { return *scramble_; }

  // Tests: the clock that stamps each line (null: the local time).
  using LocalTimeSource = os::LocalTime (*)();
  void SetTimeSourceForTesting(LocalTimeSource source);
  // Benchmarks only: drops every line unformatted, to measure what the log costs a request.
  void SetDiscardForTesting(bool discard) { discard_.store(discard, std::memory_order_relaxed); }

  ORSKLogger();
  ~ORSKLogger();

 private:
  static constexpr size_t kMessageCapacity = 40960;
  static constexpr size_t kLineCapacity = kMessageCapacity + 1024;

  std::string path_;
  ScrambleSettings* scramble_;
  std::mutex mutex_;
  LocalTimeSource timeSource_ = nullptr;
  std::atomic<bool> discard_{false};
  os::AppendFile file_;
  char message_[kMessageCapacity];
  char line_[kLineCapacity];
};

// The text after the last '/' or '\\' of a source path.
const char* SourceBaseName(const char* path);

// The qualified name of a function from its __PRETTY_FUNCTION__ text: no return type, no
// parameter list, no template arguments of the function itself, e.g.
// "Nimbra::ORSK::ORSKUtils::GetRetMsg". Writes at most capacity - 1 bytes.
void QualifiedFunctionName(const char* pretty, char* out, size_t capacity);

// One call site of the log macros; trivially destructible, so it outlives every other static.
struct ORSKLogSite {
  explicit ORSKLogSite(const char* path, const char* pretty) : file(SourceBaseName(path)) {
    QualifiedFunctionName(pretty, function, sizeof function);
  }
  const char* file;
  char function[160];
};

}  // namespace Nimbra::ORSK

#define ORSK_LOG(level, ...)                                                                      \
  do {                                                                                            \
    static const ::Nimbra::ORSK::ORSKLogSite orskLogSite_(__FILE__, __PRETTY_FUNCTION__);         \
    ::Nimbra::ORSK::ORSKLogger::GetInstance()->Log(level, orskLogSite_.file, orskLogSite_.function, \
                                                   __LINE__, __VA_ARGS__);                        \
  } while (0)
#define ORSK_LOGD(...) ORSK_LOG(::Nimbra::ORSK::ORSK_LOG_D, __VA_ARGS__)
#define ORSK_LOGI(...) ORSK_LOG(::Nimbra::ORSK::ORSK_LOG_I, __VA_ARGS__)
#define ORSK_LOGW(...) ORSK_LOG(::Nimbra::ORSK::ORSK_LOG_W, __VA_ARGS__)
#define ORSK_LOGE(...) ORSK_LOG(::Nimbra::ORSK::ORSK_LOG_E, __VA_ARGS__)
