// The scalar twin of the eight-lane vectors (vec8_avx2.h): the same operations lane by lane in
// plain C++, so that tests can compare eight-lane kernels with it bit for bit. Included inside
// the namespace of the unit that builds kernels over it.
//
// Requires <cmath> and <cstring> to be included before the enclosing namespace opens.

struct M8 {
  bool b[8];
  template <typename Op>
  static M8 Map(M8 x, M8 y, Op op) {
    // Left uninitialised because the loop writes all eight lanes before the return; a change to
    // the loop bound must keep that true.
    M8 r;
    for (int i = 0; i < 8; ++i) r.b[i] = op(x.b[i], y.b[i]);
    return r;
  }
  friend M8 operator&(M8 x, M8 y) { return Map(x, y, [](bool a, bool b) { return a && b; }); }
  friend M8 operator|(M8 x, M8 y) { return Map(x, y, [](bool a, bool b) { return a || b; }); }
  friend M8 AndNot(M8 x, M8 y) { return Map(x, y, [](bool a, bool b) { return a && !b; }); }
  int Bits() const {
    int bits = 0;
    // Lane i becomes bit i, as in the AVX2 movemask: lanes 0 and 7 alone give 1 + 128 = 129.
    for (int i = 0; i < 8; ++i) bits |= int(b[i]) << i;
    return bits;
  }
  bool Any() const { return Bits() != 0; }
  bool Lane(int i) const { return b[i]; }
  static M8 FromBits(int bits) {
    M8 r;
    // The inverse of Bits for values 0 to 255; higher bits are ignored, as they are by the AVX2
    // version's lane constants.
    for (int i = 0; i < 8; ++i) r.b[i] = ((bits >> i) & 1) != 0;
    return r;
  }
};

struct F8 {
  float v[8];
  static constexpr int kLanes = 8;
  // Also serves the one-operand operations, which pass a twice and ignore the second argument.
  template <typename Op>
  static F8 Map(F8 a, F8 b, Op op) {
    F8 r;
    for (int i = 0; i < 8; ++i) r.v[i] = op(a.v[i], b.v[i]);
    return r;
  }
  template <typename Op>
  static M8 Cmp(F8 a, F8 b, Op op) {
    M8 r;
    for (int i = 0; i < 8; ++i) r.b[i] = op(a.v[i], b.v[i]);
    return r;
  }
  static F8 Set1(float a) { return {{a, a, a, a, a, a, a, a}}; }
  static F8 LoadU(const float* p) {
    F8 r;
    // memcpy puts no alignment demand on the address, like the unaligned AVX load, but all eight
    // floats must be readable.
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  void StoreU(float* p) const { std::memcpy(p, v, sizeof v); }
  float Lane(int i) const { return v[i]; }
  friend F8 operator+(F8 a, F8 b) { return Map(a, b, [](float x, float y) { return x + y; }); }
  friend F8 operator-(F8 a, F8 b) { return Map(a, b, [](float x, float y) { return x - y; }); }
  friend F8 operator*(F8 a, F8 b) { return Map(a, b, [](float x, float y) { return x * y; }); }
  friend F8 operator/(F8 a, F8 b) { return Map(a, b, [](float x, float y) { return x / y; }); }
  // Negating x flips the sign of zero too, as the AVX2 sign-bit xor does; 0 - x would give +0.0
  // for +0.0.
  friend F8 operator-(F8 a) { return Map(a, a, [](float x, float) { return -x; }); }
  friend M8 operator<(F8 a, F8 b) { return Cmp(a, b, [](float x, float y) { return x < y; }); }
  friend M8 operator<=(F8 a, F8 b) { return Cmp(a, b, [](float x, float y) { return x <= y; }); }
  friend M8 operator>(F8 a, F8 b) { return Cmp(a, b, [](float x, float y) { return x > y; }); }
  friend M8 operator>=(F8 a, F8 b) { return Cmp(a, b, [](float x, float y) { return x >= y; }); }
  friend M8 operator!=(F8 a, F8 b) { return Cmp(a, b, [](float x, float y) { return x != y; }); }
  // The operand order matters: when the comparison fails, on NaN or on equal values, y is
  // returned. Swapping the arguments can therefore change the result bits, as with +0.0 and -0.0.
  friend F8 Min(F8 a, F8 b) { return Map(a, b, [](float x, float y) { return x < y ? x : y; }); }
  friend F8 Max(F8 a, F8 b) { return Map(a, b, [](float x, float y) { return x > y ? x : y; }); }
  friend F8 Sqrt(F8 a) { return Map(a, a, [](float x, float) { return std::sqrt(x); }); }
  friend F8 Select(M8 m, F8 a, F8 b) {
    F8 r;
    // A lane is copied from one side without arithmetic, so a NaN or infinity in the side not
    // chosen has no effect.
    for (int i = 0; i < 8; ++i) r.v[i] = m.b[i] ? a.v[i] : b.v[i];
    return r;
  }
  friend F8 Fma(F8 a, F8 b, F8 c) {
    F8 r;
    // One rounding per lane, matching the fused AVX2 instruction; a separate multiply and add
    // could differ in the last bits.
    for (int i = 0; i < 8; ++i) r.v[i] = std::fma(a.v[i], b.v[i], c.v[i]);
    return r;
  }
};

struct I8 {
  unsigned v[8];
  static I8 Set1(unsigned a) { return {{a, a, a, a, a, a, a, a}}; }
  static I8 LoadU(const unsigned* p) {
    I8 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  void StoreU(unsigned* p) const { std::memcpy(p, v, sizeof v); }
  unsigned Lane(int i) const { return v[i]; }
  friend M8 operator==(I8 a, I8 b) {
    M8 r;
    // Compares whole 32-bit integers, so unlike a float comparison no lane value is unequal to
    // itself.
    for (int i = 0; i < 8; ++i) r.b[i] = a.v[i] == b.v[i];
    return r;
  }
  friend I8 Select(M8 m, I8 a, I8 b) {
    I8 r;
    for (int i = 0; i < 8; ++i) r.v[i] = m.b[i] ? a.v[i] : b.v[i];
    return r;
  }
};

// Has the same name as the AVX2 set, as do its member types, so the two headers need different
// enclosing namespaces. The four-lane types are named differently and can share one with either.
struct Isa8 {
  using F = F8;
  using I = I8;
  using M = M8;
};
