// Four-wide kernels over a vector type set V (F, I, M). Included inside the namespace of each
// instruction set; it must not use library templates, whose out-of-line copies could leak
// wider instructions into the baseline.
//
// Depth tracing: a packet is one 2x2 quad on four lanes, one 4x2 block on eight or one 8x2 block
// on sixteen; the box test runs on all lanes and a node is entered when any active lane enters
// it; leaves test each triangle against all active lanes. The tracing templates take any of
// these lane counts.

template <class V>
constexpr int LanesOf() {
  return int(sizeof(typename V::F) / sizeof(float));
}

// Multiply-add of the tracers. Fused (one rounding) for vector types that do not say otherwise;
// a multiply and an add rounded apart for types with kSeparateMultiplyAdd, the SSE4.1 tracers':
// a processor without FMA has no fused instruction, and a correctly rounded fma in software
// costs many times the two operations. Separate, every ray, box and triangle value is the
// scalar tracer's bit for bit.
template <class V>
constexpr bool SeparateMultiplyAdd() {
  if constexpr (requires { V::kSeparateMultiplyAdd; }) {
    return V::kSeparateMultiplyAdd;
  } else {
    return false;
  }
}

template <class V>
typename V::F MulAdd(typename V::F a, typename V::F b, typename V::F c) {
  if constexpr (SeparateMultiplyAdd<V>()) {
    return a * b + c;
  } else {
    return Fma(a, b, c);
  }
}

template <class V>
struct DepthRayPacket {
  using F = typename V::F;
  using I = typename V::I;
  F ox, oy, oz;
  F dx, dy, dz;
  F ix, iy, iz;
  u32 flags[3];  // 1 when any active lane's inverse direction on that axis is not >= 0
  F tMin, tMax;
  I triangleId;
  I leafNode;
  // The origin, equal in every lane, as scalars in the order of the node record's first and
  // last four bounds (min x, min y, min z, max x | min z, max x, max y, max z): the box test
  // subtracts it from a node's bounds once per node instead of once per lane.
  alignas(16) f32 boxOrigin[8];
};

template <class V>
DepthRayPacket<V> MakePacket(const f32* P, const f32* C, typename V::F x, typename V::F y, typename V::M active,
                        f32 maxDistance) {
  using F = typename V::F;
  using I = typename V::I;
  const F p15 = F::Set1(P[15]);
  const F a = (MulAdd<V>(x, F::Set1(P[0]), y * F::Set1(P[1])) + F::Set1(P[3])) / p15;
  const F b = (MulAdd<V>(x, F::Set1(P[4]), y * F::Set1(P[5])) + F::Set1(P[7])) / p15;
  // The quotients that are the same in every lane divided once, as scalars: division is
  // correctly rounded, so they are the lanes' quotients bit for bit.
  const F c = F::Set1(P[11] / P[15]);
  DepthRayPacket<V> p;
  p.dx = MulAdd<V>(a, F::Set1(C[0]), b * F::Set1(C[1])) + c * F::Set1(C[2]);
  p.dy = MulAdd<V>(a, F::Set1(C[4]), b * F::Set1(C[5])) + c * F::Set1(C[6]);
  p.dz = MulAdd<V>(a, F::Set1(C[8]), b * F::Set1(C[9])) + c * F::Set1(C[10]);
  const f32 o[3] = {C[3] / C[15], C[7] / C[15], C[11] / C[15]};
  p.ox = F::Set1(o[0]);
  p.oy = F::Set1(o[1]);
  p.oz = F::Set1(o[2]);
  const f32 boxOrigin[8] = {o[0], o[1], o[2], o[0], o[2], o[0], o[1], o[2]};
  for (int k = 0; k < 8; ++k) p.boxOrigin[k] = boxOrigin[k];
  const F one = F::Set1(1.0f);
  p.ix = one / p.dx;
  p.iy = one / p.dy;
  p.iz = one / p.dz;
  const F zero = F::Set1(0.0f);
  p.flags[0] = AndNot(active, p.ix >= zero).Any() ? 1u : 0u;
  p.flags[1] = AndNot(active, p.iy >= zero).Any() ? 1u : 0u;
  p.flags[2] = AndNot(active, p.iz >= zero).Any() ? 1u : 0u;
  p.tMin = zero;
  p.tMax = F::Set1(maxDistance);
  p.triangleId = I::Set1(0);
  p.leafNode = I::Set1(kNoNode);
  return p;
}

