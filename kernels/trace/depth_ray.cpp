#include "kernels/trace/depth_ray.h"

#include <immintrin.h>

#include <utility>

namespace tessaly {

DepthRay MakeCameraRay(i32 xi, i32 yi, const f32* P, const f32* C, f32 maxDistance) {
  const f32 x = f32(xi);
  const f32 y = f32(yi);
  const f32 a = ((y * P[1] + x * P[0]) + P[3]) / P[15];
  const f32 b = ((x * P[4] + y * P[5]) + P[7]) / P[15];
  const f32 c = P[11] / P[15];
  DepthRay r;
  r.dir[0] = (b * C[1] + a * C[0]) + c * C[2];
  r.dir[1] = (b * C[5] + a * C[4]) + c * C[6];
  r.dir[2] = (b * C[9] + a * C[8]) + c * C[10];
  r.origin[0] = C[3] / C[15];
  r.origin[1] = C[7] / C[15];
  r.origin[2] = C[11] / C[15];
  for (int i = 0; i < 3; ++i) {
    r.inv[i] = 1.0f / r.dir[i];
    r.negative[i] = r.inv[i] < 0.0f ? 1u : 0u;
  }
  r.tMin = 0.0f;
  r.tMax = maxDistance;
  r.triangleId = 0;
  r.leafNode = kNoNode;
  return r;
}

bool RayEntersBox(const BVHNode& node, const DepthRay& r) {
  f32 tNear = r.tMin;
  f32 tFar = r.tMax;
  for (int a = 0; a < 3; ++a) {
    f32 t0 = (node.min[a] - r.origin[a]) * r.inv[a];
    f32 t1 = (node.max[a] - r.origin[a]) * r.inv[a];
    if (t0 > t1) std::swap(t0, t1);
    tNear = tNear > t0 ? tNear : t0;
    tFar = tFar < t1 ? tFar : t1;
  }
  return tFar >= tNear;
}

bool RayHitsTriangle(const BVHTriangle& tri, DepthRay& r) {
  const f32 e1x = tri.v1[0] - tri.v0[0], e1y = tri.v1[1] - tri.v0[1], e1z = tri.v1[2] - tri.v0[2];
  const f32 e2x = tri.v2[0] - tri.v0[0], e2y = tri.v2[1] - tri.v0[1], e2z = tri.v2[2] - tri.v0[2];
  const f32 dx = r.dir[0], dy = r.dir[1], dz = r.dir[2];
  const f32 px = dy * e2z - dz * e2y;
  const f32 py = dz * e2x - dx * e2z;
  const f32 pz = dx * e2y - dy * e2x;
  const f32 det = e1x * px + e1y * py + e1z * pz;
  if (det == 0.0f) return false;
  const f32 invDet = 1.0f / det;
  const f32 sx = r.origin[0] - tri.v0[0], sy = r.origin[1] - tri.v0[1], sz = r.origin[2] - tri.v0[2];
  const f32 u = (sx * px + sy * py + sz * pz) * invDet;
  // Written as "not inside" so that a NaN is a miss, not a hit at NaN.
  if (!(u >= 0.0f && u <= 1.0f)) return false;
  const f32 qx = sy * e1z - sz * e1y;
  const f32 qy = sz * e1x - sx * e1z;
  const f32 qz = sx * e1y - sy * e1x;
  const f32 v = (dx * qx + dy * qy + dz * qz) * invDet;
  if (!(v >= 0.0f && u + v <= 1.0f)) return false;
  const f32 t = (e2x * qx + e2y * qy + e2z * qz) * invDet;
  if (!(t >= r.tMin && t <= r.tMax)) return false;
  r.tMax = t;
  r.triangleId = tri.id;
  return true;
}

bool TraceDepthRay(const BVHNode* nodes, const BVHTriangle* triangles, DepthRay& ray, DepthRay& result,
                   NodeMarks marks) {
  DepthRay r = ray;
  bool hit = false;
  u32 leafHit = kNoNode;
  if (result.triangleId != kNoTriangle) hit = RayHitsTriangle(triangles[result.triangleId - 1], r);

  // Leaves lie at most kMaxTreeDepth below the root; the guard only protects caller trees.
  u32 stack[kMaxTreeDepth];
  u32 top = 0;
  u32 current = 0;
  for (;;) {
    const BVHNode& node = nodes[current];
    if (RayEntersBox(node, r)) {
      if (marks.marks) marks.marks[marks.order[current]] = 1;
      if (!node.IsLeaf()) {
        const u32 first = node.childOrFirst;
        u32 later;
        if (r.negative[node.axis]) {
          current = first;
          later = first + 1;
        } else {
          current = first + 1;
          later = first;
        }
        if (top < kMaxTreeDepth) stack[top++] = later;
        continue;
      }
      bool leafHits = false;
      const BVHTriangle* tri = triangles + node.childOrFirst;
      for (u32 i = 0; i < node.count; ++i) leafHits |= RayHitsTriangle(tri[i], r);
      if (leafHits) {
        leafHit = current;
        hit = true;
      }
    }
    if (top == 0) break;
    current = stack[--top];
  }

  if (hit) {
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

// RayHitsTriangle for up to four consecutive triangles at once: each lane performs the scalar
// test's operations in its order (separate multiplies and adds, one division), so every u, v
// and t is the scalar one bit for bit. Only "t <= tMax" depends on earlier triangles of the
// leaf; it is applied afterwards, triangle by triangle, in order. Returns true when one hit.
bool LeafHits(const BVHTriangle* tri, u32 count, const PairRay& q, DepthRay& r) {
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
    u32 bits = u32(_mm_movemask_ps(_mm_and_ps(ok, _mm_cmple_ps(t, _mm_set1_ps(r.tMax))))) & ((1u << n) - 1u);
    if (!bits) continue;
    alignas(16) f32 ts[4];
    _mm_store_ps(ts, t);
    const BVHTriangle* lanes[4] = {t0, t1, t2, t3};
    for (; bits; bits &= bits - 1) {
      const u32 lane = u32(__builtin_ctz(bits));
      if (ts[lane] <= r.tMax) {
        r.tMax = ts[lane];
        r.triangleId = lanes[lane]->id;
        any = true;
      }
    }
  }
  return any;
}

// One axis of RayEntersBox for both children: lanes hold (min0, min1, max0, max1). min_ps(a, b)
// is a < b ? a : b and max_ps(a, b) is a > b ? a : b, so each lane repeats the scalar swap
// and the two selections exactly, NaNs included.
inline void PairAxis(const f32* bounds, __m128 o, __m128 inv, __m128& tNear, __m128& tFar) {
  const __m128 t = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(bounds), o), inv);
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

