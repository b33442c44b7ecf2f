#pragma once
// The interpolating blend with one weight over whole groups of eight channels, built with AVX2
// (krBlendKernelsAvx.cpp); taken where enabled() says so.
#include "common/base/types.h"

namespace KR::blend_avx {

// How positions blend: kept from source 0, interpolated, or source 0 plus w times source 1.
enum { kKeep, kInterp, kAdd };

// count (a multiple of 8) channels of positions p and attitudes q, four floats each; the
// attitudes interpolated on the shorter arc by the fast slerp with the weight w (already in
// [0, 1]), positions by mode.
// Whether the blend kernels take this path: set on first use from the processor's support;
// tests clear it to run the four-lane path on the same inputs.
bool& enabled();

void interpolateShared(int mode, const f32* p0, const f32* q0, const f32* p1, const f32* q1, f32 w, u32 count,
                       f32* op, f32* oq);

}  // namespace KR::blend_avx