// Moeller-Trumbore on all lanes with the tracers' multiply-adds; t is the candidate distance.
template <class V>
typename V::M PacketHitsTriangle(const DepthRayPacket<V>& p, typename V::F tMax, typename V::F v0x, typename V::F v0y,
                                 typename V::F v0z, typename V::F v1x, typename V::F v1y, typename V::F v1z,
                                 typename V::F v2x, typename V::F v2y, typename V::F v2z, typename V::F& t) {
  using F = typename V::F;
  const F e1x = v1x - v0x, e1y = v1y - v0y, e1z = v1z - v0z;
  const F e2x = v2x - v0x, e2y = v2y - v0y, e2z = v2z - v0z;
  const F px = MulAdd<V>(p.dy, e2z, -(p.dz * e2y));
  const F py = MulAdd<V>(p.dz, e2x, -(p.dx * e2z));
  const F pz = MulAdd<V>(p.dx, e2y, -(p.dy * e2x));
  const F det = MulAdd<V>(e1z, pz, MulAdd<V>(e1y, py, e1x * px));
  const F invDet = F::Set1(1.0f) / det;
  const F sx = p.ox - v0x, sy = p.oy - v0y, sz = p.oz - v0z;
  const F u = MulAdd<V>(sz, pz, MulAdd<V>(sy, py, sx * px)) * invDet;
  const F qx = MulAdd<V>(sy, e1z, -(sz * e1y));
  const F qy = MulAdd<V>(sz, e1x, -(sx * e1z));
  const F qz = MulAdd<V>(sx, e1y, -(sy * e1x));
  const F v = MulAdd<V>(p.dz, qz, MulAdd<V>(p.dy, qy, p.dx * qx)) * invDet;
  t = MulAdd<V>(e2z, qz, MulAdd<V>(e2y, qy, e2x * qx)) * invDet;
  const F zero = F::Set1(0.0f), one = F::Set1(1.0f);
  // Ordered comparisons: a NaN determinant, u, v or t is a miss.
  return (det != zero) & (u >= zero) & (u <= one) & (v >= zero) & ((u + v) <= one) & (t >= p.tMin) & (t <= tMax);
}

// A node's six bounds less the ray origin (min xyz - origin, max xyz - origin), each on every
// lane: the value (bound - origin) the box test takes, computed once for all lanes, as the
// origin is the same in all of them. A vector type may compute them its own way
// (V::RelativeNodeBounds); the values are the same.
template <class V>
void RelativeNodeBounds(const BVHNode& node, const f32* boxOrigin, typename V::F (&b)[6]) {
  using F = typename V::F;
  if constexpr (requires { V::RelativeNodeBounds(node, boxOrigin, b); }) {
    V::RelativeNodeBounds(node, boxOrigin, b);
  } else {
    for (int k = 0; k < 3; ++k) {
      b[k] = F::Set1(node.min[k] - boxOrigin[k]);
      b[3 + k] = F::Set1(node.max[k] - boxOrigin[k]);
    }
  }
}

// The vertices of triangles ids[lane] - 1, one lane each, as nine vectors (v0 xyz, v1 xyz,
// v2 xyz). Four-lane types with a transpose load each triangle's vertices whole and transpose
// them in registers; a vector type may gather its own way (V::GatherTriangles); others stage
// the values through memory. The values are the same.
template <class V>
void GatherTriangleLanes(const BVHTriangle* tris, const u32* ids, typename V::F (&v)[9]) {
  using F = typename V::F;
  constexpr int kLanes = LanesOf<V>();
  if constexpr (requires { V::GatherTriangles(tris, ids, v); }) {
    V::GatherTriangles(tris, ids, v);
  } else if constexpr (kLanes == 4 && requires(F a) { F::Transpose(a, a, a, a); }) {
    const BVHTriangle* t[4] = {&tris[ids[0] - 1], &tris[ids[1] - 1], &tris[ids[2] - 1], &tris[ids[3] - 1]};
    for (int k = 0; k < 3; ++k) {
      F r[4];
      for (int lane = 0; lane < 4; ++lane) {
        const f32* vertex = k == 0 ? t[lane]->v0 : (k == 1 ? t[lane]->v1 : t[lane]->v2);
        r[lane] = F::LoadU(vertex);
      }
      F::Transpose(r[0], r[1], r[2], r[3]);
      v[3 * k] = r[0];
      v[3 * k + 1] = r[1];
      v[3 * k + 2] = r[2];
    }
  } else {
    alignas(32) f32 staged[9][kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const BVHTriangle& tri = tris[ids[lane] - 1];
      for (int k = 0; k < 3; ++k) {
        staged[k][lane] = tri.v0[k];
        staged[3 + k][lane] = tri.v1[k];
        staged[6 + k][lane] = tri.v2[k];
      }
    }
    for (int k = 0; k < 9; ++k) v[k] = F::LoadU(staged[k]);
  }
}

