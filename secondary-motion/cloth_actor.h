#pragma once
// A simulated cloth actor of a skin mesh.
#include "common/base/types.h"

namespace corvane {

class ClothActor {
 public:
  u32 flags = 0;
};

}  // namespace corvane
