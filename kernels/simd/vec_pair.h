// Vectors of twice the lanes of a vector set H (F, I, M), as pairs of H vectors: lanes of the
// low half first, every operation applied to each half as H applies it, so the results are H's
// lane by lane. The halves are independent, so a tracer step over a pair costs about the
// latency of one over a half; this lets the SSE4.1 baseline trace eight rays per packet on two
// four-lane registers and AVX2 sixteen on two eight-lane ones.
//
// Included inside an instruction set's namespace after its vector types and the tracing
// templates (simd_kernels.inl). H may carry the tracers' hooks (kSeparateMultiplyAdd,
// RelativeNodeBounds, GatherTriangles); the pair set carries them on.

// kHalf: the lanes of HM (its size need not tell them: a twin mask may hold one byte a lane).
template <class HM, int kHalf>
struct PairM {
  HM lo, hi;
  friend PairM operator&(PairM a, PairM b) { return {a.lo & b.lo, a.hi & b.hi}; }
  friend PairM operator|(PairM a, PairM b) { return {a.lo | b.lo, a.hi | b.hi}; }
  friend PairM AndNot(PairM a, PairM b) { return {AndNot(a.lo, b.lo), AndNot(a.hi, b.hi)}; }  // a & ~b
  int Bits() const { return lo.Bits() | hi.Bits() << kHalf; }
  bool Any() const { return (lo | hi).Any(); }
  bool Lane(int i) const { return (Bits() >> i) & 1; }
  static PairM FromBits(int bits) {
    constexpr int kMask = (1 << kHalf) - 1;
    return {HM::FromBits(bits & kMask), HM::FromBits((bits >> kHalf) & kMask)};
  }
};

template <class HF, class HM>
struct PairF {
  // Float lanes: four bytes each in every vector type.
  static constexpr int kHalf = int(sizeof(HF) / 4);
  using M = PairM<HM, kHalf>;
  HF lo, hi;
  static constexpr int kLanes = 2 * kHalf;
  static PairF Set1(float a) {
    const HF v = HF::Set1(a);
    return {v, v};
  }
  static PairF LoadU(const float* p) { return {HF::LoadU(p), HF::LoadU(p + kHalf)}; }
  void StoreU(float* p) const {
    lo.StoreU(p);
    hi.StoreU(p + kHalf);
  }
  float Lane(int i) const { return i < kHalf ? lo.Lane(i) : hi.Lane(i - kHalf); }
  friend PairF operator+(PairF a, PairF b) { return {a.lo + b.lo, a.hi + b.hi}; }
  friend PairF operator-(PairF a, PairF b) { return {a.lo - b.lo, a.hi - b.hi}; }
  friend PairF operator*(PairF a, PairF b) { return {a.lo * b.lo, a.hi * b.hi}; }
  friend PairF operator/(PairF a, PairF b) { return {a.lo / b.lo, a.hi / b.hi}; }
  friend PairF operator-(PairF a) { return {-a.lo, -a.hi}; }
  friend M operator<(PairF a, PairF b) { return {a.lo < b.lo, a.hi < b.hi}; }
  friend M operator<=(PairF a, PairF b) { return {a.lo <= b.lo, a.hi <= b.hi}; }
  friend M operator>(PairF a, PairF b) { return {a.lo > b.lo, a.hi > b.hi}; }
  friend M operator>=(PairF a, PairF b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
  friend M operator!=(PairF a, PairF b) { return {a.lo != b.lo, a.hi != b.hi}; }
  friend PairF Min(PairF a, PairF b) { return {Min(a.lo, b.lo), Min(a.hi, b.hi)}; }
  friend PairF Max(PairF a, PairF b) { return {Max(a.lo, b.lo), Max(a.hi, b.hi)}; }
  friend PairF Sqrt(PairF a) { return {Sqrt(a.lo), Sqrt(a.hi)}; }
  friend PairF Select(M m, PairF a, PairF b) { return {Select(m.lo, a.lo, b.lo), Select(m.hi, a.hi, b.hi)}; }
  friend PairF Fma(PairF a, PairF b, PairF c) { return {Fma(a.lo, b.lo, c.lo), Fma(a.hi, b.hi, c.hi)}; }
};

template <class HI, class HM>
struct PairI {
  static constexpr int kHalf = int(sizeof(HI) / 4);
  using M = PairM<HM, kHalf>;
  HI lo, hi;
  static PairI Set1(unsigned a) {
    const HI v = HI::Set1(a);
    return {v, v};
  }
  static HI LoadHalf(const unsigned* p) {
    if constexpr (requires { HI::LoadU(p); }) {
      return HI::LoadU(p);
    } else {
      return HI::Set(p[0], p[1], p[2], p[3]);
    }
  }
  static PairI LoadU(const unsigned* p) { return {LoadHalf(p), LoadHalf(p + kHalf)}; }
  unsigned Lane(int i) const { return i < kHalf ? lo.Lane(i) : hi.Lane(i - kHalf); }
  friend M operator==(PairI a, PairI b) { return {a.lo == b.lo, a.hi == b.hi}; }
  friend PairI Select(M m, PairI a, PairI b) { return {Select(m.lo, a.lo, b.lo), Select(m.hi, a.hi, b.hi)}; }
};

template <class H>
struct PairIsa {
  using F = PairF<typename H::F, typename H::M>;
  using I = PairI<typename H::I, typename H::M>;
  using M = typename F::M;
  static constexpr bool kSeparateMultiplyAdd = [] {
    if constexpr (requires { H::kSeparateMultiplyAdd; }) {
      return H::kSeparateMultiplyAdd;
    } else {
      return false;
    }
  }();
  // Each half's triangles as H gathers them.
  static void GatherTriangles(const BVHTriangle* tris, const u32* ids, F (&v)[9]) {
    typename H::F lo[9], hi[9];
    GatherTriangleLanes<H>(tris, ids, lo);
    GatherTriangleLanes<H>(tris, ids + F::kHalf, hi);
    for (int k = 0; k < 9; ++k) v[k] = {lo[k], hi[k]};
  }
  // Each half's bounds as H computes them: the same values in every lane.
  static void RelativeNodeBounds(const BVHNode& node, const f32* boxOrigin, F (&b)[6]) {
    typename H::F q[6];
    if constexpr (requires { H::RelativeNodeBounds(node, boxOrigin, q); }) {
      H::RelativeNodeBounds(node, boxOrigin, q);
    } else {
      for (int k = 0; k < 3; ++k) {
        q[k] = H::F::Set1(node.min[k] - boxOrigin[k]);
        q[3 + k] = H::F::Set1(node.max[k] - boxOrigin[k]);
      }
    }
    for (int k = 0; k < 6; ++k) b[k] = {q[k], q[k]};
  }
};