// kAllActive: every lane of active is on, so the box test needs no mask (full packets).
// kSigns >= 0: bit a set when every lane's inverse direction on axis a is negative, clear when
// every lane's is positive, all finite, on a scene whose boxes are ordered (BoxesOrdered). Each
// slab's near distance is then the one of its lower bound (positive) or upper bound (negative)
// and the far one the other, both never NaN, so the box test takes them by direction instead of
// ordering each pair: Min(t1, t0) and Max(t0, t1) are those very values (or a zero of the other
// sign, which compares equal), and every box is entered or missed as in the general test.
template <class V, bool kAllActive = false, int kSigns = -1>
void TracePacket(const SceneView& scene, DepthRayPacket<V>& p, DepthRayPacket<V>& result, typename V::M active) {
  using F = typename V::F;
  using I = typename V::I;
  using M = typename V::M;
  const BVHNode* nodes = scene.nodes;
  const BVHTriangle* tris = scene.triangles;
  F tMax = p.tMax;
  I triangle = p.triangleId;
  I leaf = p.leafNode;
  M hit = M::FromBits(0);
  F t;

  // Previous hits: each lane re-tests its own triangle.
  const M previous = AndNot(active, result.triangleId == I::Set1(kNoTriangle));
  if (previous.Any()) {
    constexpr int kLanes = LanesOf<V>();
    u32 ids[kLanes];
    const int previousBits = previous.Bits();
    const int first = __builtin_ctz(unsigned(previousBits));
    for (int lane = 0; lane < kLanes; ++lane)
      ids[lane] = result.triangleId.Lane(((previousBits >> lane) & 1) ? lane : first);
    F v[9];
    GatherTriangleLanes<V>(tris, ids, v);
    const M h = previous & PacketHitsTriangle<V>(p, tMax, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], t);
    tMax = Select(h, t, tMax);
    // The lanes that hit re-tested their own previous triangle.
    triangle = Select(h, result.triangleId, triangle);
    hit = hit | h;
  }

  u32 stack[kMaxTreeDepth];
  u32 top = 0;
  u32 current = 0;
  for (;;) {
    const BVHNode& node = nodes[current];
    F b[6];
    RelativeNodeBounds<V>(node, p.boxOrigin, b);
    F tNear, tFar;
    if constexpr (kSigns >= 0) {
      constexpr int kX = kSigns & 1, kY = (kSigns >> 1) & 1, kZ = (kSigns >> 2) & 1;
      tNear = Max(p.tMin, b[kX ? 3 : 0] * p.ix);
      tFar = Min(tMax, b[kX ? 0 : 3] * p.ix);
      tNear = Max(tNear, b[kY ? 4 : 1] * p.iy);
      tFar = Min(tFar, b[kY ? 1 : 4] * p.iy);
      tNear = Max(tNear, b[kZ ? 5 : 2] * p.iz);
      tFar = Min(tFar, b[kZ ? 2 : 5] * p.iz);
    } else {
      F t0 = b[0] * p.ix;
      F t1 = b[3] * p.ix;
      tNear = Max(p.tMin, Min(t1, t0));
      tFar = Min(tMax, Max(t0, t1));
      t0 = b[1] * p.iy;
      t1 = b[4] * p.iy;
      tNear = Max(tNear, Min(t1, t0));
      tFar = Min(tFar, Max(t0, t1));
      t0 = b[2] * p.iz;
      t1 = b[5] * p.iz;
      tNear = Max(tNear, Min(t1, t0));
      tFar = Min(tFar, Max(t0, t1));
    }
    const M entered = tFar >= tNear;
    if ((kAllActive ? entered : active & entered).Any()) {
      if (node.count == 0) {
        const u32 firstChild = node.childOrFirst;
        u32 later;
        if (p.flags[node.axis]) {
          current = firstChild;
          later = firstChild + 1;
        } else {
          current = firstChild + 1;
          later = firstChild;
        }
        if (top < kMaxTreeDepth) stack[top++] = later;
        continue;
      }
      M leafHits = M::FromBits(0);
      const BVHTriangle* tri = tris + node.childOrFirst;
      for (u32 i = 0; i < node.count; ++i, ++tri) {
        const M h = active & PacketHitsTriangle<V>(p, tMax, F::Set1(tri->v0[0]), F::Set1(tri->v0[1]),
                                                   F::Set1(tri->v0[2]), F::Set1(tri->v1[0]), F::Set1(tri->v1[1]),
                                                   F::Set1(tri->v1[2]), F::Set1(tri->v2[0]), F::Set1(tri->v2[1]),
                                                   F::Set1(tri->v2[2]), t);
        if (h.Any()) {
          tMax = Select(h, t, tMax);
          triangle = Select(h, I::Set1(tri->id), triangle);
          leafHits = leafHits | h;
        }
      }
      if (leafHits.Any()) {
        leaf = Select(leafHits, I::Set1(current), leaf);
        hit = hit | leafHits;
      }
    }
    if (top == 0) break;
    current = stack[--top];
  }

  // Lanes that are off or missed read as misses, so the next quad never re-tests them.
  p.tMax = Select(hit, tMax, F::Set1(kMissDepth));
  p.triangleId = Select(hit, triangle, I::Set1(kNoTriangle));
  p.leafNode = Select(hit, leaf, I::Set1(kNoNode));
  // The result packet carries the hits to the next packet, which reads nothing else of it:
  // the rays' fields are not copied.
  result.tMax = p.tMax;
  result.triangleId = p.triangleId;
  result.leafNode = p.leafNode;
}

