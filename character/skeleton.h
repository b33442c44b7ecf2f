#pragma once
// A character's skeleton: bones, pose and per-frame update state.
#include "common/base/types.h"

namespace corvane {

class KinetNetwork;
class Skeleton;

// The scheduler's queue forgets a skeleton that is destroyed (core/scheduler).
void DequeueSkeletonUpdate(Skeleton* skeleton);

class Skeleton {
 public:
  Skeleton() = default;
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;
  // A queued skeleton leaves the queue, so no frame build reads it after it is gone.
  ~Skeleton() { DequeueSkeletonUpdate(this); }

  // Update mode: 8 = needs an update job each frame, 64 = update its attaches.
  u8 flags = 0;
  // Per-frame state, cleared by every frame build.
  u8 frameFlags = 0;
  // The network instance whose pose the skeleton takes, or null.
  KinetNetwork* network = nullptr;
  // Update jobs run for this skeleton.
  u32 updateCount = 0;
};

}  // namespace corvane
