#include "core/frame/tagged_frame_allocator.h"

namespace corvane {

void InitTaggedFrameBlockPools() {}

void CreateTaggedFrameAllocatorRegistry() {}

}  // namespace corvane