// The direction signs of a full packet for TracePacket's kSigns, or -1 when the general slab
// test must run: boxes not ordered, an origin that is not finite, or an axis whose lanes'
// inverse directions are not all finite and of one sign.
template <class V>
int PacketSigns(const SceneView& scene, const DepthRayPacket<V>& p) {
  using F = typename V::F;
  using M = typename V::M;
  if (!scene.boxesOrdered) return -1;
  // x - x is 0 exactly for finite x (NaN for infinities and NaN).
  for (int k = 0; k < 3; ++k)
    if (!(p.boxOrigin[k] - p.boxOrigin[k] == 0.0f)) return -1;
  constexpr int kAll = (1 << LanesOf<V>()) - 1;
  const F zero = F::Set1(0.0f), inf = F::Set1(__builtin_inff()), negInf = F::Set1(-__builtin_inff());
  const F inv[3] = {p.ix, p.iy, p.iz};
  int signs = 0;
  for (int a = 0; a < 3; ++a) {
    const M positive = (inv[a] > zero) & (inv[a] < inf);
    const M negative = (inv[a] < zero) & (inv[a] > negInf);
    if (negative.Bits() == kAll) {
      signs |= 1 << a;
    } else if (positive.Bits() != kAll) {
      return -1;
    }
  }
  return signs;
}

// TracePacket for a packet whose lanes are all on, with the slab test its directions allow.
template <class V>
void TraceFullPacket(const SceneView& scene, DepthRayPacket<V>& p, DepthRayPacket<V>& result, typename V::M active) {
  switch (PacketSigns<V>(scene, p)) {
    case 0: TracePacket<V, true, 0>(scene, p, result, active); break;
    case 1: TracePacket<V, true, 1>(scene, p, result, active); break;
    case 2: TracePacket<V, true, 2>(scene, p, result, active); break;
    case 3: TracePacket<V, true, 3>(scene, p, result, active); break;
    case 4: TracePacket<V, true, 4>(scene, p, result, active); break;
    case 5: TracePacket<V, true, 5>(scene, p, result, active); break;
    case 6: TracePacket<V, true, 6>(scene, p, result, active); break;
    case 7: TracePacket<V, true, 7>(scene, p, result, active); break;
    default: TracePacket<V, true>(scene, p, result, active); break;
  }
}

template <class V>
DepthRayPacket<V> EmptyResult() {
  DepthRayPacket<V> r{};
  r.triangleId = V::I::Set1(kNoTriangle);
  return r;
}

