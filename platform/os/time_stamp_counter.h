#pragma once
// The processor's time-stamp counter, where it has one.
#include "common/base/types.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace os {

// True when the processor has a time-stamp counter that runs at one constant rate whatever the
// power state and the core (the invariant counter of cpuid leaf 0x80000007, EDX bit 8).
bool HasInvariantTimeStampCounter();

// The counter's current value; no fence, so it may be read a few instructions early or late,
// which is what a cheap timer wants. 0 where the processor has none.
inline u64 ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return 0;
#endif
}

}  // namespace os
