#pragma once
// The engine-side renderer of an avatar, mirrored for the engine.
#include "common/base/types.h"

namespace corvane {

class AvatarRenderer {
 public:
  u32 flags = 0;
};

}  // namespace corvane
