#pragma once
// The allocation behind a bone-texture handle: a run of columns in one tile of one texture
// entry of the bone-texture manager.
#include "common/base/types.h"

namespace corvane {

class BoneTexture {
 public:
  u32 range = 0;  // (column count << 16) | first column
  u32 tile = 0xFFFFFFFFu;
  u32 entry = 0xFFFFFFFFu;  // the entry index, which is also the CPU buffer number
  u32 flags = 0;            // bit 0: the creation option
  u16 FirstColumn() const { return static_cast<u16>(range & 0xFFFF); }
  u32 ColumnCount() const { return range >> 16; }
};

}  // namespace corvane
