/*
 * Formats each printf-style diagnostic into a 512-byte stack buffer, cutting longer text, and
 * hands it to the atomically stored sink, or to stderr while that sink is null.
 */
#include "strands/strand_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace hollin {

namespace {
std::atomic<LogSink> g_sink{nullptr};
}

void Log(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (LogSink sink = g_sink.load(std::memory_order_acquire)) {
    sink(line);
  } else {
    std::fprintf(stderr, "Hollin: %s\n", line);
  }
}

void SetLogSink(LogSink sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace hollin
