#pragma once
// Configuration data of a bone set of dynamic bones.
#include "common/base/types.h"

namespace corvane {

class BoneSetData {
 public:
  u32 flags = 0;
};

}  // namespace corvane
