// Eight-lane float, int and mask vectors over AVX2 registers, with the interface of the
// four-lane types (vec4_sse.h) so that kernels written over a lane-count-neutral vector set
// build for either. Included, like vec4_sse.h, inside the namespace of a translation unit
// built for AVX2 with FMA; Fma is the FMA instruction, bit-identical to the lane-by-lane
// std::fma of the scalar twin (vec8_twin.h).
//
// Requires <immintrin.h> to be included before the enclosing namespace opens.

struct M8 {
  __m256 m;
  friend M8 operator&(M8 a, M8 b) { return {_mm256_and_ps(a.m, b.m)}; }
  friend M8 operator|(M8 a, M8 b) { return {_mm256_or_ps(a.m, b.m)}; }
  friend M8 AndNot(M8 a, M8 b) { return {_mm256_andnot_ps(b.m, a.m)}; }  // a & ~b
  int Bits() const { return _mm256_movemask_ps(m); }
  bool Any() const { return Bits() != 0; }
  bool Lane(int i) const { return (Bits() >> i) & 1; }
  static M8 FromBits(int bits) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(bits), lane);
    return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane))};
  }
};

struct F8 {
  __m256 v;
  static constexpr int kLanes = 8;
  static F8 Set1(float a) { return {_mm256_set1_ps(a)}; }
  static F8 LoadU(const float* p) { return {_mm256_loadu_ps(p)}; }
  void StoreU(float* p) const { _mm256_storeu_ps(p, v); }
  float Lane(int i) const {
    alignas(32) float t[8];
    _mm256_store_ps(t, v);
    return t[i];
  }
  friend F8 operator+(F8 a, F8 b) { return {_mm256_add_ps(a.v, b.v)}; }
  friend F8 operator-(F8 a, F8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
  friend F8 operator*(F8 a, F8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
  friend F8 operator/(F8 a, F8 b) { return {_mm256_div_ps(a.v, b.v)}; }
  friend F8 operator-(F8 a) { return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))}; }
  // Ordered comparisons (false on NaN) but for !=, which is true on NaN, as in C++.
  friend M8 operator<(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
  friend M8 operator<=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
  friend M8 operator>(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
  friend M8 operator>=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
  friend M8 operator!=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)}; }
  // a < b ? a : b and a > b ? a : b, lane by lane (the second operand wins on NaN).
  friend F8 Min(F8 a, F8 b) { return {_mm256_min_ps(a.v, b.v)}; }
  friend F8 Max(F8 a, F8 b) { return {_mm256_max_ps(a.v, b.v)}; }
  friend F8 Sqrt(F8 a) { return {_mm256_sqrt_ps(a.v)}; }
  friend F8 Select(M8 m, F8 a, F8 b) { return {_mm256_blendv_ps(b.v, a.v, m.m)}; }
  // a * b + c with one rounding.
  friend F8 Fma(F8 a, F8 b, F8 c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
};

struct I8 {
  __m256i v;
  static I8 Set1(unsigned a) { return {_mm256_set1_epi32(int(a))}; }
  static I8 LoadU(const unsigned* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
  void StoreU(unsigned* p) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  unsigned Lane(int i) const {
    alignas(32) unsigned t[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), v);
    return t[i];
  }
  friend M8 operator==(I8 a, I8 b) { return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(a.v, b.v))}; }
  friend I8 Select(M8 m, I8 a, I8 b) {
    return {_mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(b.v), _mm256_castsi256_ps(a.v), m.m))};
  }
};

struct Isa8 {
  using F = F8;
  using I = I8;
  using M = M8;
};