// Pixels in blocks of (lanes / 2) x 2: lane l is pixel (x + l % (lanes / 2), y + l / (lanes / 2)).
template <class V>
void TraceTile(const SceneView& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
               f32 maxDistance) {
  using F = typename V::F;
  using M = typename V::M;
  constexpr int kLanes = LanesOf<V>();
  constexpr int kWidth = kLanes / 2;
  if (tile.y1 <= tile.y0 || tile.x1 <= tile.x0) return;
  DepthRayPacket<V> result = EmptyResult<V>();
  f32 offsetX[kLanes], offsetY[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) {
    offsetX[lane] = f32(lane % kWidth);
    offsetY[lane] = f32(lane / kWidth);
  }
  const F laneX = F::LoadU(offsetX);
  const F laneY = F::LoadU(offsetY);
  for (i32 y = tile.y0; y < tile.y1; y += 2) {
    const int rows = y + 1 < tile.y1 ? 2 : 1;
    const F fy = F::Set1(f32(y)) + laneY;
    f32* row0 = out + size_t(y) * size_t(tile.stride);
    for (i32 x = tile.x0; x < tile.x1; x += kWidth) {
      const int columns = tile.x1 - x < kWidth ? tile.x1 - x : kWidth;
      const int rowBits = (1 << columns) - 1;
      const int bits = rows == 2 ? rowBits | rowBits << kWidth : rowBits;
      const M active = M::FromBits(bits);
      DepthRayPacket<V> p = MakePacket<V>(P, C, F::Set1(f32(x)) + laneX, fy, active, maxDistance);
      if (bits == (1 << kLanes) - 1) {
        TraceFullPacket<V>(scene, p, result, active);
      } else {
        TracePacket<V>(scene, p, result, active);
      }
      f32 depth[kLanes];
      p.tMax.StoreU(depth);
      for (int dy = 0; dy < rows; ++dy) {
        f32* row = row0 + size_t(dy) * size_t(tile.stride) + x;
        for (int dx = 0; dx < columns; ++dx) row[dx] = depth[dy * kWidth + dx];
      }
    }
  }
}

template <class V>
void TraceBlockPixels(const SceneView& scene, const BlockTile& tile, const f32* P, const f32* C, f32* out,
                      f32 maxDistance, DepthBlock* blocks) {
  using F = typename V::F;
  using M = typename V::M;
  if (tile.y1 <= tile.y0 || tile.x1 <= tile.x0) return;
  const i32 bw = (tile.x1 - tile.x0 + 1) / 2;
  const i32 bh = (tile.y1 - tile.y0 + 1) / 2;
  DepthRayPacket<V> result = EmptyResult<V>();
  const F laneX = F::Set(0, 2, 0, 2);
  const F laneY = F::Set(0, 0, 2, 2);
  for (i32 by = 0; by < bh; by += 2) {
    const int rowBits = by + 1 < bh ? 0xF : 0x3;
    for (i32 bx = 0; bx < bw; bx += 2) {
      const int bits = bx + 1 < bw ? rowBits : (rowBits & 0x5);
      const M active = M::FromBits(bits);
      const i32 px = tile.x0 + 2 * bx, py = tile.y0 + 2 * by;
      DepthRayPacket<V> p = MakePacket<V>(P, C, F::Set1(f32(px)) + laneX, F::Set1(f32(py)) + laneY, active, maxDistance);
      if (bits == 0xF) {
        TraceFullPacket<V>(scene, p, result, active);
      } else {
        TracePacket<V>(scene, p, result, active);
      }
      for (int lane = 0; lane < 4; ++lane) {
        if (!((bits >> lane) & 1)) continue;
        const i32 dx = lane & 1, dy = lane >> 1;
        const i32 x = px + 2 * dx, y = py + 2 * dy;
        out[size_t(y) * size_t(tile.stride) + size_t(x)] = p.tMax.Lane(lane);
        blocks[(bx + dx) + (by + dy) * bw] = {p.leafNode.Lane(lane), p.triangleId.Lane(lane)};
      }
    }
  }
}

template <class V>
void TracePixelList(const SceneView& scene, const PixelXY* list, i32 count, i32 stride, const f32* P,
                    const f32* C, f32* out, f32 maxDistance) {
  using F = typename V::F;
  using M = typename V::M;
  DepthRayPacket<V> result = EmptyResult<V>();
  for (i32 i = 0; i < count; i += 4) {
    const i32 n = count - i < 4 ? count - i : 4;
    const M active = M::FromBits((1 << n) - 1);
    // Lanes past the list's end repeat its first pixel; built in registers (a wide reload of
    // narrow stores would stall).
    const PixelXY& q0 = list[i];
    const PixelXY& q1 = list[i + (n > 1 ? 1 : 0)];
    const PixelXY& q2 = list[i + (n > 2 ? 2 : 0)];
    const PixelXY& q3 = list[i + (n > 3 ? 3 : 0)];
    const F xs = F::Set(f32(q0.x), f32(q1.x), f32(q2.x), f32(q3.x));
    const F ys = F::Set(f32(q0.y), f32(q1.y), f32(q2.y), f32(q3.y));
    DepthRayPacket<V> p = MakePacket<V>(P, C, xs, ys, active, maxDistance);
    if (n == 4) {
      TraceFullPacket<V>(scene, p, result, active);
    } else {
      TracePacket<V>(scene, p, result, active);
    }
    for (int lane = 0; lane < n; ++lane)
      out[size_t(list[i + lane].y) * size_t(stride) + size_t(list[i + lane].x)] = p.tMax.Lane(lane);
  }
}

