#pragma once
// An attach of one skeleton to another.
#include "common/base/types.h"

namespace corvane {

class SkeletonAttach {
 public:
  i32 type = 0;
};

}  // namespace corvane
