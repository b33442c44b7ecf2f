#pragma once
// Code that runs on threads the library does not own the top of (request threads, the SDKs'
// callback threads, the timer) lets nothing escape: a failure is logged and the work dropped.
#include <exception>

#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

template <typename F>
void RunNoThrow(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ORSK_LOGE("%s failed: %s", what, e.what());
  } catch (...) {
    ORSK_LOGE("%s failed", what);
  }
}

}  // namespace Nimbra::ORSK
