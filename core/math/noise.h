#pragma once
// One-dimensional gradient noise over the permutation table of the reference improved noise.
#include "common/base/types.h"

namespace corvane {

struct NoiseTable {
  i32 period;  // 0: no period
  i32 perm[512];
};

// Built once (the library builds it at load): entry i is P[i mod 256], period 0.
const NoiseTable& GetNoisePermutationTable();

// Noise at x with the fade 6t^5 - 15t^4 + 10t^3; 0 at every whole number and for a value that is not finite.
f32 GradientNoise1D(const NoiseTable& table, f32 x);

}  // namespace corvane
