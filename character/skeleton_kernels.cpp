#include "character/skeleton_kernels.h"

#include <immintrin.h>

#include <cmath>

namespace corvane {
namespace skeleton_sse {
#include "common/simd/vec4_sse.h"
}  // namespace skeleton_sse

using skeleton_sse::F4;

namespace {

template <int Mask>
inline F4 Shuffle(F4 a) {
  return {_mm_shuffle_ps(a.v, a.v, Mask)};
}

inline F4 Load(const Vector4& v) { return F4::LoadU(&v.x); }
inline F4 Load(const Quat& q) { return F4::LoadU(&q.x); }

// Hamilton product a x b.
inline F4 QuatMul(F4 a, F4 b) {
  const F4 ax = Shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(a), ay = Shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(a);
  const F4 az = Shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(a), aw = Shuffle<_MM_SHUFFLE(3, 3, 3, 3)>(a);
  const F4 wzyx = Shuffle<_MM_SHUFFLE(0, 1, 2, 3)>(b) * F4::Set(1, -1, 1, -1);
  const F4 zwxy = Shuffle<_MM_SHUFFLE(1, 0, 3, 2)>(b) * F4::Set(1, 1, -1, -1);
  const F4 yxwz = Shuffle<_MM_SHUFFLE(2, 3, 0, 1)>(b) * F4::Set(-1, 1, 1, -1);
  return aw * b + ax * wzyx + ay * zwxy + az * yxwz;
}

inline F4 Cross(F4 a, F4 b) {
  return Shuffle<_MM_SHUFFLE(3, 0, 2, 1)>(a) * Shuffle<_MM_SHUFFLE(3, 1, 0, 2)>(b) -
         Shuffle<_MM_SHUFFLE(3, 1, 0, 2)>(a) * Shuffle<_MM_SHUFFLE(3, 0, 2, 1)>(b);
}

// Rotates x, y, z of v by q; lane 3 of v is kept.
inline F4 Rotate(F4 q, F4 v) {
  const F4 t = Cross(q, v) * F4::Set1(2.0f);
  return v + Shuffle<_MM_SHUFFLE(3, 3, 3, 3)>(q) * t + Cross(q, t);
}

}  // namespace

void ComposeBonePass(const BonePassArrays& a, Vector4& lo, Vector4& hi) {
  F4 low = Load(lo), high = Load(hi);
  const F4 engineScale = F4::Set(0.01f, 0.01f, -0.01f, 0.0f);
  const F4 half = F4::Set1(0.7071068f);
  for (u32 i = 0; i < a.count; ++i) {
    const i32 b = a.order[i];
    const i32 p = a.parents[b];
    BoneTransform& model = a.model[b];
    F4 position, rotation, scale;
    if (!(a.flags[b] & kBoneModelSetByAttach)) {
      const F4 parentRotation = Load(a.model[p].rotation);
      const F4 parentScale = Load(a.modelScales[p]);
      rotation = QuatMul(parentRotation, Load(a.local[b].rotation));
      position = Load(a.model[p].position) + Rotate(parentRotation, parentScale * Load(a.local[b].position));
      scale = parentScale * Load(a.localScales[b]);
      rotation.StoreU(&model.rotation.x);
      position.StoreU(&model.position.x);
    } else {
      position = Load(model.position);
      rotation = Load(model.rotation);
      scale = Load(a.modelScales[b]);
    }
    // Scale w is 1.
    scale = {_mm_blend_ps(scale.v, _mm_set1_ps(1.0f), 0x8)};
    scale.StoreU(&a.modelScales[b].x);

    // Rows of the rotation matrix as 1 plus two weighted shuffles of q, scaled per column,
    // the position in lane 3 (scale w is 1).
    const F4 x2 = Shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(rotation) * F4::Set1(2.0f);
    const F4 y2 = Shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(rotation) * F4::Set1(2.0f);
    const F4 z2 = Shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(rotation) * F4::Set1(2.0f);
    const F4 columnScale = {_mm_blend_ps(scale.v, _mm_setzero_ps(), 0x8)};
    const F4 r0 = (F4::Set(1, 0, 0, 0) + y2 * (Shuffle<_MM_SHUFFLE(3, 3, 0, 1)>(rotation) * F4::Set(-1, 1, 1, 0)) +
                   z2 * (Shuffle<_MM_SHUFFLE(3, 0, 3, 2)>(rotation) * F4::Set(-1, -1, 1, 0))) *
                  columnScale;
    const F4 r1 = (F4::Set(0, 1, 0, 0) + x2 * (Shuffle<_MM_SHUFFLE(3, 3, 0, 1)>(rotation) * F4::Set(1, -1, -1, 0)) +
                   z2 * (Shuffle<_MM_SHUFFLE(3, 1, 2, 3)>(rotation) * F4::Set(1, -1, 1, 0))) *
                  columnScale;
    const F4 r2 = (F4::Set(0, 0, 1, 0) + x2 * (Shuffle<_MM_SHUFFLE(3, 0, 3, 2)>(rotation) * F4::Set(1, 1, -1, 0)) +
                   y2 * (Shuffle<_MM_SHUFFLE(3, 1, 2, 3)>(rotation) * F4::Set(-1, 1, -1, 0))) *
                  columnScale;
    Vector4* rows = a.matrices[b].rows;
    F4{_mm_blend_ps(r0.v, Shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(position).v, 0x8)}.StoreU(&rows[0].x);
    F4{_mm_blend_ps(r1.v, Shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(position).v, 0x8)}.StoreU(&rows[1].x);
    F4{_mm_blend_ps(r2.v, Shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(position).v, 0x8)}.StoreU(&rows[2].x);
    F4::Set(0, 0, 0, 1).StoreU(&rows[3].x);

    // Engine space: (0.01 x, 0.01 z, -0.01 y, 0) and ((x - w), (z + y), (z - y), (x + w)) s.
    (Shuffle<_MM_SHUFFLE(3, 1, 2, 0)>(position) * engineScale).StoreU(&a.engine[b].position.x);
    const F4 xzzx = Shuffle<_MM_SHUFFLE(0, 2, 2, 0)>(rotation);
    const F4 wyyw = Shuffle<_MM_SHUFFLE(3, 1, 1, 3)>(rotation) * F4::Set(-1, 1, -1, 1);
    ((xzzx + wyyw) * half).StoreU(&a.engine[b].rotation.x);
    if (static_cast<u32>(b) < a.boneCount) {
      low = Min(low, position);
      high = Max(high, position);
    }
  }
  low.StoreU(&lo.x);
  high.StoreU(&hi.x);
}

}  // namespace corvane
