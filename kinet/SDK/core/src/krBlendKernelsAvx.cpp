// The interpolating blend with one weight, eight channels a step, built with AVX2: two
// consecutive channels per register (each 128-bit half one channel), every channel given the
// operations of the four-lane kernel in the same order (no fused multiply-adds), so the
// results are the same bits. Chosen at run time on processors with AVX2.
#include <immintrin.h>

#include "common/KNPlatform/KNPMath.h"
#include "krBlendKernelsAvx.h"

namespace KR::blend_avx {

namespace {

inline __m256 set1(f32 f) { return _mm256_set1_ps(f); }

template <int Lane>
inline __m256 broadcast(__m256 v) {
  // 0x55 repeats one two-bit selector four times, so Lane 2 gives 0xAA. The shuffle works within
  // each 128-bit half, so both channels get their own value.
  return _mm256_shuffle_ps(v, v, Lane * 0x55);
}

template <int Mode>
void run(const f32* p0, const f32* q0, const f32* p1, const f32* q1, f32 w, u32 count, f32* op, f32* oq) {
  // t weighs source 1 and u = 1 - t weighs source 0.
  const __m256 t = set1(w), u = _mm256_sub_ps(set1(1.0f), t);
  const __m256 t2 = _mm256_mul_ps(t, t), u2 = _mm256_mul_ps(u, u);
  __m256 k[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) k[i][j] = set1(KNP::kFastSlerpCoefficients[i][j]);
  const __m256 one = set1(1.0f), zero = _mm256_setzero_ps(), sign = set1(-0.0f);
  for (u32 g = 0; g < count; g += 8) {
    // Register r holds channels 2r and 2r + 1.
    __m256 a[4], b[4], m[4];
    for (int r = 0; r < 4; ++r) {
      // Four floats per channel: for g = 8 and r = 1 the load starts at float 40 and takes
      // channels 10 and 11.
      a[r] = _mm256_loadu_ps(q0 + 4 * (g + 2 * r));
      b[r] = _mm256_loadu_ps(q1 + 4 * (g + 2 * r));
      m[r] = _mm256_mul_ps(a[r], b[r]);
    }
    // Dots: low halves channels 0, 2, 4, 6, high halves 1, 3, 5, 7.
    const __m256 d = _mm256_hadd_ps(_mm256_hadd_ps(m[0], m[1]), _mm256_hadd_ps(m[2], m[3]));
    // The arithmetic shift spreads the sign bit over the whole lane; masked with -0.0f it leaves
    // just that bit, ready to be toggled by xor.
    const __m256 negative = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(d), 31));
    const __m256 flip = _mm256_and_ps(negative, sign);
    const __m256 c = _mm256_xor_ps(d, flip);
    // Each p[i] is a cubic in the cosine c, evaluated from the highest coefficient down. The order
    // of multiplies and adds affects rounding and must match the four-lane kernel.
    __m256 p[4];
    for (int i = 0; i < 4; ++i)
      p[i] = _mm256_add_ps(
          _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(k[i][3], c), k[i][2]), c), k[i][1]), c),
          k[i][0]);
    const __m256 x = _mm256_add_ps(one, c);
    const __m256 r0 = _mm256_rcp_ps(x);
    // One Newton step refines the reciprocal estimate of 1 + c: for x = 2 and r0 = 0.499 it gives
    // 0.499998. Since c is not negative, x is at least 1.
    const __m256 rc = _mm256_sub_ps(_mm256_add_ps(r0, r0), _mm256_mul_ps(_mm256_mul_ps(r0, r0), x));
    const auto weight = [&](__m256 s2, __m256 s) {
      const __m256 h = _mm256_add_ps(
          _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(s2, p[3]), p[2]), s2), p[1]), s2), p[0]);
      return _mm256_mul_ps(_mm256_mul_ps(h, s), rc);
    };
    // Flipping the sign of source 1's weight has the effect of negating its attitude, which
    // selects the shorter arc.
    const __m256 wa = weight(u2, u), wb = _mm256_xor_ps(weight(t2, t), flip);
    // Lane r of the low and high halves holds the weights of channels 2r and 2r + 1, the two
    // channels in register r.
    const __m256 ra[4] = {broadcast<0>(wa), broadcast<1>(wa), broadcast<2>(wa), broadcast<3>(wa)};
    const __m256 rb[4] = {broadcast<0>(wb), broadcast<1>(wb), broadcast<2>(wb), broadcast<3>(wb)};
    for (int r = 0; r < 4; ++r)
      _mm256_storeu_ps(oq + 4 * (g + 2 * r), _mm256_add_ps(_mm256_mul_ps(a[r], ra[r]), _mm256_mul_ps(b[r], rb[r])));
    for (int r = 0; r < 4; ++r) {
      const f32* s0 = p0 + 4 * (g + 2 * r);
      const f32* s1 = p1 + 4 * (g + 2 * r);
      f32* o = op + 4 * (g + 2 * r);
      if constexpr (Mode == kKeep) {
        _mm256_storeu_ps(o, _mm256_loadu_ps(s0));
      } else if constexpr (Mode == kInterp) {
        const __m256 v0 = _mm256_loadu_ps(s0), v1 = _mm256_loadu_ps(s1);
        // Mask 0x88 sets bits 3 and 7, which zeroes the fourth float of both channels.
        _mm256_storeu_ps(o, _mm256_blend_ps(_mm256_add_ps(v0, _mm256_mul_ps(_mm256_sub_ps(v1, v0), t)), zero, 0x88));
      } else {
        const __m256 v0 = _mm256_loadu_ps(s0), v1 = _mm256_loadu_ps(s1);
        _mm256_storeu_ps(o, _mm256_blend_ps(_mm256_add_ps(v0, _mm256_mul_ps(t, v1)), zero, 0x88));
      }
    }
  }
}

}  // namespace

bool& enabled() {
  // The processor is queried once; the reference returned lets a later assignment override the
  // result.
  static bool on = __builtin_cpu_supports("avx2");
  return on;
}

void interpolateShared(int mode, const f32* p0, const f32* q0, const f32* p1, const f32* q1, f32 w, u32 count,
                       f32* op, f32* oq) {
  switch (mode) {
    case kKeep: run<kKeep>(p0, q0, p1, q1, w, count, op, oq); break;
    case kInterp: run<kInterp>(p0, q0, p1, q1, w, count, op, oq); break;
    default: run<kAdd>(p0, q0, p1, q1, w, count, op, oq); break;
  }
}

}  // namespace KR::blend_avx
