// Scatter blend 2D projection of points outside the triangulation onto its boundary.
#include "kinet/nodes/krScatterBlend2DProjection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/KNPlatform/KNPMemory.h"

namespace KR {

namespace {

// Moves a point that lies outside the triangulation onto its boundary and writes the children,
// weights and position found there. The boundary is a list of exterior edges, each cut into
// 2^level sub-edges, and the dispatcher at the end picks one of four modes: nearest boundary
// point, along a line towards a fixed point, along a fixed direction, or along an axis. Each mode
// gathers candidates in scratch memory, ranks them by a squared distance in four lanes, then
// recomputes the winner to write its result. When no sub-edge qualifies, a boundary vertex is
// used.
constexpr f32 kLow = -0.001f;
constexpr f32 kHigh = 1.001f;
// Smaller denominators are treated as parallel, since dividing by them would throw the
// intersection far off. The limit is absolute, so its effect depends on the scale of the
// coordinates.
constexpr f32 kParallel = 1e-5f;

// Allows 0.001 beyond either end so that adjoining sub-edges leave no gap. A NaN, as from a
// sub-edge of zero length, fails the comparisons and is rejected.
bool inRange(f32 t) { return t >= kLow && t < kHigh && (1.0f - t) >= kLow && (1.0f - t) < kHigh; }

// The best of a four-lane scan: per lane the smallest value offered, replaced only when
// strictly smaller; the winner is the best lane, the lowest lane on equal values.
struct LaneMin {
  f32 best[4];
  i32 index[4] = {-1, -1, -1, -1};
  explicit LaneMin(f32 start) { best[0] = best[1] = best[2] = best[3] = start; }
  void offer(u32 i, f32 v) {
    const u32 lane = i & 3u;
    if (v < best[lane]) {
      best[lane] = v;
      index[lane] = i32(i);
    }
  }
  // Lane order, not candidate order, settles ties between lanes: equal values at candidates 5 and
  // 8 give 8, because it sits in lane 0. The result is -1 when no value got below the start value.
  i32 winner() const {
    i32 w = -1;
    f32 v = 0;
    for (u32 lane = 0; lane < 4; ++lane)
      if (index[lane] >= 0 && (w < 0 || best[lane] < v)) {
        w = index[lane];
        v = best[lane];
      }
    return w;
  }
};

// A boundary sub-edge: exterior edge e, sub-edge j of its 2^level.
struct SubEdge {
  u16 edge;
  u16 sub;
};

// Resolves an exterior edge to positions: edge to triangle and side, side to local vertex, local
// vertex to the triangle's vertex. It keeps a reference to the definition, which must outlive it.
// Sub-edge j runs from vertex j to j + 1 along the edge, so j stops one short of the last vertex.
struct Boundary {
  const AttribDataScatterBlend2DDef& def;
  const ScatterBlend2DSubdivision& sub;
  explicit Boundary(const AttribDataScatterBlend2DDef& d)
      : def(d), sub(ScatterBlend2DSubdivisionTable[d.m_subdivisionLevel]) {}

