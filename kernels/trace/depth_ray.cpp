/*
 * Turns pixels into rays, finds the nearest triangle each ray hits in a box hierarchy and writes
 * the hit's ray parameter, or kMissDepth, to a depth image. The box and triangle tests share the
 * ray's tMax: a hit shrinks it, which prunes later boxes. The result record is also an input,
 * since the triangle id left in it seeds the next trace unless the caller resets it. The block
 * route depends on its order: TraceDepthBlocks traces one pixel per 2x2 block, BlockReusePass
 * tries those hits on the neighbouring pixels, and the pixels it lists are then traced in full.
 */
#include "kernels/trace/depth_ray.h"

#include <immintrin.h>

#include <utility>

namespace tessaly {

// Keeps the two matrix pointers without copying, so both matrices must outlive this object. P[15]
// and C[15] are divisors and must not be zero.
CameraRays::CameraRays(const f32* P, const f32* C, f32 maxDistance)
    : P_(P), C_(C), c_(P[11] / P[15]), maxDistance_(maxDistance) {
  origin_[0] = C[3] / C[15];
  origin_[1] = C[7] / C[15];
  origin_[2] = C[11] / C[15];
}

// The direction is not normalised, so t counts multiples of its length: t = 1 is the point origin
// + dir.
DepthRay CameraRays::Make(i32 xi, i32 yi) const {
  const f32* P = P_;
  const f32* C = C_;
  const f32 x = f32(xi);
  const f32 y = f32(yi);
  // Division is correctly rounded lane by lane, so a four-lane quotient is the scalar one.
  alignas(16) f32 ab[4];
  // Only the first two lanes are used; the ones merely fill the vector.
  _mm_store_ps(ab, _mm_div_ps(_mm_setr_ps((y * P[1] + x * P[0]) + P[3], (x * P[4] + y * P[5]) + P[7], 1.0f, 1.0f),
                              _mm_set1_ps(P[15])));
  const f32 a = ab[0];
  const f32 b = ab[1];
  const f32 c = c_;
  DepthRay r;
  r.dir[0] = (b * C[1] + a * C[0]) + c * C[2];
  r.dir[1] = (b * C[5] + a * C[4]) + c * C[6];
  r.dir[2] = (b * C[9] + a * C[8]) + c * C[10];
  r.origin[0] = origin_[0];
  r.origin[1] = origin_[1];
  r.origin[2] = origin_[2];
  alignas(16) f32 inv[4];
  _mm_store_ps(inv, _mm_div_ps(_mm_set1_ps(1.0f), _mm_setr_ps(r.dir[0], r.dir[1], r.dir[2], 1.0f)));
  for (int i = 0; i < 3; ++i) {
    r.inv[i] = inv[i];
    // The sign is read from the inverse, so a direction of -0.0, whose inverse is minus infinity,
    // counts as negative, which a test of dir < 0 would miss.
    r.negative[i] = inv[i] < 0.0f ? 1u : 0u;
  }
  r.tMin = 0.0f;
  r.tMax = maxDistance_;
  r.triangleId = 0;
  r.leafNode = kNoNode;
  return r;
}

DepthRay MakeCameraRay(i32 xi, i32 yi, const f32* P, const f32* C, f32 maxDistance) {
  return CameraRays(P, C, maxDistance).Make(xi, yi);
}

// Intersects the ray's interval with the box's three slabs; touching counts as entering. With
// origin 0, inv 0.5 and a slab from 2 to 6, the interval is cut to 1..3. The operand order of the
// selections decides what a NaN does, and PairAxis mirrors it, so change both together.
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

// Accepts both windings, since only a zero determinant is refused. The ray is modified only on a
// hit. A hit at exactly tMax is accepted, so of two triangles at equal t the one tested later
// wins, and test order matters.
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
  // Triangle ids are one-based: id 5 is triangles[4]. A hit here shortens tMax before the walk
  // starts, but leaves leafHit unset until the walk reaches a leaf that hits.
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
        // Siblings are adjacent in the node array. With dir -2 on the split axis, negative is 1
        // and the walk takes first, deferring first + 1. Going near side first lets its hits
        // shorten tMax before the deferred box is tested.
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
      // No early exit: a later triangle of the leaf may be nearer, and each hit tightens the limit
      // for the next.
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

// With reusePrevious the seed also carries over from the end of one row to the start of the next.
void TraceDepthImage(i32 width, i32 height, const f32* P, const f32* C, f32* out, const BVHNode* nodes,
                     const BVHTriangle* triangles, f32 maxDistance, NodeMarks marks, bool reusePrevious) {
  DepthRay result{};
  result.triangleId = kNoTriangle;
  const CameraRays rays(P, C, maxDistance);
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      if (!reusePrevious) result.triangleId = kNoTriangle;
      DepthRay ray = rays.Make(x, y);
      TraceDepthRay(nodes, triangles, ray, result, marks);
      out[size_t(y) * size_t(width) + size_t(x)] = ray.tMax;
    }
  }
}

