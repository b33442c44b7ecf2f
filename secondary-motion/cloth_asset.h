#pragma once
// A cooked cloth asset shared by cloth actors.
#include "common/base/types.h"

namespace corvane {

class ClothAsset {
 public:
  u32 flags = 0;
};

}  // namespace corvane
