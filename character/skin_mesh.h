#pragma once
// A skin mesh bound to a skeleton, with its composite matrices.
#include "common/base/types.h"

namespace corvane {

class SkinMesh {
 public:
  u8 flags = 0;
};

}  // namespace corvane
