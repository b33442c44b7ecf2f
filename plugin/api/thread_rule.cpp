#include "plugin/api/corvane_api.h"

#include <cstdio>

#include "core/log/log.h"

namespace corvane {

bool RefusedOffMainThread(const char* exportName) noexcept {
  if (IsMainThread()) return false;
  char text[160];
  std::snprintf(text, sizeof text, "Error! %s() can onlybe called in mainthread", exportName ? exportName : "");
  // The refusal stands even when the text cannot be queued.
  try {
    ManagedLog1(text);
  } catch (...) {
  }
  return true;
}

}  // namespace corvane