// Level-of-detail factor: size / (sqrt(dz^2 + (dx^2 + dy^2)) * factor + 0.0001), the sums and
// the denominator as fused multiply-adds on every path.
template <class V>
typename V::F LodFactors(typename V::F cx, typename V::F cy, typename V::F cz, typename V::F ex, typename V::F ey,
                         typename V::F ez, typename V::F size, typename V::F factor) {
  using F = typename V::F;
  const F dx = cx - ex, dy = cy - ey, dz = cz - ez;
  const F d2 = Fma(dz, dz, Fma(dx, dx, dy * dy));
  return size / Fma(Sqrt(d2), factor, F::Set1(0.0001f));
}

template <class V>
void EntityLod(const f32* camera, const f32* entities, f32 factor, f32* out, i32 count) {
  using F = typename V::F;
  if (count <= 0) return;
  const F cx = F::Set1(camera[0]), cy = F::Set1(camera[1]), cz = F::Set1(camera[2]);
  const F f = F::Set1(factor);
  const i32 groups = count / 4;
  for (i32 g = 0; g < groups; ++g) {
    const f32* e = entities + size_t(g) * 16;
    F x = F::LoadU(e), y = F::LoadU(e + 4), z = F::LoadU(e + 8), s = F::LoadU(e + 12);
    F::Transpose(x, y, z, s);
    LodFactors<V>(cx, cy, cz, x, y, z, s, f).StoreU(out + size_t(g) * 4);
  }
  const i32 rest = count - groups * 4;
  if (rest == 0) return;
  // Lanes past the end read the first entity and store nothing.
  const i32 base = groups * 4;
  F r[4];
  for (int lane = 0; lane < 4; ++lane) r[lane] = F::LoadU(entities + size_t(lane < rest ? base + lane : 0) * 4);
  F::Transpose(r[0], r[1], r[2], r[3]);
  const F lod = LodFactors<V>(cx, cy, cz, r[0], r[1], r[2], r[3], f);
  for (int lane = 0; lane < rest; ++lane) out[base + lane] = lod.Lane(lane);
}

inline i32 ViewRow(i32 view) { return u32(view) < 8u ? view : 0; }

// Object-space directions from the camera to four objects, with fused multiply-adds. Lanes are
// assembled in registers straight from the records: staging them through a small array and
// loading it back stalls on every load (four narrow stores feeding one wide load cannot be
// forwarded), which made this kernel slower than the scalar loop it replaces.
template <class V>
void ImposterLocal(const ImposterQuery& q, const i32* objects, typename V::F& lx, typename V::F& ly,
                   typename V::F& lz) {
  using F = typename V::F;
  const ImposterizeObjectUVInfo& o0 = q.objects[objects[0]];
  const ImposterizeObjectUVInfo& o1 = q.objects[objects[1]];
  const ImposterizeObjectUVInfo& o2 = q.objects[objects[2]];
  const ImposterizeObjectUVInfo& o3 = q.objects[objects[3]];
  auto field = [&](auto get) { return F::Set(get(o0), get(o1), get(o2), get(o3)); };
  const F dx = F::Set1(q.camera[0]) - field([](const ImposterizeObjectUVInfo& o) { return o.centre[0]; });
  const F dy = F::Set1(q.camera[1]) - field([](const ImposterizeObjectUVInfo& o) { return o.centre[1]; });
  const F dz = F::Set1(q.camera[2]) - field([](const ImposterizeObjectUVInfo& o) { return o.centre[2]; });
  F local[3];
  for (int r = 0; r < 3; ++r) {
    const F m0 = field([r](const ImposterizeObjectUVInfo& o) { return o.worldToObject[r]; });
    const F m1 = field([r](const ImposterizeObjectUVInfo& o) { return o.worldToObject[4 + r]; });
    const F m2 = field([r](const ImposterizeObjectUVInfo& o) { return o.worldToObject[8 + r]; });
    local[r] = Fma(m2, dz, Fma(m1, dy, m0 * dx));
  }
  lx = local[0];
  ly = local[1];
  lz = local[2];
}