  const PairRay q(r);
  // Leaf triangles in order; the leaf's node index is looked up only when one is hit.
  auto testLeaf = [&](u32 first, u32 count, const u32* node) {
    if (LeafHits(triangles + first, count, q, r)) {
      leafHit = *node;
      hit = true;
    }
  };
  static constexpr u32 kRootNode = 0;

  const BVHNode& root = nodes[0];
  if (RayEntersBox(root, r)) {
    if (marks.marks) marks.marks[marks.order[0]] = 1;
    if (root.IsLeaf()) {
      testLeaf(root.childOrFirst, root.count, &kRootNode);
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
        const int entered = EnteredChildren(pair, q, r.tMax);
        const u32 farSide = (farSides >> pair.axis) & 1u;
        const u32 nearSide = farSide ^ 1u;
        if (((entered >> farSide) & 1) && top < kMaxTreeDepth) {
          stackChild[top] = 2 * pairIndex + farSide;
          stackTMax[top++] = r.tMax;
        }
        u32 side = nearSide;
        bool enter = (entered >> nearSide) & 1;
        for (;;) {
          if (enter) {
            const NodePair& owner = pairs[pairIndex];
            const u32* node = pairNodes + size_t(pairIndex) * 2 + side;
            if (marks.marks) marks.marks[marks.order[*node]] = 1;
            if (!owner.Leaf(side)) {
              pairIndex = owner.link[side];
              break;
            }
            testLeaf(owner.link[side], owner.count[side], node);
          }
          if (top == 0) {
            walking = false;
            break;
          }
          --top;
          pairIndex = stackChild[top] >> 1;
          side = stackChild[top] & 1u;
          enter = stackTMax[top] == r.tMax || ((EnteredChildren(pairs[pairIndex], q, r.tMax) >> side) & 1);
        }
      }
    }
  }

  if (hit) {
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
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      if (!reusePrevious) result.triangleId = kNoTriangle;
      DepthRay ray = MakeCameraRay(x, y, P, C, scene.maxDistance);
      TraceSceneRay(scene, ray, result, marks);
      out[size_t(y) * size_t(width) + size_t(x)] = ray.tMax;
    }
  }
}

