#pragma once
// The level-of-detail kernel of the kernel library, imported by name: for each of count spheres
// (x, y, z, radius) it writes radius / (factor × distance to camera + 0.0001) to out.
#include "common/base/types.h"

extern "C" void ISPCCalculateEntityLOD(const f32* camera, const f32* entities, f32 factor, f32* out, i32 count);
