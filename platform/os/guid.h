#pragma once
// Random (version 4) GUIDs from the system's random source, which may refuse.
#include "common/base/types.h"

namespace os {

struct Guid {
  u32 data1 = 0;
  u16 data2 = 0;
  u16 data3 = 0;
  u8 data4[8] = {};
};

// Fills guid with 122 random bits plus the version (4) and variant (10b) bits.
// False when the system gives no random bytes; guid is then left as it was.
bool NewGuid(Guid& guid);

}  // namespace os
