#include "kinet/krAnimFormatCheck.h"

#include <atomic>

namespace KR {

namespace {
// Written while the library initialises (main thread), read afterwards; relaxed is enough for a
// table that is complete before any animation is bound.
std::atomic<AnimSourceCheckFn> gChecks[256];
}  // namespace

bool registerAnimationFormatCheck(u8 formatType, AnimSourceCheckFn check) {
  if (!check) return false;
  gChecks[formatType].store(check, std::memory_order_relaxed);
  return true;
}

AnimSourceCheckFn findAnimationFormatCheck(u8 formatType) {
  return gChecks[formatType].load(std::memory_order_relaxed);
}

bool checkAnimationBlock(u8 formatType, const void* block, u64 size) {
  AnimSourceCheckFn check = findAnimationFormatCheck(formatType);
  return check && block && check(block, size);
}

bool registerAnimationFormat(const AnimationFormatEntry& entry, AnimSourceCheckFn check) {
  Manager* m = Manager::getInstancePtr();
  if (!m || !check) return false;
  return m->appendAnimationFormat(entry) && registerAnimationFormatCheck(entry.formatType, check);
}

}  // namespace KR