void TraceDepthImage(i32 width, i32 height, const f32* P, const f32* C, f32* out, const BVHNode* nodes,
                     const BVHTriangle* triangles, f32 maxDistance, NodeMarks marks, bool reusePrevious) {
  DepthRay result{};
  result.triangleId = kNoTriangle;
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      if (!reusePrevious) result.triangleId = kNoTriangle;
      DepthRay ray = MakeCameraRay(x, y, P, C, maxDistance);
      TraceDepthRay(nodes, triangles, ray, result, marks);
      out[size_t(y) * size_t(width) + size_t(x)] = ray.tMax;
    }
  }
}

i32 BlockReusePass(const SceneBVH& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                   const DepthBlock* blocks, NodeMarks marks, PixelXY* list) {
  static constexpr i32 kOffsets[3][2] = {{1, 1}, {0, 1}, {1, 0}};
  i32 listed = 0;
  for (i32 y = tile.y0; y < tile.y1; y += 2) {
    for (i32 x = tile.x0; x < tile.x1; x += 2) {
      const DepthBlock& block = blocks[tile.BlockIndex(x, y)];
      // Blocks cut by the tile's edge: their pixels are traced one by one.
      const bool whole = x + 1 < tile.x1 && y + 1 < tile.y1;
      for (const auto& off : kOffsets) {
        const i32 px = x + off[0];
        const i32 py = y + off[1];
        if (px >= tile.x1 || py >= tile.y1) continue;
        // Without triangles there is no triangle 0 to re-test (decisions 10.102).
        if (!whole || scene.triangleCount == 0) {
          list[listed++] = {px, py};
          continue;
        }
        DepthRay ray = MakeCameraRay(px, py, P, C, scene.maxDistance);
        const u32 index = block.triangleId == kNoTriangle ? 0 : block.triangleId - 1;
        bool accepted = false;
        if (RayHitsTriangle(scene.triangles[index], ray)) {
          if (marks.marks && block.triangleId != kNoTriangle && block.leafNode != kNoNode)
            marks.marks[marks.order[block.leafNode]] = 1;
          out[size_t(py) * size_t(tile.stride) + size_t(px)] = ray.tMax;
          const i32 nx = x + 2 * off[0];
          const i32 ny = y + 2 * off[1];
          accepted = nx < tile.x1 && ny < tile.y1 && blocks[tile.BlockIndex(nx, ny)].triangleId == block.triangleId;
        }
        if (!accepted) list[listed++] = {px, py};
      }
    }
  }
  return listed;
}

void TraceDepthBlocks(const SceneBVH& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                      NodeMarks marks, DepthBlock* blocks, PixelXY* list) {
  if (tile.Empty()) return;
  DepthRay result{};
  result.triangleId = kNoTriangle;
  for (i32 y = tile.y0; y < tile.y1; y += 2) {
    for (i32 x = tile.x0; x < tile.x1; x += 2) {
      DepthRay ray = MakeCameraRay(x, y, P, C, scene.maxDistance);
      TraceSceneRay(scene, ray, result, marks);
      out[size_t(y) * size_t(tile.stride) + size_t(x)] = ray.tMax;
      blocks[tile.BlockIndex(x, y)] = {ray.leafNode, ray.triangleId};
    }
  }
  const i32 listed = BlockReusePass(scene, tile, P, C, out, blocks, marks, list);
  for (i32 i = 0; i < listed; ++i) {
    result.triangleId = kNoTriangle;
    DepthRay ray = MakeCameraRay(list[i].x, list[i].y, P, C, scene.maxDistance);
    TraceSceneRay(scene, ray, result, marks);
    out[size_t(list[i].y) * size_t(tile.stride) + size_t(list[i].x)] = ray.tMax;
  }
}

}  // namespace tessaly
