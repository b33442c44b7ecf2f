/*
 * Formats a message behind its file and line in a stack buffer and hands it to the current sink,
 * which is held with its user data in globals without a lock.
 */
#include "common/KNPlatform/KNPDebug.h"

#include <cstdarg>
#include <cstdio>

namespace KNP {

namespace {

void defaultSink(const char* text, void*) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

DebugSink g_sink = defaultSink;
void* g_userData = nullptr;

}  // namespace

DebugSink setDebugSink(DebugSink sink, void* userData) {
  DebugSink previous = g_sink;
  g_sink = sink ? sink : defaultSink;
  // The default sink ignores user data, so a stale pointer is not kept.
  g_userData = sink ? userData : nullptr;
  return previous;
}

void debugMessagef(const char* file, int line, const char* format, ...) {
  char buffer[kMaxDebugMessage + 1];
  int n = std::snprintf(buffer, sizeof(buffer), "%s(%i) : ", file ? file : "", line);
  if (n < 0) return;
  // A prefix that fills the buffer is sent cut short, without the message.
  if (size_t(n) < kMaxDebugMessage) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + n, sizeof(buffer) - size_t(n), format, args);
    va_end(args);
  }
  buffer[kMaxDebugMessage] = '\0';
  g_sink(buffer, g_userData);
}

}  // namespace KNP
