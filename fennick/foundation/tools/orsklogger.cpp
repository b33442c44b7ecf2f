#include "fennick/foundation/tools/orsklogger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/stringutils.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "platform/os/file.h"

namespace Nimbra::ORSK {

namespace {

const char kLevelLetters[4] = {'D', 'I', 'W', 'E'};
constexpr int kLockSpins = 2000;

// A whole number with its base prefix (0x hexadecimal, 0 octal, else decimal), blanks around it
// allowed; false for anything else.
bool ReadPrefixedNumber(const std::string& text, long& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtol(begin, &end, 0);
  if (end == begin || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  return *end == 0;
}

}  // namespace

ScrambleSettings ParseScrambleSettings(const std::string& iniText, bool& zeroKeyRefused) {
  zeroKeyRefused = false;
  ScrambleSettings settings{kDefaultScrambleStride, kDefaultScrambleKey};
  if (iniText.empty()) return settings;
  std::map<std::string, std::string> pairs;
  ParseINIText(iniText, pairs);
  auto stride = pairs.find("ORSK_LOG_SCRAMBLE_STRIDE");
  if (stride != pairs.end()) {
    int value = StringToInt(stride->second, 0);
    if (value >= 1) settings.stride = static_cast<u32>(value);
  }
  auto key = pairs.find("ORSK_LOG_SCRAMBLE_KEY");
  long value = 0;
  if (key != pairs.end() && ReadPrefixedNumber(key->second, value)) {
    if (value == 0) {
      zeroKeyRefused = true;
    } else if (value > 0 && value <= 0xFF) {
      settings.key = static_cast<u8>(value);
    }
  }
  return settings;
}

void ScrambleLine(char* line, size_t length, const ScrambleSettings& settings) {
  if (length <= 2 || settings.stride == 0) return;
  for (size_t p = 0; p < length - 2; p += settings.stride) {
    line[p] = static_cast<char>(static_cast<u8>(line[p]) ^ settings.key);
  }
}

ORSKLogger* ORSKLogger::GetInstance() { return ORSKSingleton<ORSKLogger>::GetInstance(); }

ORSKLogger::ORSKLogger() {
  path_ = ORSKFileUtils::GetInstance()->GetModuleDir() + "/orskrecord.log";
  // The settings come from the INI text through a read and parse that do not log: the
  // configuration manager itself logs through this logger.
  bool zeroKeyRefused = false;
  scramble_ = new ScrambleSettings(
      ParseScrambleSettings(ORSKFileUtils::GetInstance()->ReadFileQuietly("ORSKConfig.ini"), zeroKeyRefused));
  if (!path_.empty()) {
    i64 size = os::FileSize(path_);
    if (size > kMaxLogFileSize) os::RemoveFile(path_);
  }
  // Written by this logger directly: the getter that the log macros use is still making it.
  if (zeroKeyRefused) {
    Log(ORSK_LOG_W, SourceBaseName(__FILE__), "ORSKLogger::ORSKLogger", __LINE__,
        "ORSK_LOG_SCRAMBLE_KEY 0 would leave the log unscrambled; the default key is kept");
  }
}

ORSKLogger::~ORSKLogger() { delete scramble_; }

void ORSKLogger::SetTimeSourceForTesting(LocalTimeSource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeSource_ = source;
}

void ORSKLogger::Log(i32 level, const char* file, const char* function, i32 line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, file, function, line, format, args);
  va_end(args);
}

void ORSKLogger::LogV(i32 level, const char* file, const char* function, i32 line, const char* format,
                      va_list args) {
  if (discard_.load(std::memory_order_relaxed)) return;
  // Lines are short: a writer that finds the mutex taken spins briefly before it sleeps, which
  // spares the request threads a sleep and wake-up per contended line.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  for (int spin = 0; !lock.owns_lock() && spin < kLockSpins; ++spin) {
    __builtin_ia32_pause();
    lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  int messageLength = std::vsnprintf(message_, sizeof message_, format ? format : "", args);
  if (messageLength < 0) messageLength = 0;
  if (static_cast<size_t>(messageLength) >= sizeof message_) messageLength = sizeof message_ - 1;

  os::LocalTime t = timeSource_ ? timeSource_() : os::LocalTimeNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  char letter[2] = {0, 0};
  if (level >= 0 && level <= 3) letter[0] = kLevelLetters[level];

  int prefixLength = std::snprintf(line_, sizeof line_, "ORSK [W.%s][%s][%s,%s,%d]", letter, stamp,
                                   file ? file : "", function ? function : "", line);
  if (prefixLength < 0) return;
  size_t length = static_cast<size_t>(prefixLength);
  if (length >= sizeof line_) length = sizeof line_ - 1;
  size_t room = sizeof line_ - 1 - length;
  size_t copied = static_cast<size_t>(messageLength) < room ? static_cast<size_t>(messageLength) : room;
  std::memcpy(line_ + length, message_, copied);
  length += copied;

  // The line is written by its length: a scrambled byte that happens to be zero stays in it.
  ScrambleLine(line_, length, *scramble_);
  line_[length] = '\n';

  // One write through the descriptor kept open for appending (reopened once the file was
  // removed); a file that cannot be written is skipped.
  if (!path_.empty()) file_.Append(path_, line_, length + 1);
}

const char* SourceBaseName(const char* path) {
  if (!path) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void QualifiedFunctionName(const char* pretty, char* out, size_t capacity) {
  if (!capacity) return;
  out[0] = 0;
  if (!pretty) return;
  std::string text = pretty;
  // The parameter list opens at the first '(' outside template brackets, after the name
  // (an "operator()" keeps its own brackets).
  size_t open = std::string::npos;
  int angle = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c == '(' && angle == 0) {
      if (i >= 8 && text.compare(i - 8, 8, "operator") == 0 && i + 1 < text.size() && text[i + 1] == ')') {
        ++i;
        continue;
      }
      open = i;
      break;
    }
  }
  std::string head = open == std::string::npos ? text : text.substr(0, open);
  // The name starts after the last blank outside template brackets (the return type ends there).
  size_t start = 0;
  angle = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c == ' ' && angle == 0) start = i + 1;
  }
  std::string name = head.substr(start);
  // Drop the function's own template arguments ("Get<bool>" stays readable as "Get").
  if (!name.empty() && name.back() == '>' && name.find("operator") == std::string::npos) {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == '>') ++depth;
      if (name[i] == '<' && --depth == 0) {
        name.resize(i);
        break;
      }
    }
  }
  while (!name.empty() && (name[0] == '*' || name[0] == '&')) name.erase(0, 1);
  size_t n = name.size() < capacity - 1 ? name.size() : capacity - 1;
  std::memcpy(out, name.data(), n);
  out[n] = 0;
}

}  // namespace Nimbra::ORSK
