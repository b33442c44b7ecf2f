#pragma once
// Allocations of the COM layer (BSTRs, text conversions, counted objects, critical sections).
// They all pass one check so that tests can make any of them fail, as memory exhaustion would.
#include <cstddef>

#include "common/base/types.h"

namespace com {

// True when this allocation is to fail; consumes one step of an injected failure run.
bool AllocationShouldFail();

// Memory of the COM layer: null when the allocation fails, for real or injected.
void* Allocate(size_t bytes);
void Free(void* memory);

// The next `skip` allocations succeed, then `count` allocations fail, then all succeed again.
// The injection is per module: each shared library carries its own COM layer.
void InjectAllocationFailures(u32 skip, u32 count);
void ClearAllocationFailures();

}  // namespace com