template <class V>
typename V::F ViewDistance(const i32* views, typename V::F nx, typename V::F ny, typename V::F nz) {
  using F = typename V::F;
  const f32* d0 = ImposterViewDirections[views[0]];
  const f32* d1 = ImposterViewDirections[views[1]];
  const f32* d2 = ImposterViewDirections[views[2]];
  const f32* d3 = ImposterViewDirections[views[3]];
  const F ex = F::Set(d0[0], d1[0], d2[0], d3[0]) - nx;
  const F ey = F::Set(d0[1], d1[1], d2[1], d3[1]) - ny;
  const F ez = F::Set(d0[2], d1[2], d2[2], d3[2]) - nz;
  return Sqrt(Fma(ez, ez, Fma(ey, ey, ex * ex)));
}

// Lanes of group i: objects indices[i + lane], lanes past count repeat the group's first.
inline int GroupObjects(const ImposterQuery& q, i32 i, i32* objects) {
  const i32 n = q.count - i < 4 ? q.count - i : 4;
  for (int lane = 0; lane < 4; ++lane) objects[lane] = q.indices[i + (lane < n ? lane : 0)];
  return n;
}

template <class V>
void ImposterSelect(const ImposterQuery& q) {
  using F = typename V::F;
  using M = typename V::M;
  for (i32 i = 0; i < q.count; i += 4) {
    i32 objects[4];
    const int n = GroupObjects(q, i, objects);
    F lx, ly, lz;
    ImposterLocal<V>(q, objects, lx, ly, lz);
    const F length = Sqrt(Fma(lz, lz, Fma(ly, ly, lx * lx)));
    const F scale = length + F::Set1(0.0001f);
    const F nx = lx / scale, ny = ly / scale, nz = lz / scale;
    i32 current[4], bestView[4] = {0, 0, 0, 0}, secondView[4] = {0, 0, 0, 0};
    for (int lane = 0; lane < 4; ++lane) current[lane] = ViewRow(q.objects[objects[lane]].currentView);
    F best = F::Set1(10.0f), second = F::Set1(10.0f);
    for (int k = 0; k < 3; ++k) {
      // Each candidate comes from the row of the view chosen so far.
      i32 views[4];
      for (int lane = 0; lane < 4; ++lane) views[lane] = ImposterViewCandidates[current[lane]][k];
      const F dist = ViewDistance<V>(views, nx, ny, nz);
      const M nearer = dist < best;
      const M between = AndNot(dist < second, nearer);
      second = Select(nearer, best, Select(between, dist, second));
      best = Select(nearer, dist, best);
      const int nearerBits = nearer.Bits(), betweenBits = between.Bits();
      // Branch-free per lane: which lanes come nearer is data, and mispredicted branches here
      // cost more than the whole vector arithmetic.
      for (int lane = 0; lane < 4; ++lane) {
        const bool toBest = (nearerBits >> lane) & 1, toSecond = (betweenBits >> lane) & 1;
        secondView[lane] = toBest ? bestView[lane] : (toSecond ? views[lane] : secondView[lane]);
        bestView[lane] = toBest ? views[lane] : bestView[lane];
        current[lane] = toBest ? views[lane] : current[lane];
      }
    }
    f32 weight[4];
    (best / (best + second)).StoreU(weight);
    for (int lane = 0; lane < n; ++lane) {
      ImposterizeObjectUVInfo& o = q.objects[objects[lane]];
      o.currentView = bestView[lane];
      o.secondView = secondView[lane];
      q.bestView[i + lane] = bestView[lane];
      q.secondView[i + lane] = secondView[lane];
      q.weight[i + lane] = weight[lane];
    }
  }
}

template <class V>
void ImposterDistances(const ImposterQuery& q, i32 first, i32 count, f32* distances) {
  using F = typename V::F;
  ImposterQuery sub = q;
  sub.count = first + count;
  for (i32 i = first; i < first + count; i += 4) {
    i32 objects[4];
    const int n = GroupObjects(sub, i, objects);
    F lx, ly, lz;
    ImposterLocal<V>(q, objects, lx, ly, lz);
    const F length = Sqrt(Fma(lz, lz, Fma(ly, ly, lx * lx)));
    const auto longEnough = length > F::Set1(0.0001f);
    const F zero = F::Set1(0.0f);
    const F nx = Select(longEnough, lx / length, zero);
    const F ny = Select(longEnough, ly / length, zero);
    const F nz = Select(longEnough, lz / length, zero);
    i32 row[4];
    for (int lane = 0; lane < 4; ++lane) row[lane] = ViewRow(q.objects[objects[lane]].currentView);
    for (int k = 0; k < 3; ++k) {
      i32 views[4];
      for (int lane = 0; lane < 4; ++lane) views[lane] = ImposterViewCandidates[row[lane]][k];
      const F dist = ViewDistance<V>(views, nx, ny, nz);
      for (int lane = 0; lane < n; ++lane) distances[3 * (i - first + lane) + k] = dist.Lane(lane);
    }
  }
}

