#pragma once
// The arithmetic of the operator nodes, free of the network: each function computes one output
// from its inputs and definition constants. Everything is single precision, rounded as written
// (the kinet core is built with contraction off), so results are reproducible bit for bit.
// An unknown operation code leaves the previous output: the functions return it unchanged.
#include "common/base/types.h"
#include "kinet/krTransformBuffer.h"

namespace KR {

// Function node, codes 0-8: sin, cos, tan, exp, log, sqrt, abs, asin and acos of the input
// clamped to [-1, 1]; radians.
f32 operatorFunction(i32 code, f32 x, f32 previous);

// Two inputs, codes 0-5: a*b, a+b, a/b (0 when b is 0), a-b, min, max.
f32 operatorArithmetic(i32 code, f32 a, f32 b, f32 previous);
// Per x, y, z; the fourth component is a's for code 0, kept from `previous` for code 2 and 0
// otherwise.
Vector4f operatorArithmeticVector(i32 code, const Vector4f& a, const Vector4f& b, const Vector4f& previous);

// One input x with constant c and offset b, codes 0-6: c*x, c+x, x/c (no zero test), x-c,
// min(c, x), max(x, c), c*x + b.
f32 operatorOneInputArithmetic(i32 code, f32 x, f32 c, f32 b, f32 previous);
// One vector input x with constant vector k and scale c, codes 0-6: x*k (fourth is x's), x+k,
// x/k (0 where k is 0; fourth kept), x-k, min, max, c*x + k.
Vector4f operatorOneInputArithmeticVector(i32 code, const Vector4f& x, const Vector4f& k, f32 c,
                                          const Vector4f& previous);

// The noise generator's three tables of 7, 19 and 31 values.
struct NoiseTables {
  const f32* a;  // 7
  const f32* b;  // 19
  const f32* c;  // 31
};
constexpr u32 NOISE_FLAG_NOISE = 1u << 0;
constexpr u32 NOISE_FLAG_TRIANGLE = 1u << 1;
constexpr u32 NOISE_FLAG_SMOOTH = 1u << 3;

// noise(t): s = 4123 t; i = s truncated through a signed 64-bit integer, low 32 bits kept
// (0 for a non-finite s, with f = 0); f = s minus that signed truncation;
// (n(i)(1 - f) + n(i + 1) f) / 3 with n(j) = A[j mod 7] + C[j mod 31] + B[j mod 19].
f32 noiseValue(const NoiseTables& tables, f32 t);
// The generator's update: the flag bits applied in order (noise, triangle wave, smoothing).
f32 noiseGenerate(const NoiseTables& tables, u32 flags, f32 frequency, f32 timeOffset, f32 x);

// Multiply-with-carry generator of the random-float operator.
struct RandomFloatGenerator {
  u32 x;
  u32 c;
  // Seeds from the definition's seed; 0 takes the C runtime's rand(), and a seed of 0 after
  // that becomes 1.
  static RandomFloatGenerator fromDefinitionSeed(u32 seed);
  static RandomFloatGenerator fromSeed(u32 seed);
  // One draw in [minimum, maximum).
  f32 draw(f32 minimum, f32 maximum);
};

// Angle between a and b in degrees: unsigned in [0, 180] when n is zero, else signed about n
// (the sine from the unprojected vectors, the cosine from their projections onto n's plane).
f32 operatorVectorAngle(const Vector4f& a, const Vector4f& b, const Vector4f& n);

// One smoothing step of output y towards input x over dt with smooth time T; `rate` is the
// critically-damped state.
f32 smoothDampStep(f32 y, f32 x, f32& rate, f32 smoothTime, f32 dt, bool criticallyDamped);

}  // namespace KR
