/*
 * Computes smooth one-dimensional noise by blending two slopes, one from each whole number beside
 * x. The slopes' signs come from a permutation table that is built once and then only read, so
 * equal inputs give equal results.
 */
#include "core/math/noise.h"

#include <cmath>

namespace corvane {

namespace {
// The permutation of the reference implementation of improved noise.
constexpr i32 kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

NoiseTable BuildTable() {
  NoiseTable t{};
  t.period = 0;
  // The second half repeats the first, so perm[b + 1] needs no wrap: b = 255 reads entry 256,
  // equal to entry 0.
  for (int i = 0; i < 512; ++i) t.perm[i] = kPermutation[i % 256];
  return t;
}
}  // namespace

const NoiseTable& GetNoisePermutationTable() {
  // A local static is initialised once, even when several threads make the first call together.
  static const NoiseTable table = BuildTable();
  return table;
}

f32 GradientNoise1D(const NoiseTable& table, f32 x) {
  if (!std::isfinite(x)) return 0.0f;
  f64 v = x;
  if (table.period > 0) v = std::fmod(v, static_cast<f64>(table.period));
  // The noise repeats every 256; folding keeps the truncation below in range for any x.
  if (std::fabs(v) >= 2147483648.0) v = std::fmod(v, 256.0);
  const i32 i = static_cast<i32>(v);
  // Keeps the low 8 bits, so cell 256 uses entry 0 again.
  const i32 b = i & 0xFF;
  const f32 t = static_cast<f32>(v - i);
  const f32 fade = ((6.0f * t - 15.0f) * t + 10.0f) * t * t * t;
  const i32 h0 = table.perm[b];
  // With a period the last cell joins the first: period 4 and x = 3.5 give b = 3 and a right
  // neighbour of 0.
  const i32 h1 = table.period > 0 ? table.perm[(b + 1) % table.period] : table.perm[b + 1];
  // The hash's low bit picks slope 1 or -1. For t = 0.5, h0 odd and h1 even, both terms are -0.5
  // and so is the result.
  const f32 g0 = (h0 & 1) ? -t : t;
  const f32 g1 = (h1 & 1) ? -(t - 1.0f) : t - 1.0f;
  return (1.0f - fade) * g0 + fade * g1;
}

}  // namespace corvane
