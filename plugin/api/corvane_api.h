#pragma once
// Marks the flat C exports of Corvane. Every export is thin: it checks its input, catches
// every exception, forwards to the subsystem and returns the failure value when it fails.
#include "common/base/export.h"

#define CORVANE_API RUNTIME_EXPORT

// Runs body; any exception gives the failure value instead.
#define CORVANE_GUARDED(failure, body) \
  try {                                \
    body                               \
  } catch (...) {                      \
    return failure;                    \
  }

// For exports without a result.
#define CORVANE_GUARDED_VOID(body) \
  try {                            \
    body                           \
  } catch (...) {                  \
  }
