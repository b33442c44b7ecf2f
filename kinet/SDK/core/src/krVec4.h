#pragma once
// The shared four-lane vectors inside the runtime, and the four-lane pieces of its maths: the
// fast slerp on four quaternions at once (component-per-register form) and quaternion products.
// Only the runtime's own sources include this header; they are built for SSE4.1.
#include <immintrin.h>

#include <cmath>

#include "common/base/types.h"

namespace KR::v4 {
#include "common/simd/vec4_sse.h"

// Two four-lane registers side by side: every operation is issued for both halves in turn, so
// that two groups' independent chains of dependent operations are in flight together (each
// half gets exactly the operations a single register would).
struct M4x2 {
  M4 a, b;
};
struct F4x2 {
  F4 a, b;
  friend F4x2 operator+(F4x2 x, F4x2 y) { return {x.a + y.a, x.b + y.b}; }
  friend F4x2 operator-(F4x2 x, F4x2 y) { return {x.a - y.a, x.b - y.b}; }
  friend F4x2 operator*(F4x2 x, F4x2 y) { return {x.a * y.a, x.b * y.b}; }
  friend F4x2 operator+(F4 x, F4x2 y) { return {x + y.a, x + y.b}; }
  friend F4x2 operator-(F4 x, F4x2 y) { return {x - y.a, x - y.b}; }
  friend F4x2 operator*(F4 x, F4x2 y) { return {x * y.a, x * y.b}; }
  friend F4x2 operator+(F4x2 x, F4 y) { return {x.a + y, x.b + y}; }
  friend F4x2 operator*(F4x2 x, F4 y) { return {x.a * y, x.b * y}; }
  friend M4x2 operator<(F4x2 x, F4 y) { return {x.a < y, x.b < y}; }
  friend F4x2 RcpEstimate(F4x2 x) { return {RcpEstimate(x.a), RcpEstimate(x.b)}; }
  friend F4x2 FlipSign(M4x2 m, F4x2 x) { return {FlipSign(m.a, x.a), FlipSign(m.b, x.b)}; }
};

// Four quaternions or vectors, one component per register (F4x2: eight, in two groups).
template <typename F>
struct QuatLanes {
  F x, y, z, w;
};
using Q4 = QuatLanes<F4>;
using Q4x2 = QuatLanes<F4x2>;

inline Q4 load4(const void* p0, const void* p1, const void* p2, const void* p3) {
  Q4 q{F4::LoadU(static_cast<const float*>(p0)), F4::LoadU(static_cast<const float*>(p1)),
       F4::LoadU(static_cast<const float*>(p2)), F4::LoadU(static_cast<const float*>(p3))};
  F4::Transpose(q.x, q.y, q.z, q.w);
  return q;
}
inline Q4 loadConsecutive(const void* p) {
  const float* f = static_cast<const float*>(p);
  return load4(f, f + 4, f + 8, f + 12);
}
inline void store4(Q4 q, void* p0, void* p1, void* p2, void* p3) {
  F4::Transpose(q.x, q.y, q.z, q.w);
  q.x.StoreU(static_cast<float*>(p0));
  q.y.StoreU(static_cast<float*>(p1));
  q.z.StoreU(static_cast<float*>(p2));
  q.w.StoreU(static_cast<float*>(p3));
}
inline void storeConsecutive(const Q4& q, void* p) {
  float* f = static_cast<float*>(p);
  store4(q, f, f + 4, f + 8, f + 12);
}

template <typename F>
inline F dot4(const QuatLanes<F>& a, const QuatLanes<F>& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
template <typename M, typename F>
inline QuatLanes<F> flip(M m, const QuatLanes<F>& q) {
  return {FlipSign(m, q.x), FlipSign(m, q.y), FlipSign(m, q.z), FlipSign(m, q.w)};
}
inline F4 absolute(F4 a) { return FlipSign(SignBitSet(a), a); }

// a * b, Hamilton product, w last.
template <typename F>
inline QuatLanes<F> mul(const QuatLanes<F>& a, const QuatLanes<F>& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// 1 / x as the processor's estimate refined by one Newton step: r' = 2r - r r x.
template <typename F>
inline F reciprocal(F x) {
  const F r = RcpEstimate(x);
  return (r + r) - r * r * x;
}

// The fast-slerp coefficients, each broadcast to four lanes: k[p][j] is the c^j coefficient of
// polynomial p. Process-wide constants built once, on first use, under the thread-safe
// initialisation of function statics.
struct SlerpCoefficients {
  F4 k[4][4];
};
const SlerpCoefficients& slerpCoefficients();

// Weights a (of from) and b (of to) for four interpolations with parameters t and cosines c.
inline void fastSlerpWeights(F4 t, F4 c, F4& a, F4& b) {
  const SlerpCoefficients& k = slerpCoefficients();
  F4 p[4];
  for (int i = 0; i < 4; ++i) p[i] = ((k.k[i][3] * c + k.k[i][2]) * c + k.k[i][1]) * c + k.k[i][0];
  const F4 r = reciprocal(F4::Set1(1.0f) + c);
  const F4 u = F4::Set1(1.0f) - t;
  const F4 u2 = u * u, t2 = t * t;
  a = (((u2 * p[3] + p[2]) * u2 + p[1]) * u2 + p[0]) * u * r;
  b = (((t2 * p[3] + p[2]) * t2 + p[1]) * t2 + p[0]) * t * r;
}

// What the weights take from the parameter alone, computed once for a run of interpolations that
// share it (a sampler's frame fraction); the weights below come out the same as above.
struct SlerpParameter {
  F4 t, u, t2, u2;
  const SlerpCoefficients* k;
  explicit SlerpParameter(F4 param)
      : t(param), u(F4::Set1(1.0f) - param), t2(param * param), u2(u * u), k(&slerpCoefficients()) {}
};
template <typename F>
inline void fastSlerpWeights(const SlerpParameter& s, F c, F& a, F& b) {
  const SlerpCoefficients& k = *s.k;
  F p[4];
  for (int i = 0; i < 4; ++i) p[i] = ((k.k[i][3] * c + k.k[i][2]) * c + k.k[i][1]) * c + k.k[i][0];
  const F r = reciprocal(F4::Set1(1.0f) + c);
  a = (((s.u2 * p[3] + p[2]) * s.u2 + p[1]) * s.u2 + p[0]) * s.u * r;
  b = (((s.t2 * p[3] + p[2]) * s.t2 + p[1]) * s.t2 + p[0]) * s.t * r;
}

inline Q4 fastSlerp(const Q4& from, const Q4& to, F4 t, F4 c) {
  F4 a, b;
  fastSlerpWeights(t, c, a, b);
  return {a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z, a * from.w + b * to.w};
}

template <typename F>
inline QuatLanes<F> fastSlerp(const QuatLanes<F>& from, const QuatLanes<F>& to, const SlerpParameter& t, F c) {
  F a, b;
  fastSlerpWeights(t, c, a, b);
  return {a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z, a * from.w + b * to.w};
}

// slerp from the identity: a * (0, 0, 0, 1) + b * to.
inline Q4 fastSlerpFromIdentity(const Q4& to, F4 t, F4 c) {
  F4 a, b;
  fastSlerpWeights(t, c, a, b);
  return {b * to.x, b * to.y, b * to.z, a + b * to.w};
}

// Four interpolations between quaternions held one per register (x, y, z, w), without
// transposing: out[i] = a_i from[i] + b_i to[i] with the weights of parameter t_i and cosine
// c_i = from[i].to[i]. With `shortest`, `to` is taken negated where the sign bit of the dot is
// set (-0.0 included) and the cosine is its absolute value; otherwise the dot is used as it is.
template <bool Shortest>
inline void fastSlerp4Rows(const __m128 from[4], const __m128 to[4], F4 t, __m128 out[4]) {
  const __m128 d = _mm_hadd_ps(_mm_hadd_ps(_mm_mul_ps(from[0], to[0]), _mm_mul_ps(from[1], to[1])),
                               _mm_hadd_ps(_mm_mul_ps(from[2], to[2]), _mm_mul_ps(from[3], to[3])));
  F4 c{d}, a, b;
  M4 m{_mm_setzero_ps()};
  if constexpr (Shortest) {
    m = SignBitSet(c);
    c = FlipSign(m, c);
  }
  fastSlerpWeights(t, c, a, b);
  if constexpr (Shortest) b = FlipSign(m, b);
  out[0] = _mm_add_ps(_mm_mul_ps(from[0], _mm_shuffle_ps(a.v, a.v, 0x00)), _mm_mul_ps(to[0], _mm_shuffle_ps(b.v, b.v, 0x00)));
  out[1] = _mm_add_ps(_mm_mul_ps(from[1], _mm_shuffle_ps(a.v, a.v, 0x55)), _mm_mul_ps(to[1], _mm_shuffle_ps(b.v, b.v, 0x55)));
  out[2] = _mm_add_ps(_mm_mul_ps(from[2], _mm_shuffle_ps(a.v, a.v, 0xAA)), _mm_mul_ps(to[2], _mm_shuffle_ps(b.v, b.v, 0xAA)));
  out[3] = _mm_add_ps(_mm_mul_ps(from[3], _mm_shuffle_ps(a.v, a.v, 0xFF)), _mm_mul_ps(to[3], _mm_shuffle_ps(b.v, b.v, 0xFF)));
}

// fastSlerp4Rows with the parameter's part of the weights computed beforehand (the same bits).
template <bool Shortest = false>
inline void fastSlerp4Rows(const __m128 from[4], const __m128 to[4], const SlerpParameter& t, __m128 out[4]) {
  const __m128 d = _mm_hadd_ps(_mm_hadd_ps(_mm_mul_ps(from[0], to[0]), _mm_mul_ps(from[1], to[1])),
                               _mm_hadd_ps(_mm_mul_ps(from[2], to[2]), _mm_mul_ps(from[3], to[3])));
  F4 c{d}, a, b;
  M4 m{_mm_setzero_ps()};
  if constexpr (Shortest) {
    m = SignBitSet(c);
    c = FlipSign(m, c);
  }
  fastSlerpWeights(t, c, a, b);
  if constexpr (Shortest) b = FlipSign(m, b);
  out[0] = _mm_add_ps(_mm_mul_ps(from[0], _mm_shuffle_ps(a.v, a.v, 0x00)), _mm_mul_ps(to[0], _mm_shuffle_ps(b.v, b.v, 0x00)));
  out[1] = _mm_add_ps(_mm_mul_ps(from[1], _mm_shuffle_ps(a.v, a.v, 0x55)), _mm_mul_ps(to[1], _mm_shuffle_ps(b.v, b.v, 0x55)));
  out[2] = _mm_add_ps(_mm_mul_ps(from[2], _mm_shuffle_ps(a.v, a.v, 0xAA)), _mm_mul_ps(to[2], _mm_shuffle_ps(b.v, b.v, 0xAA)));
  out[3] = _mm_add_ps(_mm_mul_ps(from[3], _mm_shuffle_ps(a.v, a.v, 0xFF)), _mm_mul_ps(to[3], _mm_shuffle_ps(b.v, b.v, 0xFF)));
}

// Lane i of v in all four lanes.
inline __m128 lane(F4 v, int i) {
  switch (i) {
    case 0: return _mm_shuffle_ps(v.v, v.v, 0x00);
    case 1: return _mm_shuffle_ps(v.v, v.v, 0x55);
    case 2: return _mm_shuffle_ps(v.v, v.v, 0xAA);
    default: return _mm_shuffle_ps(v.v, v.v, 0xFF);
  }
}

}  // namespace KR::v4
