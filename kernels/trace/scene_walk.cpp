// The scalar tracer's walk over a scene's pair layout (TraceSceneRay, TraceSceneImage).
#include <immintrin.h>

#include "kernels/trace/depth_ray.h"

namespace tessaly {

namespace {

// The ray's fields broadcast for the two-child box test and the four-triangle leaf test.
struct PairRay {
  __m128 ox, oy, oz, dx, dy, dz, ix, iy, iz, tMin;
  explicit PairRay(const DepthRay& r)
      : ox(_mm_set1_ps(r.origin[0])), oy(_mm_set1_ps(r.origin[1])), oz(_mm_set1_ps(r.origin[2])),
        dx(_mm_set1_ps(r.dir[0])), dy(_mm_set1_ps(r.dir[1])), dz(_mm_set1_ps(r.dir[2])),
        ix(_mm_set1_ps(r.inv[0])), iy(_mm_set1_ps(r.inv[1])), iz(_mm_set1_ps(r.inv[2])), tMin(_mm_set1_ps(r.tMin)) {}
};

inline __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }

// One axis of RayEntersBox for both children: lanes hold (min0, min1, max0, max1). min_ps(a, b)
// is a < b ? a : b and max_ps(a, b) is a > b ? a : b, so each lane repeats the scalar swap
// and the two selections exactly, NaNs included.
inline void PairAxis(const f32* bounds, __m128 o, __m128 inv, __m128& tNear, __m128& tFar) {
  const __m128 t = Mul(Sub(_mm_load_ps(bounds), o), inv);
  const __m128 t1 = _mm_movehl_ps(t, t);
  tNear = _mm_max_ps(tNear, _mm_min_ps(t1, t));
  tFar = _mm_min_ps(tFar, _mm_max_ps(t, t1));
}

// Bit s set when RayEntersBox would accept child s with the given far limit.
inline int EnteredChildren(const NodePair& pair, const PairRay& q, f32 tMax) {
  __m128 tNear = q.tMin;
  __m128 tFar = _mm_set1_ps(tMax);
  PairAxis(pair.bounds[0], q.ox, q.ix, tNear, tFar);
  PairAxis(pair.bounds[1], q.oy, q.iy, tNear, tFar);
  PairAxis(pair.bounds[2], q.oz, q.iz, tNear, tFar);
  return _mm_movemask_ps(_mm_cmpge_ps(tFar, tNear)) & 3;
}

// RayHitsTriangle for up to four consecutive triangles at once: each lane performs the scalar
// test's operations in its order (separate multiplies and adds, one division), so every u, v
// and t is the scalar one bit for bit. Only "t <= tMax" depends on earlier triangles of the
// leaf; it is applied afterwards, triangle by triangle, in order. Returns true when one hit.
bool LeafHits(const BVHTriangle* tri, u32 count, const PairRay& q, f32& tMax, u32& triangleId) {
  bool any = false;
  for (u32 base = 0; base < count; base += 4) {
    const u32 n = count - base < 4 ? count - base : 4;
    // Lanes past the leaf's end repeat its last triangle and are never accepted.
    const BVHTriangle* t0 = tri + base;
    const BVHTriangle* t1 = tri + base + (n > 1 ? 1 : 0);
    const BVHTriangle* t2 = tri + base + (n > 2 ? 2 : n - 1);
    const BVHTriangle* t3 = tri + base + (n > 3 ? 3 : n - 1);
    __m128 v0x = _mm_loadu_ps(t0->v0), v0y = _mm_loadu_ps(t1->v0), v0z = _mm_loadu_ps(t2->v0), v0w = _mm_loadu_ps(t3->v0);
    __m128 v1x = _mm_loadu_ps(t0->v1), v1y = _mm_loadu_ps(t1->v1), v1z = _mm_loadu_ps(t2->v1), v1w = _mm_loadu_ps(t3->v1);
    __m128 v2x = _mm_loadu_ps(t0->v2), v2y = _mm_loadu_ps(t1->v2), v2z = _mm_loadu_ps(t2->v2), v2w = _mm_loadu_ps(t3->v2);
    _MM_TRANSPOSE4_PS(v0x, v0y, v0z, v0w);
    _MM_TRANSPOSE4_PS(v1x, v1y, v1z, v1w);
    _MM_TRANSPOSE4_PS(v2x, v2y, v2z, v2w);
    const __m128 e1x = Sub(v1x, v0x), e1y = Sub(v1y, v0y), e1z = Sub(v1z, v0z);
    const __m128 e2x = Sub(v2x, v0x), e2y = Sub(v2y, v0y), e2z = Sub(v2z, v0z);
    const __m128 px = Sub(Mul(q.dy, e2z), Mul(q.dz, e2y));
    const __m128 py = Sub(Mul(q.dz, e2x), Mul(q.dx, e2z));
    const __m128 pz = Sub(Mul(q.dx, e2y), Mul(q.dy, e2x));
    const __m128 det = Add(Add(Mul(e1x, px), Mul(e1y, py)), Mul(e1z, pz));
    const __m128 invDet = _mm_div_ps(_mm_set1_ps(1.0f), det);
    const __m128 sx = Sub(q.ox, v0x), sy = Sub(q.oy, v0y), sz = Sub(q.oz, v0z);
    const __m128 u = Mul(Add(Add(Mul(sx, px), Mul(sy, py)), Mul(sz, pz)), invDet);
    const __m128 qx = Sub(Mul(sy, e1z), Mul(sz, e1y));
    const __m128 qy = Sub(Mul(sz, e1x), Mul(sx, e1z));
    const __m128 qz = Sub(Mul(sx, e1y), Mul(sy, e1x));
    const __m128 v = Mul(Add(Add(Mul(q.dx, qx), Mul(q.dy, qy)), Mul(q.dz, qz)), invDet);
    const __m128 t = Mul(Add(Add(Mul(e2x, qx), Mul(e2y, qy)), Mul(e2z, qz)), invDet);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    // "det == 0" refuses (a NaN determinant passes it and fails on u); the rest are ordered
    // comparisons, false on NaN, as in the scalar test.
    __m128 ok = _mm_cmpneq_ps(det, zero);
    ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmple_ps(u, one)));
    ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(Add(u, v), one)));
    ok = _mm_and_ps(ok, _mm_cmpge_ps(t, q.tMin));
    // Cheap reject: no lane within the far limit as it stands.
    u32 bits = u32(_mm_movemask_ps(_mm_and_ps(ok, _mm_cmple_ps(t, _mm_set1_ps(tMax))))) & ((1u << n) - 1u);
    if (!bits) continue;
    alignas(16) f32 ts[4];
    _mm_store_ps(ts, t);
    const BVHTriangle* lanes[4] = {t0, t1, t2, t3};
    for (; bits; bits &= bits - 1) {
      const u32 lane = u32(__builtin_ctz(bits));
      if (ts[lane] <= tMax) {
        tMax = ts[lane];
        triangleId = lanes[lane]->id;
        any = true;
      }
    }
  }
  return any;
}

}  // namespace

