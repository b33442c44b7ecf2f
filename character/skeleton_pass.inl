// The skeleton pass's kernels over 128-bit registers, included by one translation unit per
// instruction set (SSE4.1, and AVX for its three-operand forms) inside that unit's own
// namespace. Requires <immintrin.h> and character/skeleton_kernels.h.

inline __m128 Load(const Vector4& v) { return _mm_loadu_ps(&v.x); }
inline __m128 Load(const Quat& q) { return _mm_loadu_ps(&q.x); }
inline void Store(Vector4& v, __m128 a) { _mm_storeu_ps(&v.x, a); }
inline void Store(Quat& q, __m128 a) { _mm_storeu_ps(&q.x, a); }

template <int Mask>
inline __m128 Shuffle(__m128 a) {
  return _mm_shuffle_ps(a, a, Mask);
}

// The engine-space transform of a model transform: (0.01 x, 0.01 z, -0.01 y, 0 w) and
// ((x - w), (z + y), (z - y), (x + w)) / sqrt 2.
inline void StoreEngine(BoneTransform& engine, __m128 position, __m128 rotation) {
  _mm_storeu_ps(&engine.position.x,
                _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 1, 2, 0)>(position), _mm_setr_ps(0.01f, 0.01f, -0.01f, 0.0f)));
  const __m128 xzzx = Shuffle<_MM_SHUFFLE(0, 2, 2, 0)>(rotation);
  const __m128 wyyw = _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 1, 1, 3)>(rotation), _mm_setr_ps(-1, 1, -1, 1));
  _mm_storeu_ps(&engine.rotation.x, _mm_mul_ps(_mm_add_ps(xzzx, wyyw), _mm_set1_ps(0.7071068f)));
}

// Model scale: the parent's times the local, w 1.
inline __m128 ModelScale(__m128 parentScale, __m128 localScale) {
  return _mm_blend_ps(_mm_mul_ps(parentScale, localScale), _mm_set1_ps(1.0f), 0x8);
}

// Hamilton product a x b.
inline __m128 QuatMul(__m128 a, __m128 b) {
  const __m128 ax = Shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(a), ay = Shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(a);
  const __m128 az = Shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(a), aw = Shuffle<_MM_SHUFFLE(3, 3, 3, 3)>(a);
  const __m128 wzyx = _mm_mul_ps(Shuffle<_MM_SHUFFLE(0, 1, 2, 3)>(b), _mm_setr_ps(1, -1, 1, -1));
  const __m128 zwxy = _mm_mul_ps(Shuffle<_MM_SHUFFLE(1, 0, 3, 2)>(b), _mm_setr_ps(1, 1, -1, -1));
  const __m128 yxwz = _mm_mul_ps(Shuffle<_MM_SHUFFLE(2, 3, 0, 1)>(b), _mm_setr_ps(-1, 1, 1, -1));
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(aw, b), _mm_mul_ps(ax, wzyx)), _mm_mul_ps(ay, zwxy)),
                    _mm_mul_ps(az, yxwz));
}

inline __m128 Cross(__m128 a, __m128 b) {
  return _mm_sub_ps(_mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 0, 2, 1)>(a), Shuffle<_MM_SHUFFLE(3, 1, 0, 2)>(b)),
                    _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 1, 0, 2)>(a), Shuffle<_MM_SHUFFLE(3, 0, 2, 1)>(b)));
}

// Rotates x, y, z of v by q: v + 2 w (q x v) + q x (2 q x v); lane 3 goes through the same
// arithmetic.
inline __m128 Rotate(__m128 q, __m128 v) {
  const __m128 t = _mm_mul_ps(Cross(q, v), _mm_set1_ps(2.0f));
  return _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 3, 3, 3)>(q), t)), Cross(q, t));
}

