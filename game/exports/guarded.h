#pragma once
// The guard every export of the game library runs its work in: no exception leaves the library;
// one that escapes the work is reported as one line on standard error.
#include <cstdio>

namespace game {

template <typename F>
void Guarded(const char* what, F&& f) noexcept {
  try {
    f();
  } catch (...) {
    std::fprintf(stderr, "game: %s failed: out of memory or an internal error\n", what);
  }
}

}  // namespace game
