#pragma once
// Rigid-body data of a skeleton's colliders.
#include "common/base/types.h"

namespace corvane {

class RigidBodyData {
 public:
  u32 flags = 0;
};

}  // namespace corvane