  u32 numSubEdges() const { return u32(def.m_numExteriorEdges) * sub.numSubEdgesPerEdge; }
  u32 triangleOf(u32 edge) const { return def.m_exteriorEdgeTriangles[edge]; }
  // Local vertex k (0 .. vertices per edge - 1) along exterior edge `edge`.
  u32 localVertex(u32 edge, u32 k) const { return sub.edges[def.m_exteriorEdgeSides[edge]][k]; }
  void position(u32 edge, u32 local, f32& x, f32& y) const {
    def.vertexPosition(def.triangle(triangleOf(edge))[local], x, y);
  }
};

void writeResult(const NodeID* children, const AttribDataScatterBlend2DDef& def, u32 triangle, const f32 w[3], f32 x,
                 f32 y, ScatterBlend2DState& state) {
  const ScatterBlend2DSubdivision& sub = ScatterBlend2DSubdivisionTable[def.m_subdivisionLevel];
  const u16* tri = def.triangle(triangle);
  for (u32 k = 0; k < 3; ++k) {
    state.m_childNodeIDs[k] = children[tri[sub.corners[k]]];
    state.m_weights[k] = w[k];
  }
  state.m_achieved[0] = x;
  state.m_achieved[1] = y;
}

// The result at parameter t of a sub-edge from local vertex a to b (point t·a + (1 − t)·b).
void writeOnSubEdge(const NodeID* children, const Boundary& b, u32 edge, u32 la, u32 lb, f32 t, f32 x, f32 y,
                    ScatterBlend2DState& state) {
  f32 w[3];
  // Corner weights are linear along a sub-edge, so the rows of its two ends can be mixed with t.
  // At level 1 between local vertices 0 and 1, t = 0.25 gives (0.625, 0.375, 0).
  for (u32 k = 0; k < 3; ++k) w[k] = t * b.sub.weights[la][k] + (1.0f - t) * b.sub.weights[lb][k];
  writeResult(children, b.def, b.triangleOf(edge), w, x, y, state);
}

void writeAtVertex(const NodeID* children, const Boundary& b, u32 edge, u32 local, ScatterBlend2DState& state) {
  f32 x, y;
  b.position(edge, local, x, y);
  writeResult(children, b.def, b.triangleOf(edge), b.sub.weights[local], x, y, state);
}

// Without scratch memory the first exterior edge's first vertex stands in for the projection.
void writeFallback(const NodeID* children, const Boundary& b, ScatterBlend2DState& state) {
  writeAtVertex(children, b, 0, b.localVertex(0, 0), state);
}

// Scratch blocks taken from the allocator and freed when the scope ends.
class Scratch {
 public:
  explicit Scratch(KNP::MemoryAllocator& a) : m_allocator(a) {}
  ~Scratch() {
    for (u32 i = m_count; i-- > 0;) m_allocator.memFree(m_blocks[i]);
  }
  // Returns null when the allocator fails or four blocks are already held, as the record of blocks
  // to free has no room for a fifth.
  void* take(u64 size) {
    if (m_count == 4) return nullptr;
    void* p = m_allocator.memAlloc(size ? size : 16, 16);
    if (p) m_blocks[m_count++] = p;
    return p;
  }
  EdgeDistanceList* edgeList(u32 maxEntries) {
    void* p = take(EdgeDistanceList::getMemoryRequirements(maxEntries).size);
    return p ? EdgeDistanceList::init(p, maxEntries) : nullptr;
  }

