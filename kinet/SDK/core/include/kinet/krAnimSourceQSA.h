#pragma once
// The quantised format "qsa" (declared here; see krAnimSourceQSA.cpp when present).
#include "kinet/krAnimSource.h"

namespace KR {

struct AnimSourceQSA {
  static bool validate(const void* block, u64 size);
  static bool locate(void* block);
  static bool dislocate(void* block);
  static bool fits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out,
                   const AttribDataRig* rig);
  static const AnimFunctionTable kFunctionTable;
};

}  // namespace KR
