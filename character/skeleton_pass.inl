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
  // Column scale with w 1 keeps the position placed in lane 3.
  Vector4* rows = a.matrices[b].rows;
  Store(rows[0], _mm_mul_ps(_mm_blend_ps(r[0], Shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(position), 0x8), scale));
  Store(rows[1], _mm_mul_ps(_mm_blend_ps(r[1], Shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(position), 0x8), scale));
  Store(rows[2], _mm_mul_ps(_mm_blend_ps(r[2], Shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(position), 0x8), scale));
  Store(rows[3], _mm_setr_ps(0, 0, 0, 1));
  StoreEngine(a.engine[b], position, rotation);
}

// One bone on its own: the path of blocks holding a bone whose model transform an attach set.
void ComposeOne(const BonePassArrays& a, i32 b) {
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

// Four bones whose parents are outside the block, one register per component. Every lane
// does what ComposeOne does, operation for operation and operand for operand: a product by
// -1 followed by a sum is the difference, and 0 + x stays where ComposeOne adds a zero (it
// turns -0 into +0).
void ComposeFour(const BonePassArrays& a, const i32* lanes) {
  __m128 ax, ay, az, aw, bx, by, bz, bw, vx, vy, vz, vw, px, py, pz, pw;
  __m128 scale[4];
  {
    __m128 pr[4], lr[4], v[4], pp[4];
    for (int l = 0; l < 4; ++l) {
      const i32 b = lanes[l], p = a.parents[b];
      pr[l] = Load(a.model[p].rotation);
      pp[l] = Load(a.model[p].position);
      const __m128 parentScale = Load(a.modelScales[p]);
      lr[l] = Load(a.local[b].rotation);
      v[l] = _mm_mul_ps(parentScale, Load(a.local[b].position));
      scale[l] = ModelScale(parentScale, Load(a.localScales[b]));
    }
    _MM_TRANSPOSE4_PS(pr[0], pr[1], pr[2], pr[3]);
    _MM_TRANSPOSE4_PS(lr[0], lr[1], lr[2], lr[3]);
    _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
    _MM_TRANSPOSE4_PS(pp[0], pp[1], pp[2], pp[3]);
    ax = pr[0], ay = pr[1], az = pr[2], aw = pr[3];
    bx = lr[0], by = lr[1], bz = lr[2], bw = lr[3];
    vx = v[0], vy = v[1], vz = v[2], vw = v[3];
    px = pp[0], py = pp[1], pz = pp[2], pw = pp[3];
  }
  const auto add = [](__m128 x, __m128 y) { return _mm_add_ps(x, y); };
  const auto sub = [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); };
  const auto mul = [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); };
  // Rotation: parent x local.
  const __m128 qx = add(add(add(mul(aw, bx), mul(ax, bw)), mul(ay, bz)), mul(az, _mm_mul_ps(by, _mm_set1_ps(-1))));
  const __m128 qy = add(add(add(mul(aw, by), mul(ax, _mm_mul_ps(bz, _mm_set1_ps(-1)))), mul(ay, bw)), mul(az, bx));
  const __m128 qz = add(add(add(mul(aw, bz), mul(ax, by)), mul(ay, _mm_mul_ps(bx, _mm_set1_ps(-1)))), mul(az, bw));
  const __m128 qw = add(add(add(mul(aw, bw), mul(ax, _mm_mul_ps(bx, _mm_set1_ps(-1)))),
                            mul(ay, _mm_mul_ps(by, _mm_set1_ps(-1)))),
                        mul(az, _mm_mul_ps(bz, _mm_set1_ps(-1))));
  // Position: parent position + parent rotation applied to parent scale x local position.
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 tx = mul(sub(mul(ay, vz), mul(az, vy)), two);
  const __m128 ty = mul(sub(mul(az, vx), mul(ax, vz)), two);
  const __m128 tz = mul(sub(mul(ax, vy), mul(ay, vx)), two);
  const __m128 tw = mul(sub(mul(aw, vw), mul(aw, vw)), two);
  const __m128 mx = add(px, add(add(vx, mul(aw, tx)), sub(mul(ay, tz), mul(az, ty))));
  const __m128 my = add(py, add(add(vy, mul(aw, ty)), sub(mul(az, tx), mul(ax, tz))));
  const __m128 mz = add(pz, add(add(vz, mul(aw, tz)), sub(mul(ax, ty), mul(ay, tx))));
  const __m128 mw = add(pw, add(add(vw, mul(aw, tw)), sub(mul(aw, tw), mul(aw, tw))));
  // Matrix entries, unscaled.
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 x2 = mul(qx, two), y2 = mul(qy, two), z2 = mul(qz, two);
  __m128 row0[4] = {sub(sub(one, mul(y2, qy)), mul(z2, qz)), sub(add(zero, mul(y2, qx)), mul(z2, qw)),
                    add(add(zero, mul(y2, qw)), mul(z2, qx)), mx};
  __m128 row1[4] = {add(add(zero, mul(x2, qy)), mul(z2, qw)), sub(sub(one, mul(x2, qx)), mul(z2, qz)),
                    add(sub(zero, mul(x2, qw)), mul(z2, qy)), my};
  __m128 row2[4] = {sub(add(zero, mul(x2, qz)), mul(y2, qw)), add(add(zero, mul(x2, qw)), mul(y2, qz)),
                    sub(sub(one, mul(x2, qx)), mul(y2, qy)), mz};
  __m128 pos[4] = {mx, my, mz, mw}, rot[4] = {qx, qy, qz, qw};
  _MM_TRANSPOSE4_PS(row0[0], row0[1], row0[2], row0[3]);
  _MM_TRANSPOSE4_PS(row1[0], row1[1], row1[2], row1[3]);
  _MM_TRANSPOSE4_PS(row2[0], row2[1], row2[2], row2[3]);
  _MM_TRANSPOSE4_PS(pos[0], pos[1], pos[2], pos[3]);
  _MM_TRANSPOSE4_PS(rot[0], rot[1], rot[2], rot[3]);
  for (int l = 0; l < 4; ++l) {
    const i32 b = lanes[l];
    Store(a.model[b].rotation, rot[l]);
    Store(a.model[b].position, pos[l]);
    Store(a.modelScales[b], scale[l]);
    Vector4* rows = a.matrices[b].rows;
    Store(rows[0], _mm_mul_ps(row0[l], scale[l]));
    Store(rows[1], _mm_mul_ps(row1[l], scale[l]));
    Store(rows[2], _mm_mul_ps(row2[l], scale[l]));
    Store(rows[3], _mm_setr_ps(0, 0, 0, 1));
    StoreEngine(a.engine[b], pos[l], rot[l]);
  }
}


// Composes the blocks of the pass.
void ComposeBlocks(const BonePassArrays& a) {
  for (u32 k = 0; k < a.blockCount; ++k) {
    const i32* lanes = a.blocks + static_cast<size_t>(k) * kBonePassWidth;
    if ((a.flags[lanes[0]] | a.flags[lanes[1]] | a.flags[lanes[2]] | a.flags[lanes[3]]) & kBoneModelSetByAttach) {
      for (u32 l = 0; l < kBonePassWidth; ++l) ComposeOne(a, lanes[l]);
    } else {
      ComposeFour(a, lanes);
    }
  }
}