 private:
  KNP::MemoryAllocator& m_allocator;
  void* m_blocks[4] = {};
  u32 m_count = 0;
};

}  // namespace

// --- EdgeDistanceList ---

AttribMemoryRequirements EdgeDistanceList::getMemoryRequirements(u32 maxEntries) {
  // One block holds the header, the entries and the sort pointers, and init has to divide it by
  // the same sums. Rounding up to a multiple of four, 5 entries to 8, gives selectNearest room for
  // its padding.
  const u64 capacity = (u64(maxEntries) + 3) & ~u64(3);
  return {roundUp(sizeof(EdgeDistanceList), 16) + roundUp(capacity * sizeof(EdgeDistanceEntry), 16) +
              capacity * sizeof(EdgeDistanceEntry*),
          16};
}

EdgeDistanceList* EdgeDistanceList::init(void* memory, u32 maxEntries) {
  auto* list = static_cast<EdgeDistanceList*>(memory);
  const u64 capacity = (u64(maxEntries) + 3) & ~u64(3);
  u8* at = static_cast<u8*>(memory) + roundUp(sizeof(EdgeDistanceList), 16);
  list->m_capacity = u16(capacity);
  list->m_count = 0;
  list->m_entries = reinterpret_cast<EdgeDistanceEntry*>(at);
  list->m_sorted = reinterpret_cast<EdgeDistanceEntry**>(at + roundUp(capacity * sizeof(EdgeDistanceEntry), 16));
  return list;
}

// Sorts the first four, then lets each later entry that beats the current last place replace it
// and sorts again. Distances 9, 4, 7, 1, 3 first give 1, 4, 7, 9 and end as 1, 3, 4, 7. Slots past
// the selection are not ranked, and an empty list returns 0 with m_sorted unwritten.
u32 EdgeDistanceList::selectNearest() {
  const u32 k = std::min<u32>(m_count, 4);
  if (k == 0) return 0;
  for (u32 i = 0; i < m_count; ++i) m_sorted[i] = m_entries + i;
  auto bubble = [&] {
    for (u32 pass = 0; pass + 1 < k; ++pass)
      for (u32 i = 0; i + 1 < k - pass; ++i)
        if (m_sorted[i + 1]->m_squaredDistance < m_sorted[i]->m_squaredDistance) std::swap(m_sorted[i], m_sorted[i + 1]);
  };
  bubble();
  for (u32 i = k; i < m_count; ++i)
    if (m_entries[i].m_squaredDistance < m_sorted[k - 1]->m_squaredDistance) {
      m_sorted[k - 1] = m_entries + i;
      bubble();
    }
  const u32 padded = (k + 3) & ~3u;
  // With fewer than four entries the last one is repeated, since the closest-point projection
  // reads a multiple of four slots, not just the returned count.
  for (u32 i = k; i < padded && i < m_capacity; ++i) m_sorted[i] = m_sorted[k - 1];
  return k;
}

const EdgeDistanceEntry* EdgeDistanceList::findNearest() const {
  const EdgeDistanceEntry* best = m_count ? m_entries : nullptr;
  for (u32 i = 1; i < m_count; ++i)
    if (m_entries[i].m_squaredDistance < best->m_squaredDistance) best = m_entries + i;
  return best;
}

// Writes one entry per exterior edge, holding its closest vertex as a local index, until the list
// is full. Only vertices are measured, so the value is an upper limit on the squared distance to
// the edge itself.
void scatterBlend2DEdgeNearestVertexDistances(const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                              EdgeDistanceList& list) {
  const Boundary b(def);
  list.m_count = 0;
  for (u32 e = 0; e < def.m_numExteriorEdges && e < list.m_capacity; ++e) {
    u32 bestLocal = b.localVertex(e, 0);
    f32 best = 0;
    for (u32 k = 0; k < b.sub.numVerticesPerEdge; ++k) {
      const u32 local = b.localVertex(e, k);
      f32 x, y;
      b.position(e, local, x, y);
      const f32 d = (x - point[0]) * (x - point[0]) + (y - point[1]) * (y - point[1]);
      if (k == 0 || d < best) {
        best = d;
        bestLocal = local;
      }
    }
    list.m_entries[list.m_count++] = {u16(e), u16(bestLocal), best};
  }
}

// --- mode 0 ---

void scatterBlend2DProjectClosestBoundaryPoint(KNP::MemoryAllocator& allocator, const NodeID* children,
                                               const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                               ScatterBlend2DState& state) {
  // Narrows the boundary to the four edges with the nearest vertices, then projects at a right
  // angle onto their sub-edges. Edges outside those four are not tried.
  const Boundary b(def);
  Scratch scratch(allocator);
  EdgeDistanceList* list = scratch.edgeList(def.m_numExteriorEdges);
  if (!list) return writeFallback(children, b, state);
  scatterBlend2DEdgeNearestVertexDistances(def, point, *list);
  const u32 k = list->selectNearest();
  const EdgeDistanceEntry& nearest = *list->m_sorted[0];
  // The nearest edge's nearest vertex until a sub-edge projection comes closer.
  LaneMin best(nearest.m_squaredDistance);
  const u32 perEdge = b.sub.numSubEdgesPerEdge;
  // Candidate i is sub-edge i % perEdge of the sorted edge i / perEdge: at level 1, candidate 5 is
  // sub-edge 1 of the third edge.
  auto project = [&](u32 i, f32& t, f32& qx, f32& qy) {
    const EdgeDistanceEntry& entry = *list->m_sorted[i / perEdge];
    const u32 j = i % perEdge;
    f32 ax, ay, bx, by;
    b.position(entry.m_exteriorEdge, b.localVertex(entry.m_exteriorEdge, j), ax, ay);
    b.position(entry.m_exteriorEdge, b.localVertex(entry.m_exteriorEdge, j + 1), bx, by);
    const f32 ex = ax - bx, ey = ay - by;
    // t is 1 at a and 0 at b. With a = (2, 0), b = (0, 0) and the point (0.5, 1), t = 0.25 and the
    // projected point is (0.5, 0).
    t = ((point[0] - bx) * ex + (point[1] - by) * ey) / (ex * ex + ey * ey);
    qx = t * ax + (1.0f - t) * bx;
    qy = t * ay + (1.0f - t) * by;
  };
  const u32 count = ((k + 3) & ~3u) * perEdge;
  for (u32 i = 0; i < count; ++i) {
    f32 t = 0, qx = 0, qy = 0;
    project(i, t, qx, qy);
    if (!inRange(t)) continue;
    best.offer(i, (qx - point[0]) * (qx - point[0]) + (qy - point[1]) * (qy - point[1]));
  }
  const i32 w = best.winner();
  if (w < 0) return writeAtVertex(children, b, nearest.m_exteriorEdge, nearest.m_localVertex, state);
  f32 t = 0, qx = 0, qy = 0;
  project(u32(w), t, qx, qy);
  const EdgeDistanceEntry& entry = *list->m_sorted[u32(w) / perEdge];
  const u32 j = u32(w) % perEdge;
  writeOnSubEdge(children, b, entry.m_exteriorEdge, b.localVertex(entry.m_exteriorEdge, j),
                 b.localVertex(entry.m_exteriorEdge, j + 1), t, qx, qy, state);
}

// --- modes 1 and 2 ---

void scatterBlend2DProjectAlongLine(KNP::MemoryAllocator& allocator, const NodeID* children,
                                    const AttribDataScatterBlend2DDef& def, const f32 point[2], const f32 d[2],
                                    ScatterBlend2DState& state) {
  const Boundary b(def);
  Scratch scratch(allocator);
  const u32 total = b.numSubEdges();
  auto* crossed = static_cast<SubEdge*>(scratch.take(((u64(total) + 3) & ~u64(3)) * sizeof(SubEdge)));
  if (!crossed) return writeFallback(children, b, state);
  // Perpendicular to d, so the sign of its dot product with an offset from the point tells the
  // side of the line.
  const f32 nx = d[1], ny = -d[0];
  const u32 perEdge = b.sub.numSubEdgesPerEdge;
  auto ends = [&](const SubEdge& s, f32& ax, f32& ay, f32& bx, f32& by) {
    b.position(s.edge, b.localVertex(s.edge, s.sub), ax, ay);
    b.position(s.edge, b.localVertex(s.edge, s.sub + 1u), bx, by);
  };
  // The sub-edges the line meets or touches.
  u32 n = 0;
  for (u32 e = 0; e < def.m_numExteriorEdges; ++e)
    for (u32 j = 0; j < perEdge; ++j) {
      const SubEdge s{u16(e), u16(j)};
      f32 ax, ay, bx, by;
      ends(s, ax, ay, bx, by);
      const f32 sa = nx * (ax - point[0]) + ny * (ay - point[1]);
      const f32 sb = nx * (bx - point[0]) + ny * (by - point[1]);
      // Opposite signs mean a crossing and a zero means an end on the line. A sub-edge lying in
      // the line passes too and is dropped later as parallel.
      if (sa * sb <= 0.0f) crossed[n++] = s;
    }
  const u32 padded = (n + 3) & ~3u;
  // Repeating the last sub-edge cannot change the result. With n = 0, padded is 0 as well, so
  // crossed[n - 1] is never read and the vertex search below takes over.
  for (u32 i = n; i < padded; ++i) crossed[i] = crossed[n - 1];
  // The nearest intersection, on either side of the point.
  auto intersect = [&](u32 i, f32& t, f32& qx, f32& qy) {
    f32 ax, ay, bx, by;
    ends(crossed[i], ax, ay, bx, by);
    const f32 den = nx * (ax - bx) + ny * (ay - by);
    if (std::fabs(den) < kParallel) return false;
    t = (nx * (point[0] - bx) + ny * (point[1] - by)) / den;
    qx = t * ax + (1.0f - t) * bx;
    qy = t * ay + (1.0f - t) * by;
    return inRange(t);
  };
  LaneMin best(FLT_MAX);
  for (u32 i = 0; i < padded; ++i) {
    f32 t = 0, qx = 0, qy = 0;
    if (intersect(i, t, qx, qy))
      best.offer(i, (point[0] - qx) * (point[0] - qx) + (point[1] - qy) * (point[1] - qy));
  }
  if (const i32 w = best.winner(); w >= 0) {
    f32 t = 0, qx = 0, qy = 0;
    intersect(u32(w), t, qx, qy);
    const SubEdge& s = crossed[w];
    return writeOnSubEdge(children, b, s.edge, b.localVertex(s.edge, s.sub), b.localVertex(s.edge, s.sub + 1u), t,
                          qx, qy, state);
  }
  // No intersection: the boundary vertex nearest the line.
  const u32 perEdgeVertices = b.sub.numVerticesPerEdge;
  const u32 numVertices = u32(def.m_numExteriorEdges) * perEdgeVertices;
  LaneMin nearest(FLT_MAX);
  for (u32 i = 0; i < numVertices; ++i) {
    f32 x, y;
    b.position(i / perEdgeVertices, b.localVertex(i / perEdgeVertices, i % perEdgeVertices), x, y);
    const f32 vx = x - point[0], vy = y - point[1];
    const f32 along = vx * d[0] + vy * d[1];
    const f32 rx = vx - along * d[0], ry = vy - along * d[1];
    nearest.offer(i, rx * rx + ry * ry);
  }
  const i32 w = nearest.winner();
  const u32 v = w < 0 ? 0 : u32(w);
  writeAtVertex(children, b, v / perEdgeVertices, b.localVertex(v / perEdgeVertices, v % perEdgeVertices), state);
}

void scatterBlend2DProjectTowardsPoint(KNP::MemoryAllocator& scratch, const NodeID* children,
                                       const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                       ScatterBlend2DState& state) {
  f32 d[2] = {def.m_projectionVector[0] - point[0], def.m_projectionVector[1] - point[1]};
  const f32 length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  // Written as a negated comparison so that a NaN length also takes this branch. A point lying on
  // the target has no direction, and the x axis stands in.
  if (!(length >= FLT_MIN)) {
    d[0] = 1.0f;
    d[1] = 0.0f;
  } else {
    // The vertex search in the line projection subtracts the part of an offset that runs along d,
    // which needs d at unit length. A difference of (3, 4) becomes (0.6, 0.8).
    d[0] /= length;
    d[1] /= length;
  }
  scatterBlend2DProjectAlongLine(scratch, children, def, point, d, state);
}

void scatterBlend2DProjectAlongDirection(KNP::MemoryAllocator& scratch, const NodeID* children,
                                         const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                         ScatterBlend2DState& state) {
  scatterBlend2DProjectAlongLine(scratch, children, def, point, def.m_projectionVector, state);
}

// --- mode 3 ---

void scatterBlend2DProjectAxisAligned(KNP::MemoryAllocator& allocator, const NodeID* children,
                                      const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                      ScatterBlend2DState& state) {
  const Boundary b(def);
  Scratch scratch(allocator);
  const f32 sx = def.m_projectionAxisScales[0], sy = def.m_projectionAxisScales[1];
  // Facing and distance are judged in scaled axes, so the sub-edge ends are scaled in the same way
  // and the result is taken back to unscaled coordinates at the end.
  const f32 px = point[0] * sx, py = point[1] * sy;
  const u32 total = b.numSubEdges();
  struct Facing {
    SubEdge s;
    u32 flag;  // 1: more horizontal than vertical, P moves vertically
  };
  auto* facing = static_cast<Facing*>(scratch.take(((u64(total) + 3) & ~u64(3)) * sizeof(Facing)));
  if (!facing) return writeFallback(children, b, state);
  const u32 perEdge = b.sub.numSubEdgesPerEdge;
  auto ends = [&](const SubEdge& s, f32& ax, f32& ay, f32& bx, f32& by) {
    b.position(s.edge, b.localVertex(s.edge, s.sub), ax, ay);
    b.position(s.edge, b.localVertex(s.edge, s.sub + 1u), bx, by);
    ax *= sx, bx *= sx, ay *= sy, by *= sy;
  };
  u32 n = 0;
  for (u32 e = 0; e < def.m_numExteriorEdges; ++e)
    for (u32 j = 0; j < perEdge; ++j) {
      const SubEdge s{u16(e), u16(j)};
      f32 ax, ay, bx, by;
      ends(s, ax, ay, bx, by);
      const f32 mx = 0.5f * (ax + bx), my = 0.5f * (ay + by);
      // N is the direction from a to b turned a quarter to the left, so which side counts as
      // facing follows from the order of the triangle's corners. From (0, 0) to (1, 0), the point
      // (0.5, 2) gives -2 and is kept; (0.5, -2) gives 2 and is not.
      const f32 Nx = ay - by, Ny = bx - ax;
      if ((mx - px) * Nx + (my - py) * Ny < 0.001f)
        facing[n++] = {s, std::fabs(ay - by) < std::fabs(bx - ax) ? 1u : 0u};
    }
  if (n == 0) {
    // Nothing faces the point: the nearest boundary vertex, unscaled.
    EdgeDistanceList* list = scratch.edgeList(def.m_numExteriorEdges);
    if (!list) return writeFallback(children, b, state);
    scatterBlend2DEdgeNearestVertexDistances(def, point, *list);
    const EdgeDistanceEntry* e = list->findNearest();
    return writeAtVertex(children, b, e->m_exteriorEdge, e->m_localVertex, state);
  }
  const u32 padded = (n + 3) & ~3u;
  for (u32 i = n; i < padded; ++i) facing[i] = facing[n - 1];
  // Projection i along its axis; false when the sub-edge is parallel to the move.
  auto project = [&](u32 i, bool clamp, f32& t, f32& qx, f32& qy, f32& offset) {
    f32 ax, ay, bx, by;
    ends(facing[i].s, ax, ay, bx, by);
    // Normal of the line the point moves along: with flag 1, x stays and the move is vertical. For
    // a = (4, 0), b = (0, 2) and the point (1, 5), t = 0.25 and q = (1, 1.5).
    const f32 nx = facing[i].flag ? 1.0f : 0.0f, ny = facing[i].flag ? 0.0f : 1.0f;
    const f32 den = nx * (ax - bx) + ny * (ay - by);
    if (std::fabs(den) < kParallel) return false;
    t = (nx * (px - bx) + ny * (py - by)) / den;
    if (clamp) t = std::clamp(t, 0.0f, 1.0f);
    qx = t * ax + (1.0f - t) * bx;
    qy = t * ay + (1.0f - t) * by;
    // The gap across the move, which is 0 apart from rounding unless t was clamped. For the same
    // sub-edge and the point (6, 5), t goes from 1.5 to 1, q is (4, 0) and the offset is 2 * 2 =
    // 4.
    const f32 o = nx * (px - qx) + ny * (py - qy);
    offset = o * o;
    return true;
  };
  LaneMin valid(FLT_MAX), clamped(FLT_MAX);
  for (u32 i = 0; i < padded; ++i) {
    f32 t = 0, qx = 0, qy = 0, offset = 0;
    if (!project(i, false, t, qx, qy, offset)) continue;
    if (inRange(t)) valid.offer(i, (px - qx) * (px - qx) + (py - qy) * (py - qy));
    project(i, true, t, qx, qy, offset);
    clamped.offer(i, offset);
  }
  // A projection within range beats a clamped one whatever their distances; the clamped ranking
  // counts only when nothing was in range.
  i32 w = valid.winner();
  const bool clampedWins = w < 0;
  if (clampedWins) w = clamped.winner();
  if (w < 0) {
    // Every facing sub-edge runs along its move: the nearest boundary vertex.
    EdgeDistanceList* list = scratch.edgeList(def.m_numExteriorEdges);
    if (!list) return writeFallback(children, b, state);
    scatterBlend2DEdgeNearestVertexDistances(def, point, *list);
    const EdgeDistanceEntry* e = list->findNearest();
    return writeAtVertex(children, b, e->m_exteriorEdge, e->m_localVertex, state);
  }
  f32 t = 0, qx = 0, qy = 0, offset = 0;
  // Has to repeat the clamp setting of the ranking that won, or t could fall outside the sub-edge
  // and give weights far from 0 to 1.
  project(u32(w), clampedWins, t, qx, qy, offset);
  const SubEdge& s = facing[w].s;
  // Back to the samples' space. Along an axis scaled by 0 the point is the same interpolation
  // of the unscaled sub-edge ends, which stays finite.
  f32 ax, ay, bx, by;
  b.position(s.edge, b.localVertex(s.edge, s.sub), ax, ay);
  b.position(s.edge, b.localVertex(s.edge, s.sub + 1u), bx, by);
  qx = sx == 0.0f ? t * ax + (1.0f - t) * bx : qx / sx;
  qy = sy == 0.0f ? t * ay + (1.0f - t) * by : qy / sy;
  writeOnSubEdge(children, b, s.edge, b.localVertex(s.edge, s.sub), b.localVertex(s.edge, s.sub + 1u), t, qx, qy,
                 state);
}

// The load check admits modes 0 to 3, so the default stands for mode 0. Each mode writes the
// children, weights and achieved position; the desired point and the projected flag are set
// beforehand by the weight computation.
void scatterBlend2DProject(KNP::MemoryAllocator& scratch, const NodeID* children,
                           const AttribDataScatterBlend2DDef& def, const f32 point[2], ScatterBlend2DState& state) {
  switch (def.m_projectionMode) {
    case 1:
      return scatterBlend2DProjectTowardsPoint(scratch, children, def, point, state);
    case 2:
      return scatterBlend2DProjectAlongDirection(scratch, children, def, point, state);
    case 3:
      return scatterBlend2DProjectAxisAligned(scratch, children, def, point, state);
    default:
      return scatterBlend2DProjectClosestBoundaryPoint(scratch, children, def, point, state);
  }
}

}  // namespace KR