// Rows of the rotation matrix of q, unscaled: the identity plus two weighted products of q's
// components per entry, in the order the block pass uses too.
inline void MatrixRows(__m128 q, __m128 rows[3]) {
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 x2 = _mm_mul_ps(Shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(q), two);
  const __m128 y2 = _mm_mul_ps(Shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(q), two);
  const __m128 z2 = _mm_mul_ps(Shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(q), two);
  rows[0] = _mm_add_ps(
      _mm_add_ps(_mm_setr_ps(1, 0, 0, 0), _mm_mul_ps(y2, _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 3, 0, 1)>(q), _mm_setr_ps(-1, 1, 1, 0)))),
      _mm_mul_ps(z2, _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 0, 3, 2)>(q), _mm_setr_ps(-1, -1, 1, 0))));
  rows[1] = _mm_add_ps(
      _mm_add_ps(_mm_setr_ps(0, 1, 0, 0), _mm_mul_ps(x2, _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 3, 0, 1)>(q), _mm_setr_ps(1, -1, -1, 0)))),
      _mm_mul_ps(z2, _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 1, 2, 3)>(q), _mm_setr_ps(1, -1, 1, 0))));
  rows[2] = _mm_add_ps(
      _mm_add_ps(_mm_setr_ps(0, 0, 1, 0), _mm_mul_ps(x2, _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 0, 3, 2)>(q), _mm_setr_ps(1, 1, -1, 0)))),
      _mm_mul_ps(y2, _mm_mul_ps(Shuffle<_MM_SHUFFLE(3, 1, 2, 3)>(q), _mm_setr_ps(-1, 1, -1, 0))));
}

// Matrix rows, engine transform and model scale of one bone from its model transform.
inline void StoreOutputs(const BonePassArrays& a, i32 b, __m128 position, __m128 rotation, __m128 scale) {
  Store(a.modelScales[b], scale);
  __m128 r[3];
  MatrixRows(rotation, r);
  // Scaled per column, the position in lane 3.
  const __m128 columnScale = _mm_blend_ps(scale, _mm_setzero_ps(), 0x8);
  Vector4* rows = a.matrices[b].rows;
  Store(rows[0], _mm_blend_ps(_mm_mul_ps(r[0], columnScale), Shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(position), 0x8));
  Store(rows[1], _mm_blend_ps(_mm_mul_ps(r[1], columnScale), Shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(position), 0x8));
  Store(rows[2], _mm_blend_ps(_mm_mul_ps(r[2], columnScale), Shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(position), 0x8));
  Store(rows[3], _mm_setr_ps(0, 0, 0, 1));
  StoreEngine(a.engine[b], position, rotation);
}

// One bone on its own: the path of blocks holding a bone whose model transform an attach set.
void ComposeOne(const BonePassArrays& arrays, i32 b) {
  const BonePassArrays a = arrays;  // not read again after each store
  BoneTransform& model = a.model[b];
  __m128 position, rotation, scale;
  if (!(a.flags[b] & kBoneModelSetByAttach)) {
    const i32 p = a.parents[b];
    const __m128 parentRotation = Load(a.model[p].rotation);
    const __m128 parentScale = Load(a.modelScales[p]);
    rotation = QuatMul(parentRotation, Load(a.local[b].rotation));
    position = _mm_add_ps(Load(a.model[p].position),
                          Rotate(parentRotation, _mm_mul_ps(parentScale, Load(a.local[b].position))));
    scale = ModelScale(parentScale, Load(a.localScales[b]));
    Store(model.rotation, rotation);
    Store(model.position, position);
  } else {
    position = Load(model.position);
    rotation = Load(model.rotation);
    scale = _mm_blend_ps(Load(a.modelScales[b]), _mm_set1_ps(1.0f), 0x8);
  }
  StoreOutputs(a, b, position, rotation, scale);
}

