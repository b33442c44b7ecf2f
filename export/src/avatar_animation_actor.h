#pragma once
// The six-layer avatar animator of a skeleton.
#include "common/base/types.h"

namespace corvane {

class AvatarAnimationActor {
 public:
  u32 flags = 0;
};

}  // namespace corvane
