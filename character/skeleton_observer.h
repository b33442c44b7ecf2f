#pragma once
// One observer of skeletons, for what is built on top of them and keeps tables per skeleton
// (the avatar animators): told when a skeleton goes and when its bone order changed. Both run
// on the thread that changes the skeleton, with the workers idle.
namespace corvane {

class Skeleton;

struct SkeletonObserver {
  void (*destroyed)(Skeleton* skeleton) = nullptr;
  void (*bonesChanged)(Skeleton* skeleton) = nullptr;
};

// Installs the observer (copied); a later call replaces it.
void SetSkeletonObserver(const SkeletonObserver& observer);
// What the skeleton calls.
void NotifySkeletonDestroyed(Skeleton* skeleton);
void NotifySkeletonBonesChanged(Skeleton* skeleton);

}  // namespace corvane
