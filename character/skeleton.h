#pragma once
// A character's skeleton: bones, pose and per-frame update state.
#include "common/base/types.h"

namespace corvane {

class Skeleton {
 public:
  // Flag byte: bit 3 = needs an update job this frame, bit 6 = update its attaches.
  u8 flags = 0;
};

}  // namespace corvane
