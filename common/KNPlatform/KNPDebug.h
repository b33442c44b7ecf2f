#pragma once
// The runtime's debug print: "<file>(<line>) : <message>", at most 1023 characters, to a sink
// that the host may replace (stderr by default).
#include "common/base/types.h"

namespace KNP {

constexpr size_t kMaxDebugMessage = 1023;

using DebugSink = void (*)(const char* text, void* userData);

// Replaces the sink; null restores the default. Returns the previous sink.
DebugSink setDebugSink(DebugSink sink, void* userData);

void debugMessagef(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace KNP

#define KNP_DEBUG_MSG(...) ::KNP::debugMessagef(__FILE__, __LINE__, __VA_ARGS__)
