// Four-lane float, int and mask vectors over SSE4.1 registers. Included by one translation
// unit per instruction set, inside that unit's own namespace (Tessaly's is TESSALY_ISA_NS), so that code
// built with wider instructions never leaks into the baseline. Fused multiply-adds use the
// FMA instruction when the unit is built with it and a correctly rounded per-lane fma
// otherwise, so both give bit-identical results.
//
// Shared by the scene kernels and the animation and character kernels.
//
// Requires <immintrin.h> and <cmath> to be included before the enclosing namespace opens.

struct M4 {
  __m128 m;
  friend M4 operator&(M4 a, M4 b) { return {_mm_and_ps(a.m, b.m)}; }
  friend M4 operator|(M4 a, M4 b) { return {_mm_or_ps(a.m, b.m)}; }
  friend M4 AndNot(M4 a, M4 b) { return {_mm_andnot_ps(b.m, a.m)}; }  // a & ~b
  int Bits() const { return _mm_movemask_ps(m); }
  bool Any() const { return Bits() != 0; }
  bool Lane(int i) const { return (Bits() >> i) & 1; }
  static M4 FromBits(int bits) {
    return {_mm_castsi128_ps(_mm_set_epi32(-((bits >> 3) & 1), -((bits >> 2) & 1), -((bits >> 1) & 1), -(bits & 1)))};
  }
};

struct F4 {
  __m128 v;
  static F4 Set1(float a) { return {_mm_set1_ps(a)}; }
  static F4 Set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
  static F4 LoadU(const float* p) { return {_mm_loadu_ps(p)}; }
  void StoreU(float* p) const { _mm_storeu_ps(p, v); }
  float Lane(int i) const {
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    return t[i];
  }
  friend F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
  friend F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
  friend F4 operator-(F4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
  friend M4 operator<(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
  friend M4 operator<=(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
  friend M4 operator>(F4 a, F4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
  friend M4 operator>=(F4 a, F4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
  friend M4 operator!=(F4 a, F4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
  // a < b ? a : b and a > b ? a : b, lane by lane (the second operand wins on NaN).
  friend F4 Min(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
  friend F4 Max(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
  friend F4 Sqrt(F4 a) { return {_mm_sqrt_ps(a.v)}; }
  // The processor's reciprocal estimate (about 12 bits; the exact bits vary by maker).
  friend F4 RcpEstimate(F4 a) { return {_mm_rcp_ps(a.v)}; }
  // Lanes whose sign bit is set, -0.0 and negative NaNs included.
  friend M4 SignBitSet(F4 a) { return {_mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a.v), 31))}; }
  // a with its sign flipped in the lanes of m.
  friend F4 FlipSign(M4 m, F4 a) { return {_mm_xor_ps(a.v, _mm_and_ps(m.m, _mm_set1_ps(-0.0f)))}; }
  friend F4 Select(M4 m, F4 a, F4 b) { return {_mm_blendv_ps(b.v, a.v, m.m)}; }
  // a * b + c with one rounding.
  friend F4 Fma(F4 a, F4 b, F4 c) {
#if defined(__FMA__)
    return {_mm_fmadd_ps(a.v, b.v, c.v)};
#else
    alignas(16) float x[4], y[4], z[4];
    _mm_store_ps(x, a.v);
    _mm_store_ps(y, b.v);
    _mm_store_ps(z, c.v);
    for (int i = 0; i < 4; ++i) x[i] = std::fma(x[i], y[i], z[i]);
    return {_mm_load_ps(x)};
#endif
  }
  static void Transpose(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
};

struct I4 {
  __m128i v;
  static I4 Set1(unsigned a) { return {_mm_set1_epi32(int(a))}; }
  static I4 Set(unsigned a, unsigned b, unsigned c, unsigned d) {
    return {_mm_setr_epi32(int(a), int(b), int(c), int(d))};
  }
  unsigned Lane(int i) const {
    alignas(16) unsigned t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
    return t[i];
  }
  friend M4 operator==(I4 a, I4 b) { return {_mm_castsi128_ps(_mm_cmpeq_epi32(a.v, b.v))}; }
  friend I4 Select(M4 m, I4 a, I4 b) {
    return {_mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(b.v), _mm_castsi128_ps(a.v), m.m))};
  }
};

struct Isa {
  using F = F4;
  using I = I4;
  using M = M4;
};