// Registers of Lanes bones, one per component: V4 holds four bones, V8 (AVX) two fours, one
// per 128-bit half.
struct V4 {
  static constexpr int kLanes = 4;
  __m128 v;
  static V4 Set1(float f) { return {_mm_set1_ps(f)}; }
  friend V4 operator+(V4 a, V4 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend V4 operator-(V4 a, V4 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend V4 operator*(V4 a, V4 b) { return {_mm_mul_ps(a.v, b.v)}; }
  // Four bones' four-component records into one register per component, and back.
  static void In(const __m128 r[4], V4 c[4]) {
    __m128 a = r[0], b = r[1], d = r[2], e = r[3];
    _MM_TRANSPOSE4_PS(a, b, d, e);
    c[0].v = a, c[1].v = b, c[2].v = d, c[3].v = e;
  }
  static void Out(const V4 c[4], __m128 r[4]) {
    r[0] = c[0].v, r[1] = c[1].v, r[2] = c[2].v, r[3] = c[3].v;
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
  }
};

#if defined(__AVX__)
struct V8 {
  static constexpr int kLanes = 8;
  __m256 v;
  static V8 Set1(float f) { return {_mm256_set1_ps(f)}; }
  friend V8 operator+(V8 a, V8 b) { return {_mm256_add_ps(a.v, b.v)}; }
  friend V8 operator-(V8 a, V8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
  friend V8 operator*(V8 a, V8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
  // Bones 0-3 in the low halves, 4-7 in the high halves.
  static void Transpose(__m256 r[4]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
  static void In(const __m128 r[8], V8 c[4]) {
    __m256 w[4];
    for (int i = 0; i < 4; ++i) w[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(r[i]), r[i + 4], 1);
    Transpose(w);
    for (int i = 0; i < 4; ++i) c[i].v = w[i];
  }
  static void Out(const V8 c[4], __m128 r[8]) {
    __m256 w[4] = {c[0].v, c[1].v, c[2].v, c[3].v};
    Transpose(w);
    for (int i = 0; i < 4; ++i) r[i] = _mm256_castps256_ps128(w[i]), r[i + 4] = _mm256_extractf128_ps(w[i], 1);
  }
};
#endif

// V::kLanes bones whose parents are outside the group, one register per component. Every
// lane does what ComposeOne does, operation for operation and operand for operand: a
// product by -1 followed by a sum is the difference, and 0 + x stays where ComposeOne adds a
// zero (it turns -0 into +0).
template <class V>
void ComposeLanes(const BonePassArrays& arrays, const i32* blockLanes) {
  constexpr int N = V::kLanes;
  // Local copies: the vector stores may alias any memory, so the arrays' pointers would
  // otherwise be read again after every store.
  const BonePassArrays a = arrays;
  // The outputs' addresses, once per bone.
  BoneTransform* model[N];
  BoneTransform* engine[N];
  Vector4* rows[N];
  for (int k = 0; k < N; ++k) {
    const i32 b = blockLanes[k];
    model[k] = a.model + b, engine[k] = a.engine + b, rows[k] = a.matrices[b].rows;
  }
  V q[4], l[4], v[4], pp[4], sc[4];
  {
    __m128 pr[N], lr[N], lv[N], ppos[N], ms[N];
    for (int k = 0; k < N; ++k) {
      const i32 b = blockLanes[k], p = a.parents[b];
      pr[k] = Load(a.model[p].rotation);
      ppos[k] = Load(a.model[p].position);
      const __m128 parentScale = Load(a.modelScales[p]);
      lr[k] = Load(a.local[b].rotation);
      lv[k] = _mm_mul_ps(parentScale, Load(a.local[b].position));
      ms[k] = ModelScale(parentScale, Load(a.localScales[b]));
      Store(a.modelScales[b], ms[k]);
    }
    V::In(pr, q);
    V::In(lr, l);
    V::In(lv, v);
    V::In(ppos, pp);
    V::In(ms, sc);
  }
  const V ax = q[0], ay = q[1], az = q[2], aw = q[3], bx = l[0], by = l[1], bz = l[2], bw = l[3];
  const V minus = V::Set1(-1.0f), two = V::Set1(2.0f), one = V::Set1(1.0f), zero = V::Set1(0.0f);
  // Rotation: parent x local.
  const V rot[4] = {((aw * bx + ax * bw) + ay * bz) + az * (by * minus),
                    ((aw * by + ax * (bz * minus)) + ay * bw) + az * bx,
                    ((aw * bz + ax * by) + ay * (bx * minus)) + az * bw,
                    ((aw * bw + ax * (bx * minus)) + ay * (by * minus)) + az * (bz * minus)};
  // Position: parent position + parent rotation applied to parent scale x local position.
  const V tx = (ay * v[2] - az * v[1]) * two, ty = (az * v[0] - ax * v[2]) * two;
  const V tz = (ax * v[1] - ay * v[0]) * two, tw = (aw * v[3] - aw * v[3]) * two;
  const V pos[4] = {pp[0] + ((v[0] + aw * tx) + (ay * tz - az * ty)),
                    pp[1] + ((v[1] + aw * ty) + (az * tx - ax * tz)),
                    pp[2] + ((v[2] + aw * tz) + (ax * ty - ay * tx)),
                    pp[3] + ((v[3] + aw * tw) + (aw * tw - aw * tw))};
  {
    __m128 position[N], rotation[N];
    V::Out(pos, position);
    V::Out(rot, rotation);
    for (int k = 0; k < N; ++k) {
      Store(model[k]->rotation, rotation[k]);
      Store(model[k]->position, position[k]);
      StoreEngine(*engine[k], position[k], rotation[k]);
    }
  }
  // Matrix rows: entries scaled per column, the position in the fourth.
  const V qx = rot[0], qy = rot[1], qz = rot[2], qw = rot[3];
  const V x2 = qx * two, y2 = qy * two, z2 = qz * two;
  const auto row = [&](int r, const V c[4]) {
    __m128 out[N];
    V::Out(c, out);
    for (int k = 0; k < N; ++k) Store(rows[k][r], out[k]);
  };
  const V row0[4] = {((one - y2 * qy) - z2 * qz) * sc[0], ((zero + y2 * qx) - z2 * qw) * sc[1],
                     ((zero + y2 * qw) + z2 * qx) * sc[2], pos[0]};
  row(0, row0);
  const V row1[4] = {((zero + x2 * qy) + z2 * qw) * sc[0], ((one - x2 * qx) - z2 * qz) * sc[1],
                     ((zero - x2 * qw) + z2 * qy) * sc[2], pos[1]};
  row(1, row1);
  const V row2[4] = {((zero + x2 * qz) - y2 * qw) * sc[0], ((zero + x2 * qw) + y2 * qz) * sc[1],
                     ((one - x2 * qx) - y2 * qy) * sc[2], pos[2]};
  row(2, row2);
  for (int k = 0; k < N; ++k) Store(rows[k][3], _mm_setr_ps(0, 0, 0, 1));
}

inline bool Attached(const BonePassArrays& a, const i32* lanes) {
  u8 f = 0;
  for (u32 l = 0; l < kBonePassWidth; ++l) f |= a.flags[lanes[l]];
  return f & kBoneModelSetByAttach;
}

// Composes the blocks of the pass: up to four bones at once, and eight with AVX (four twice
// without).
void ComposeBlocks(const BonePassArrays& a) {
  for (u32 k = 0; k < a.blockCount; ++k) {
    const i32* lanes = a.blocks + static_cast<size_t>(k) * kBonePassWidth;
    if (Attached(a, lanes)) {
      for (u32 l = 0; l < kBonePassWidth; ++l) ComposeOne(a, lanes[l]);
      continue;
    }
    // A block of four bones or fewer repeats its last one from lane 3 on.
    if (lanes[3] == lanes[4]) {
      ComposeLanes<V4>(a, lanes);
      continue;
    }
#if defined(__AVX__)
    ComposeLanes<V8>(a, lanes);
#else
    ComposeLanes<V4>(a, lanes);
    ComposeLanes<V4>(a, lanes + 4);
#endif
  }
}
