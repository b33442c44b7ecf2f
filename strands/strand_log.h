#pragma once
// Diagnostic lines of the strand library. They go to stderr unless a sink is installed.
namespace hollin {

using LogSink = void (*)(const char* line);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the sink (null restores stderr); for tests and hosts.
void SetLogSink(LogSink sink);

}  // namespace hollin
