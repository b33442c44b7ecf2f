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

namespace corvane {
// The thread rule of the export families whose objects the frame's jobs read (networks,
// skeletons, skin meshes, attaches, the animation manager's assets, the frame queues): off the
// main thread the call is refused. Logs "Error! <export>() can onlybe called in mainthread"
// once and answers true there; false on the main thread.
bool RefusedOffMainThread(const char* exportName) noexcept;
}  // namespace corvane

// First statement of such an export: off the main thread it returns `failure` at once.
#define CORVANE_MAIN_THREAD_ONLY(failure) \
  if (::corvane::RefusedOffMainThread(__func__)) return failure;
