/*
 * Computes each lane with ordinary scalar expressions, chosen to agree with the SSE instructions
 * on NaN, signed zero and rounding. Comparisons of F4 or I4 yield an M4, which Select and FlipSign
 * then use to choose or negate lanes. The types are plain values without shared state, and Isa
 * bundles them so that a kernel can take the set as one template parameter.
 */
#pragma once
// The scalar twin of the four-lane vectors: the same operations lane by lane in plain C++, so
// that tests can compare the vector kernels with it bit for bit.
#include <cmath>
#include <cstring>

namespace tessaly::simd::twin {

struct M4 {
  bool b[4];
  friend M4 operator&(M4 x, M4 y) { return {{x.b[0] && y.b[0], x.b[1] && y.b[1], x.b[2] && y.b[2], x.b[3] && y.b[3]}}; }
  friend M4 operator|(M4 x, M4 y) { return {{x.b[0] || y.b[0], x.b[1] || y.b[1], x.b[2] || y.b[2], x.b[3] || y.b[3]}}; }
  friend M4 AndNot(M4 x, M4 y) { return {{x.b[0] && !y.b[0], x.b[1] && !y.b[1], x.b[2] && !y.b[2], x.b[3] && !y.b[3]}}; }
  // Lane 0 is the lowest bit, the order of movemask: lanes true, false, true, false give 1 | 4 =
  // 5.
  int Bits() const { return int(b[0]) | int(b[1]) << 1 | int(b[2]) << 2 | int(b[3]) << 3; }
  bool Any() const { return Bits() != 0; }
  bool Lane(int i) const { return b[i]; }
  static M4 FromBits(int bits) { return {{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0}}; }
};

struct F4 {
  float v[4];
  template <typename Op>
  static F4 Map(F4 a, F4 b, Op op) {
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
  }
  template <typename Op>
  static M4 Cmp(F4 a, F4 b, Op op) {
    // The braces forbid narrowing, so op has to return bool; an int result would not compile.
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
  }
  static F4 Set1(float a) { return {{a, a, a, a}}; }
  static F4 Set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
  static F4 LoadU(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  void StoreU(float* p) const { std::memcpy(p, v, sizeof v); }
  float Lane(int i) const { return v[i]; }
  friend F4 operator+(F4 a, F4 b) { return Map(a, b, [](float x, float y) { return x + y; }); }
  friend F4 operator-(F4 a, F4 b) { return Map(a, b, [](float x, float y) { return x - y; }); }
  friend F4 operator*(F4 a, F4 b) { return Map(a, b, [](float x, float y) { return x * y; }); }
  friend F4 operator/(F4 a, F4 b) { return Map(a, b, [](float x, float y) { return x / y; }); }
  // Unary minus rather than 0 - a, which would turn +0.0 into +0.0 instead of -0.0.
  friend F4 operator-(F4 a) { return {{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
  friend M4 operator<(F4 a, F4 b) { return Cmp(a, b, [](float x, float y) { return x < y; }); }
  friend M4 operator<=(F4 a, F4 b) { return Cmp(a, b, [](float x, float y) { return x <= y; }); }
  friend M4 operator>(F4 a, F4 b) { return Cmp(a, b, [](float x, float y) { return x > y; }); }
  friend M4 operator>=(F4 a, F4 b) { return Cmp(a, b, [](float x, float y) { return x >= y; }); }
  friend M4 operator!=(F4 a, F4 b) { return Cmp(a, b, [](float x, float y) { return x != y; }); }
  // Not std::min, which returns its first operand on NaN or a tie. Here the second wins as in
  // minps: Min(NaN, 1) is 1, Min(1, NaN) is NaN, and Min(+0.0, -0.0) is -0.0.
  friend F4 Min(F4 a, F4 b) { return Map(a, b, [](float x, float y) { return x < y ? x : y; }); }
  friend F4 Max(F4 a, F4 b) { return Map(a, b, [](float x, float y) { return x > y ? x : y; }); }
  friend F4 Sqrt(F4 a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}}; }
  // The twin's estimate is the exact reciprocal: the processor's estimate differs by maker.
  friend F4 RcpEstimate(F4 a) { return {{1 / a.v[0], 1 / a.v[1], 1 / a.v[2], 1 / a.v[3]}}; }
  // A test for a < 0 would miss -0.0 and NaNs with the sign set.
  friend M4 SignBitSet(F4 a) { return {{std::signbit(a.v[0]), std::signbit(a.v[1]), std::signbit(a.v[2]), std::signbit(a.v[3])}}; }
  friend F4 FlipSign(M4 m, F4 a) {
    return {{m.b[0] ? -a.v[0] : a.v[0], m.b[1] ? -a.v[1] : a.v[1], m.b[2] ? -a.v[2] : a.v[2], m.b[3] ? -a.v[3] : a.v[3]}};
  }
  friend F4 Select(M4 m, F4 a, F4 b) {
    return {{m.b[0] ? a.v[0] : b.v[0], m.b[1] ? a.v[1] : b.v[1], m.b[2] ? a.v[2] : b.v[2], m.b[3] ? a.v[3] : b.v[3]}};
  }
  friend F4 Fma(F4 a, F4 b, F4 c) {
    F4 r;
    // x * y + z could round twice. With a = b = 1 + 2^-12 and c = -(1 + 2^-11), the rounded
    // product cancels c and leaves 0, while fma keeps 2^-24.
    for (int i = 0; i < 4; ++i) r.v[i] = std::fma(a.v[i], b.v[i], c.v[i]);
    return r;
  }
  static void Transpose(F4& a, F4& b, F4& c, F4& d) {
    // The rows are copied first because a to d are overwritten one after another while later lines
    // still need their old lanes. Transposing twice restores the input, which is how
    // ScatterParticles undoes GatherParticles.
    F4 r[4] = {a, b, c, d};
    a = {{r[0].v[0], r[1].v[0], r[2].v[0], r[3].v[0]}};
    b = {{r[0].v[1], r[1].v[1], r[2].v[1], r[3].v[1]}};
    c = {{r[0].v[2], r[1].v[2], r[2].v[2], r[3].v[2]}};
    d = {{r[0].v[3], r[1].v[3], r[2].v[3], r[3].v[3]}};
  }
};

struct I4 {
  unsigned v[4];
  static I4 Set1(unsigned a) { return {{a, a, a, a}}; }
  static I4 Set(unsigned a, unsigned b, unsigned c, unsigned d) { return {{a, b, c, d}}; }
  unsigned Lane(int i) const { return v[i]; }
  // Integer equality yields the same mask type as float comparisons, so it can steer a Select of
  // F4 as well as of I4.
  friend M4 operator==(I4 a, I4 b) {
    return {{a.v[0] == b.v[0], a.v[1] == b.v[1], a.v[2] == b.v[2], a.v[3] == b.v[3]}};
  }
  friend I4 Select(M4 m, I4 a, I4 b) {
    return {{m.b[0] ? a.v[0] : b.v[0], m.b[1] ? a.v[1] : b.v[1], m.b[2] ? a.v[2] : b.v[2], m.b[3] ? a.v[3] : b.v[3]}};
  }
};

// The member names match the SSE Isa, so switching a kernel between the two changes just its
// template argument.
struct Isa {
  using F = F4;
  using I = I4;
  using M = M4;
};

}  // namespace tessaly::simd::twin
