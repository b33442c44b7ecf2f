#pragma once
// Declarations of the tracing exports that other exports hand out.
#include "common/base/types.h"
#include "kernels/tessaly_export.h"

TESSALY_EXPORT bool ISPC_TiledRayTraceDepth(i32 x0, i32 x1, i32 y0, i32 y1, i32 stride, i32 unused, const f32* P,
                                            const f32* C, f32* out, f32 maxDistance);
TESSALY_EXPORT void* UpdateSceneBVHData();
