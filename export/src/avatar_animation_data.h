#pragma once
// Baked avatar animation clip data.
#include "common/base/types.h"

namespace corvane {

class AvatarAnimationData {
 public:
  u32 flags = 0;
};

}  // namespace corvane