// Repeated multiply: v[i mod 3] += 1 for i < count, then out = M v (column-major 3x3) as
// fma(M(r,2), v.z, fma(M(r,0), v.x, M(r,1) v.y)); four iterations per vector step.
template <class V>
typename V::F MultiplyColumns(const f32* M, typename V::F v) {
  using F = typename V::F;
  const F col0 = F::Set(M[0], M[1], M[2], 0), col1 = F::Set(M[4], M[5], M[6], 0), col2 = F::Set(M[8], M[9], M[10], 0);
  return Fma(col2, F::Set1(v.Lane(2)), Fma(col0, F::Set1(v.Lane(0)), col1 * F::Set1(v.Lane(1))));
}

template <class V>
void MatrixMultiply(const f32* M, f32* vec, f32* out, i32 count) {
  using F = typename V::F;
  if (count <= 0) return;
  static const f32 kUnit[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // Each component sees its own +1 steps in order, so v matches the one-by-one loop exactly.
  F v = F::Set(vec[0], vec[1], vec[2], 0);
  const F all = F::Set(1, 1, 1, 0);
  const i32 groups = count / 4;
  F product = F::Set1(0);
  for (i32 g = 0; g < groups; ++g) {
    v = v + all;
    v = v + F::LoadU(kUnit[(4 * g) % 3]);
  }
  if (groups > 0) product = MultiplyColumns<V>(M, v);
  const i32 rest = count - 4 * groups;
  if (rest > 0) {
    f32 step[4] = {0, 0, 0, 0};
    for (i32 j = 0; j < rest; ++j) step[(4 * groups + j) % 3] = 1;
    v = v + F::LoadU(step);
    product = MultiplyColumns<V>(M, v);
  }
  for (int r = 0; r < 3; ++r) {
    vec[r] = v.Lane(r);
    out[r] = product.Lane(r);
  }
}

template <class V>
void MatrixMultiply2(const f32* M, f32* vec, f32* out, i32 count) {
  using F = typename V::F;
  if (count <= 0) return;
  static const f32 kUnit[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const F col0 = F::Set(M[0], M[1], M[2], 0), col1 = F::Set(M[4], M[5], M[6], 0), col2 = F::Set(M[8], M[9], M[10], 0);
  F v = F::Set(vec[0], vec[1], vec[2], 0);
  F product = F::Set1(0);
  for (i32 i = 0; i < count; ++i) {
    v = v + F::LoadU(kUnit[i % 3]);
    product = Fma(F::Set1(v.Lane(2)), col2, Fma(F::Set1(v.Lane(1)), col1, F::Set1(v.Lane(0)) * col0));
  }
  for (int r = 0; r < 3; ++r) {
    vec[r] = v.Lane(r);
    out[r] = product.Lane(r);
  }
}

// Column lengths of a three-rows-of-four matrix, each summed count times; out[3] = 2.
template <class V>
void ObbExtent(const f32* M, f32* out, i32 count) {
  using F = typename V::F;
  const F r0 = F::LoadU(M), r1 = F::LoadU(M + 4), r2 = F::LoadU(M + 8);
  const F e = Sqrt((r0 * r0 + r1 * r1) + r2 * r2);
  F sum = F::Set1(0);
  for (i32 i = 0; i < count; ++i) sum = sum + e;
  out[0] = sum.Lane(0);
  out[1] = sum.Lane(1);
  out[2] = sum.Lane(2);
  out[3] = 2.0f;
}

// V for every kernel, T (V unless given) for the tracers.
template <class V, class T = V>
KernelSet MakeKernelSet(const char* name) {
  return KernelSet{name,
                   &TraceTile<T>,
                   &TraceBlockPixels<T>,
                   &TracePixelList<T>,
                   &EntityLod<V>,
                   &ImposterSelect<V>,
                   &ImposterDistances<V>,
                   &MatrixMultiply<V>,
                   &MatrixMultiply2<V>,
                   &ObbExtent<V>,
                   4};
}