// The walk of TraceDepthRay: a node is tested when it is reached, near child first, the far one
// after the near subtree. The far child is tested at its parent already; as tMax only shrinks
// and a box test can only turn from entered to missed as tMax shrinks (tMax takes no part when
// a slab gives NaN), a far child missed then is missed later too and is not stacked, and one
// entered then is re-tested when it is reached only if tMax has changed since.
bool TraceSceneRay(const SceneBVH& scene, DepthRay& ray, DepthRay& result, NodeMarks marks) {
  const BVHNode* nodes = scene.nodes.get();
  const BVHTriangle* triangles = scene.triangles.get();
  const NodePair* pairs = scene.pairs.get();
  const u32* pairNodes = scene.pairNodes.get();
  DepthRay r = ray;
  bool hit = false;
  u32 leafHit = kNoNode;
  if (result.triangleId != kNoTriangle) hit = RayHitsTriangle(triangles[result.triangleId - 1], r);
  // The far limit and the nearest triangle live in registers during the walk.
  f32 tMax = r.tMax;
  u32 triangleId = r.triangleId;

  const PairRay q(r);
  const BVHNode& root = nodes[0];
  if (RayEntersBox(root, r)) {
    if (marks.marks) marks.marks[marks.order[0]] = 1;
    if (root.IsLeaf()) {
      if (LeafHits(triangles + root.childOrFirst, root.count, q, tMax, triangleId)) {
        leafHit = 0;
        hit = true;
      }
    } else {
      // Near side of a node split on axis a: child 0 when the ray runs towards lower
      // coordinates on a. Kept in a register, so choosing the side waits on no load.
      const u32 farSides = (r.negative[0] ? 1u : 0u) | (r.negative[1] ? 2u : 0u) | (r.negative[2] ? 4u : 0u);
      // Deferred far children: 2 * pair + side, and tMax when stacked. Two plain arrays, each
      // read back with the width it was written with (a wider read of two narrow writes could
      // not be forwarded from the store buffer and would stall every pop).
      u32 stackChild[kMaxTreeDepth];
      f32 stackTMax[kMaxTreeDepth];
      u32 top = 0;
      u32 pairIndex = scene.rootPair;
      bool walking = true;
      while (walking) {
        // An interior node was entered: pairIndex holds its children.
        const NodePair& pair = pairs[pairIndex];
        const int entered = EnteredChildren(pair, q, tMax);
        const u32 farSide = (farSides >> pair.axis) & 1u;
        const u32 nearSide = farSide ^ 1u;
        if (((entered >> farSide) & 1) && top < kMaxTreeDepth) {
          stackChild[top] = 2 * pairIndex + farSide;
          stackTMax[top++] = tMax;
        }
        u32 side = nearSide;
        bool enter = (entered >> nearSide) & 1;
        for (;;) {
          if (enter) {
            const NodePair& owner = pairs[pairIndex];
            const u32* node = pairNodes + size_t(pairIndex) * 2 + side;
            if (marks.marks) {
              const size_t slot = size_t(pairIndex) * 2 + side;
              marks.marks[marks.pairOrder ? marks.pairOrder[slot] : marks.order[*node]] = 1;
            }
            if (!owner.Leaf(side)) {
              pairIndex = owner.link[side];
              break;
            }
            // The leaf's node index is looked up only when one of its triangles is hit.
            if (LeafHits(triangles + owner.link[side], owner.count[side], q, tMax, triangleId)) {
              leafHit = *node;
              hit = true;
            }
          }
          if (top == 0) {
            walking = false;
            break;
          }
          --top;
          pairIndex = stackChild[top] >> 1;
          side = stackChild[top] & 1u;
          enter = stackTMax[top] == tMax || ((EnteredChildren(pairs[pairIndex], q, tMax) >> side) & 1);
        }
      }
    }
  }

  if (hit) {
    r.tMax = tMax;
    r.triangleId = triangleId;
    r.leafNode = leafHit;
  } else {
    r.tMax = kMissDepth;
    r.triangleId = kNoTriangle;
    r.leafNode = kNoNode;
  }
  ray = r;
  result = r;
  return hit;
}

void TraceSceneImage(const SceneBVH& scene, i32 width, i32 height, const f32* P, const f32* C, f32* out,
                     NodeMarks marks, bool reusePrevious) {
  DepthRay result{};
  result.triangleId = kNoTriangle;
  const CameraRays rays(P, C, scene.maxDistance);
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      if (!reusePrevious) result.triangleId = kNoTriangle;
      DepthRay ray = rays.Make(x, y);
      TraceSceneRay(scene, ray, result, marks);
      out[size_t(y) * size_t(width) + size_t(x)] = ray.tMax;
    }
  }
}

}  // namespace tessaly