// Needs blocks filled for the whole tile first, because it also reads the entries of blocks to the
// right and below.
i32 BlockReusePass(const SceneBVH& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                   const DepthBlock* blocks, NodeMarks marks, PixelXY* list) {
  static constexpr i32 kOffsets[3][2] = {{1, 1}, {0, 1}, {1, 0}};
  const CameraRays rays(P, C, scene.maxDistance);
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
        // Without triangles there is no triangle 0 to re-test.
        if (!whole || scene.triangleCount == 0) {
          list[listed++] = {px, py};
          continue;
        }
        DepthRay ray = rays.Make(px, py);
        const u32 index = block.triangleId == kNoTriangle ? 0 : block.triangleId - 1;
        bool accepted = false;
        if (RayHitsTriangle(scene.triangles[index], ray)) {
          // leafNode can be kNoNode even with a triangle id, when only the seed test hit, so it is
          // checked before indexing order.
          if (marks.marks && block.triangleId != kNoTriangle && block.leafNode != kNoNode)
            marks.marks[marks.order[block.leafNode]] = 1;
          // Stored before acceptance is decided; if the pixel ends up listed, its full trace
          // overwrites this value.
          out[size_t(py) * size_t(tile.stride) + size_t(px)] = ray.tMax;
          // The neighbour lies across the pixel from the block's corner: for block (4, 6) and
          // offset (1, 0), pixel (5, 6) is compared with block (6, 6). A neighbour outside the
          // tile means the pixel is listed.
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

// A 5x3 tile has 3x2 blocks, so the first pass traces 6 pixels and at most 9 can be listed.
void TraceDepthBlocks(const SceneBVH& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                      NodeMarks marks, DepthBlock* blocks, PixelXY* list) {
  if (tile.Empty()) return;
  DepthRay result{};
  result.triangleId = kNoTriangle;
  const CameraRays rays(P, C, scene.maxDistance);
  for (i32 y = tile.y0; y < tile.y1; y += 2) {
    for (i32 x = tile.x0; x < tile.x1; x += 2) {
      DepthRay ray = rays.Make(x, y);
      TraceSceneRay(scene, ray, result, marks);
      out[size_t(y) * size_t(tile.stride) + size_t(x)] = ray.tMax;
      blocks[tile.BlockIndex(x, y)] = {ray.leafNode, ray.triangleId};
    }
  }
  const i32 listed = BlockReusePass(scene, tile, P, C, out, blocks, marks, list);
  for (i32 i = 0; i < listed; ++i) {
    // Clearing the seed makes each listed pixel's trace independent of the list's order, unlike
    // the first pass, where the previous block's hit seeds the next.
    result.triangleId = kNoTriangle;
    DepthRay ray = rays.Make(list[i].x, list[i].y);
    TraceSceneRay(scene, ray, result, marks);
    out[size_t(list[i].y) * size_t(tile.stride) + size_t(list[i].x)] = ray.tMax;
  }
}

}  // namespace tessaly
