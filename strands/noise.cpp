/*
 * Computes gradient noise and its exact slope for four points at once with SSE2. Each point is
 * split into a lattice cell and a fraction; the cell's eight corners are hashed to unit gradients,
 * and quintic weights made from the fractions blend them. Both public entry points load their
 * input into lanes and call Noise4, which does the work and keeps no state between calls.
 */
#include "strands/noise.h"

#include <emmintrin.h>

namespace hollin {

namespace {

// Four lanes throughout; a single point runs with its value copied to all four lanes, so the
// one-by-one path has exactly the arithmetic of the four-wide one.
using F4 = __m128;

inline F4 Set(float v) { return _mm_set1_ps(v); }
inline F4 Add(F4 a, F4 b) { return _mm_add_ps(a, b); }
inline F4 Sub(F4 a, F4 b) { return _mm_sub_ps(a, b); }
inline F4 Mul(F4 a, F4 b) { return _mm_mul_ps(a, b); }
inline F4 Abs(F4 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
inline F4 Select(F4 mask, F4 a, F4 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// round(v - 0.4999999), round to nearest even (the conversion's default mode): floor for all
// but a sliver just below an integer.
inline F4 FloorApprox(F4 v) { return _mm_cvtepi32_ps(_mm_cvtps_epi32(Sub(v, Set(0.4999999f)))); }
inline F4 Trunc(F4 v) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(v)); }
inline F4 Mod289(F4 v) { return Sub(v, Mul(Set(289.0f), Trunc(Mul(v, Set(0.0034602077f))))); }
// Hashes v to (34v + 1)v mod 289, for example 3 to 309 - 289 = 20. Noise4 reduces its lattice
// coordinates first, so |v| stays near 580 at most and the product, about 11.4 million, below
// 2^24, where floats still hold whole numbers exactly.
inline F4 Permute(F4 v) { return Mod289(Mul(Add(Mul(Set(34.0f), v), Set(1.0f)), v)); }

// Spreads a hash over an octahedron: the fraction and whole part of h / 7 give x and y, and z is
// what they leave of 0.5. Where z is negative the point is folded under. Hash 0 gives x = y = z =
// -0.5, folds to (0, 0, -0.5) and normalises to (0, 0, -1).
inline void CornerGradient(F4 h, F4& gx, F4& gy, F4& gz) {
  const F4 t = Mul(h, Set(0.14285715f));
  const F4 ft = FloorApprox(t);
  F4 x = Sub(Sub(t, ft), Set(0.5f));
  const F4 u = Mul(ft, Set(0.14285715f));
  F4 y = Sub(Sub(u, FloorApprox(u)), Set(0.5f));
  const F4 z = Sub(Set(0.5f), Add(Abs(x), Abs(y)));
  const F4 fold = _mm_cmplt_ps(z, _mm_setzero_ps());
  const F4 half = Set(0.5f);
  const F4 xf = Select(_mm_cmpgt_ps(x, _mm_setzero_ps()), Sub(x, half), Add(x, half));
  const F4 yf = Select(_mm_cmpgt_ps(y, _mm_setzero_ps()), Sub(y, half), Add(y, half));
  x = Select(fold, xf, x);
  y = Select(fold, yf, y);
  const F4 inv = _mm_div_ps(Set(1.0f), _mm_sqrt_ps(Add(Add(Mul(x, x), Mul(y, y)), Mul(z, z))));
  gx = Mul(x, inv);
  gy = Mul(y, inv);
  gz = Mul(z, inv);
}

// Evaluates 6t^5 - 15t^4 + 10t^3, which maps 0 to 0, 0.5 to 0.5 and 1 to 1. Its slope, DFade, is
// zero at both ends, so the gradient stays continuous from cell to cell.
inline F4 Fade(F4 t) {
  return Mul(Mul(Mul(Add(Mul(Sub(Mul(Set(6.0f), t), Set(15.0f)), t), Set(10.0f)), t), t), t);
}
inline F4 DFade(F4 t) {
  const F4 s = Sub(t, Set(1.0f));
  return Mul(Mul(Mul(Mul(Set(30.0f), t), t), s), s);
}

// Trilinear blend of eight corner quantities.
inline F4 Blend(const F4* e, F4 U, F4 V, F4 W) {
  // Corner index bits choose the far side: 1 for x, 2 for y, 4 for z. Weights U = V = 1 and W = 0
  // leave just e[3], up to rounding.
  F4 r = Add(e[0], Mul(Sub(e[1], e[0]), U));
  r = Add(r, Mul(Sub(e[2], e[0]), V));
  r = Add(r, Mul(Sub(e[4], e[0]), W));
  r = Add(r, Mul(Mul(Add(Sub(Sub(e[3], e[2]), e[1]), e[0]), U), V));
  r = Add(r, Mul(Mul(Add(Sub(Sub(e[6], e[4]), e[2]), e[0]), V), W));
  r = Add(r, Mul(Mul(Add(Sub(Sub(e[5], e[4]), e[1]), e[0]), W), U));
  const F4 k7 = Sub(Add(Add(Sub(Add(Sub(Sub(e[7], e[6]), e[5]), e[4]), e[3]), e[2]), e[1]), e[0]);
  return Add(r, Mul(Mul(Mul(k7, U), V), W));
}

void Noise4(F4 x, F4 y, F4 z, F4& ox, F4& oy, F4& oz, F4* value) {
  const F4 i = FloorApprox(x), j = FloorApprox(y), k = FloorApprox(z);
  const F4 fx = Sub(x, i), fy = Sub(y, j), fz = Sub(z, k);
  const F4 one = Set(1.0f);
  const F4 a = Mod289(i), b = Mod289(j), c = Mod289(k);
  const F4 A0 = Add(Permute(a), b), A1 = Add(Permute(Add(a, one)), b);
  const F4 B00 = Add(Permute(A0), c), B10 = Add(Permute(A1), c), B01 = Add(Permute(Add(A0, one)), c),
           B11 = Add(Permute(Add(A1, one)), c);
  const F4 h[8] = {Permute(B00),          Permute(B10),          Permute(B01),          Permute(B11),
                   Permute(Add(B00, one)), Permute(Add(B10, one)), Permute(Add(B01, one)), Permute(Add(B11, one))};
  F4 gx[8], gy[8], gz[8], d[8];
  const F4 fx1 = Sub(fx, one), fy1 = Sub(fy, one), fz1 = Sub(fz, one);
  for (int n = 0; n < 8; ++n) {
    CornerGradient(h[n], gx[n], gy[n], gz[n]);
    const F4 dx = (n & 1) ? fx1 : fx, dy = (n & 2) ? fy1 : fy, dz = (n & 4) ? fz1 : fz;
    d[n] = Add(Add(Mul(gx[n], dx), Mul(gy[n], dy)), Mul(gz[n], dz));
  }
  const F4 U = Fade(fx), V = Fade(fy), W = Fade(fz);
  const F4 dU = DFade(fx), dV = DFade(fy), dW = DFade(fz);
  const F4 k1 = Sub(d[1], d[0]), k2 = Sub(d[2], d[0]), k3 = Sub(d[4], d[0]);
  const F4 k4 = Add(Sub(Sub(d[3], d[2]), d[1]), d[0]), k5 = Add(Sub(Sub(d[6], d[4]), d[2]), d[0]),
           k6 = Add(Sub(Sub(d[5], d[4]), d[1]), d[0]);
  const F4 k7 = Sub(Add(Add(Sub(Add(Sub(Sub(d[7], d[6]), d[5]), d[4]), d[3]), d[2]), d[1]), d[0]);
  if (value) {
    F4 n = Add(d[0], Mul(k1, U));
    n = Add(n, Mul(k2, V));
    n = Add(n, Mul(k3, W));
    n = Add(n, Mul(Mul(k4, U), V));
    n = Add(n, Mul(Mul(k5, V), W));
    n = Add(n, Mul(Mul(k6, W), U));
    *value = Add(n, Mul(Mul(Mul(k7, U), V), W));
  }
  // Product rule: the blended corner gradients, plus the fade slope times how fast the blended dot
  // products change with that weight. At a lattice point the slopes are zero and the corner's own
  // gradient is left.
  ox = Add(Blend(gx, U, V, W), Mul(dU, Add(Add(Add(k1, Mul(k4, V)), Mul(k6, W)), Mul(Mul(k7, V), W))));
  oy = Add(Blend(gy, U, V, W), Mul(dV, Add(Add(Add(k2, Mul(k4, U)), Mul(k5, W)), Mul(Mul(k7, U), W))));
  oz = Add(Blend(gz, U, V, W), Mul(dW, Add(Add(Add(k3, Mul(k5, V)), Mul(k6, U)), Mul(Mul(k7, U), V))));
}

}  // namespace

// The input is loaded completely before any output is stored, so in and out may be the same
// object.
void NoiseGradient(const NoiseLanes& in, NoiseLanes& out, float* value) {
  F4 x, y, z, v;
  Noise4(_mm_loadu_ps(in.x), _mm_loadu_ps(in.y), _mm_loadu_ps(in.z), x, y, z, value ? &v : nullptr);
  _mm_storeu_ps(out.x, x);
  _mm_storeu_ps(out.y, y);
  _mm_storeu_ps(out.z, z);
  if (value) _mm_storeu_ps(value, v);
}

void NoiseGradient1(float x, float y, float z, float* gradient, float* value) {
  F4 gx, gy, gz, v;
  Noise4(Set(x), Set(y), Set(z), gx, gy, gz, value ? &v : nullptr);
  gradient[0] = _mm_cvtss_f32(gx);
  gradient[1] = _mm_cvtss_f32(gy);
  gradient[2] = _mm_cvtss_f32(gz);
  if (value) *value = _mm_cvtss_f32(v);
}

}  // namespace hollin
