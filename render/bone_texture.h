#pragma once
// A bone texture of the bone-texture manager, as a pool object.
#include "common/base/types.h"

namespace corvane {

class BoneTexture {
 public:
  i32 entry = -1;
};

}  // namespace corvane
