/*
 * Holds the observer's two callbacks in atomics and calls them on notification, skipping a null
 * one.
 */
#include "character/skeleton_observer.h"

#include <atomic>

namespace corvane {

namespace {
std::atomic<void (*)(Skeleton*)> gDestroyed{nullptr};
std::atomic<void (*)(Skeleton*)> gBonesChanged{nullptr};
}  // namespace

void SetSkeletonObserver(const SkeletonObserver& observer) {
  // Release pairs with the acquire loads, so a callback sees what was written before it was
  // installed.
  gDestroyed.store(observer.destroyed, std::memory_order_release);
  gBonesChanged.store(observer.bonesChanged, std::memory_order_release);
}

void NotifySkeletonDestroyed(Skeleton* skeleton) {
  if (auto f = gDestroyed.load(std::memory_order_acquire)) f(skeleton);
}

void NotifySkeletonBonesChanged(Skeleton* skeleton) {
  if (auto f = gBonesChanged.load(std::memory_order_acquire)) f(skeleton);
}

}  // namespace corvane
