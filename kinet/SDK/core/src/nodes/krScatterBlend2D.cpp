// Scatter blend 2D point location: the BSP walk, the cell look-ups, the four-wide candidate
// test and the choice of active children.
#include "kinet/nodes/krScatterBlend2D.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/nodes/krScatterBlend2DProjection.h"

namespace KR {

namespace {

// Turns a 2D blend point into three child nodes with weights. The point descends the split tree to
// a cell; that cell, or the whole triangulation when there is no tree, yields pairs of triangle
// and sub-triangle, tested in groups of four. A hit gives the weights of the triangle's corners,
// while a miss, an empty list or failed scratch memory leads to projection onto the boundary. A
// separate last step turns the weights into blend parameters and the children to keep active.
constexpr f32 kContainLow = -0.001f;
// The 0.001 of slack keeps a point on an edge shared by two sub-triangles from being rounded out
// of both. Weights can therefore end slightly below 0 or above 1.
constexpr f32 kContainHigh = 1.001f;

// Local vertices of a triangular grid with n segments per edge, row by row from the edge
// between corners 0 and 1 towards corner 2: row r has w2 = r / n and runs from w0 = 1 - r / n
// down to 0.
#define KR_W(n, r, j) {1.0f - f32(r) / n - f32(j) / n, f32(j) / n, f32(r) / n}
const f32 kWeights0[3][3] = {KR_W(1, 0, 0), KR_W(1, 0, 1), KR_W(1, 1, 0)};
const f32 kWeights1[6][3] = {KR_W(2, 0, 0), KR_W(2, 0, 1), KR_W(2, 0, 2), KR_W(2, 1, 0), KR_W(2, 1, 1), KR_W(2, 2, 0)};
const f32 kWeights2[15][3] = {KR_W(4, 0, 0), KR_W(4, 0, 1), KR_W(4, 0, 2), KR_W(4, 0, 3), KR_W(4, 0, 4),
                              KR_W(4, 1, 0), KR_W(4, 1, 1), KR_W(4, 1, 2), KR_W(4, 1, 3), KR_W(4, 2, 0),
                              KR_W(4, 2, 1), KR_W(4, 2, 2), KR_W(4, 3, 0), KR_W(4, 3, 1), KR_W(4, 4, 0)};
#undef KR_W

const u8 kSubTriangles0[1][3] = {{0, 1, 2}};
const u8 kSubTriangles1[4][3] = {{0, 1, 3}, {2, 4, 1}, {5, 3, 4}, {1, 4, 3}};
// Row number, sub-triangle number and mask bit are the same thing, so rows cannot move. Each group
// of four divides one level 1 sub-triangle: rows 0 to 3 the one at vertices 0, 2 and 9, rows 12 to
// 15 the middle one at 2, 11 and 9.
const u8 kSubTriangles2[16][3] = {{0, 1, 5},   {2, 6, 1},   {9, 5, 6},    {1, 6, 5},  {4, 8, 3},  {11, 7, 8},
                                  {2, 3, 7},   {8, 7, 3},   {14, 12, 13}, {9, 10, 12}, {11, 13, 10}, {12, 10, 13},
                                  {2, 7, 6},   {11, 10, 7}, {9, 6, 10},   {7, 10, 6}};

// Side s lies opposite corner s and runs 1 to 2, 2 to 0 or 0 to 1. Unused columns are zero, so a
// reader must stop at the level's vertices per edge.
const u8 kEdges0[3][5] = {{1, 2}, {2, 0}, {0, 1}};
const u8 kEdges1[3][5] = {{2, 4, 5}, {5, 3, 0}, {0, 1, 2}};
const u8 kEdges2[3][5] = {{4, 8, 11, 13, 14}, {14, 12, 9, 5, 0}, {0, 1, 2, 3, 4}};

// One byte per index is enough up to 256 triangles, the largest index then being 255. The layout
// and the load check use the same limit and must change with it.
u32 triangleIndexAt(const AttribDataScatterBlend2DDef& def, u32 entry) {
  return def.m_numTriangles < 257 ? static_cast<const u8*>(def.m_cellTriangles)[entry]
                                  : static_cast<const u16*>(def.m_cellTriangles)[entry];
}

}  // namespace

const ScatterBlend2DSubdivision ScatterBlend2DSubdivisionTable[3] = {
    {3, 2, 1, 1, {0, 1, 2}, kSubTriangles0, kEdges0, kWeights0},
    {6, 3, 4, 2, {0, 2, 5}, kSubTriangles1, kEdges1, kWeights1},
    {15, 5, 16, 4, {0, 4, 14}, kSubTriangles2, kEdges2, kWeights2},
};

// Links below numBranches are branches, the others are cells counted from numBranches: with 3
// branches, link 5 ends at cell 2. Without branches the loop is skipped and cell 0 is the answer.
u32 scatterBlend2DFindCell(const AttribDataScatterBlend2DDef& def, const f32 point[2]) {
  const u32 numBranches = def.m_numBSPBranchNodes;
  u32 k = 0;
  // The definition check guarantees a tree, so the walk ends within numBranches steps.
  while (k < numBranches) {
    f32 ax, ay, bx, by;
    def.vertexPosition(def.m_bspSplitStart[k], ax, ay);
    def.vertexPosition(def.m_bspSplitEnd[k], bx, by);
    // Positive when the point lies left of the split; zero, on the split itself, also goes left.
    // For a split from (0, 0) to (1, 0) the point (0, 1) gives c = 1.
    const f32 c = (bx - ax) * (point[1] - ay) - (by - ay) * (point[0] - ax);
    k = c < 0.0f ? def.m_bspRightChildren[k] : def.m_bspLeftChildren[k];
  }
  return k - numBranches;
}

u32 scatterBlend2DCandidateBound(const AttribDataScatterBlend2DDef& def, u32 cell) {
  const u32 perTriangle = ScatterBlend2DSubdivisionTable[def.m_subdivisionLevel].numSubTriangles;
  if (!def.hasBSP()) return u32(def.m_numTriangles) * perTriangle;
  const u32 entries = u32(def.m_cellFirstEntries[cell + 1]) - def.m_cellFirstEntries[cell];
  return entries * perTriangle;
}

u32 scatterBlend2DCellLookUp(const AttribDataScatterBlend2DDef& def, u32 cell, u16* triangles, u16* subTriangles) {
  const u32 first = def.m_cellFirstEntries[cell], end = def.m_cellFirstEntries[cell + 1];
  u32 n = 0;
  // The format is the level, plus 3 for two-byte indices, so the remainder is the level: 300
  // triangles at level 1 give 4, and 4 % 3 = 1.
  switch (def.m_cellEntryFormat % 3) {
    case 0:
      for (u32 e = first; e < end; ++e) {
        triangles[n] = u16(triangleIndexAt(def, e));
        subTriangles[n++] = 0;
      }
      break;
    case 1:
      for (u32 e = first; e < end; ++e) {
        const u32 t = triangleIndexAt(def, e);
        const u32 mask = static_cast<const u8*>(def.m_cellMasks)[e] & 0xFu;
        for (u32 b = 0; b < 4; ++b)
          if (mask & (1u << b)) {
            triangles[n] = u16(t);
            subTriangles[n++] = u16(b);
          }
      }
      break;
    default:
      for (u32 e = first; e < end; ++e) {
        const u32 t = triangleIndexAt(def, e);
        const u32 mask = static_cast<const u16*>(def.m_cellMasks)[e];
        for (u32 b = 0; b < 16; ++b)
          if (mask & (1u << b)) {
            triangles[n] = u16(t);
            subTriangles[n++] = u16(b);
          }
      }
      break;
  }
  return n;
}

u32 scatterBlend2DAllCandidates(const AttribDataScatterBlend2DDef& def, u16* triangles, u16* subTriangles) {
  const u32 perTriangle = ScatterBlend2DSubdivisionTable[def.m_subdivisionLevel].numSubTriangles;
  u32 n = 0;
  for (u32 t = 0; t < def.m_numTriangles; ++t)
    for (u32 s = 0; s < perTriangle; ++s) {
      triangles[n] = u16(t);
      subTriangles[n++] = u16(s);
    }
  return n;
}

// Each lane keeps its last hit and the lowest lane with a hit wins, so if candidates 1 and 4 both
// contain the point the result is 4, in lane 0. A count of 0 returns false and leaves the state
// untouched.
bool scatterBlend2DFindTriangle(const NodeID* children, const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                ScatterBlend2DState& state, u32 count, const u16* triangles,
                                const u16* subTriangles) {
  const ScatterBlend2DSubdivision& sub = ScatterBlend2DSubdivisionTable[def.m_subdivisionLevel];
  const f32 px = point[0], py = point[1];
  i32 laneCandidate[4] = {-1, -1, -1, -1};
  f32 laneLambda[4][2] = {};
  for (u32 base = 0; base < count; base += 4) {
    // One group of four lanes: each lane's barycentric test is independent.
    f32 la[4], lb[4];
    bool inside[4];
    for (u32 lane = 0; lane < 4; ++lane) {
      // Lanes past the end reread the last candidate to stay inside the list, and the containment
      // test then rejects them.
      const u32 i = std::min(base + lane, count - 1);
      const u16* tri = def.triangle(triangles[i]);
      const u8* abc = sub.subTriangles[subTriangles[i]];
      f32 ax, ay, bx, by, cx, cy;
      def.vertexPosition(tri[abc[0]], ax, ay);
      def.vertexPosition(tri[abc[1]], bx, by);
      def.vertexPosition(tri[abc[2]], cx, cy);
      const f32 d = (by - cy) * (ax - cx) - (ay - cy) * (bx - cx);
      const f32 lA = ((px - cx) * (by - cy) - (py - cy) * (bx - cx)) / d;
      const f32 lB = ((py - cy) * (ax - cx) - (px - cx) * (ay - cy)) / d;
      const f32 lC = 1.0f - lA - lB;
      // A degenerate sub-triangle (d = 0) gives non-finite values and never contains the point.
      inside[lane] = base + lane < count && lA >= kContainLow && lA < kContainHigh && lB >= kContainLow &&
                     lB < kContainHigh && lC >= kContainLow && lC < kContainHigh;
      la[lane] = lA;
      lb[lane] = lB;
    }
    for (u32 lane = 0; lane < 4; ++lane)
      if (inside[lane]) {
        laneCandidate[lane] = i32(base + lane);
        laneLambda[lane][0] = la[lane];
        laneLambda[lane][1] = lb[lane];
      }
  }
  for (u32 lane = 0; lane < 4; ++lane) {
    if (laneCandidate[lane] < 0) continue;
    const u32 i = u32(laneCandidate[lane]);
    const u16* tri = def.triangle(triangles[i]);
    const u8* abc = sub.subTriangles[subTriangles[i]];
    const f32 lA = laneLambda[lane][0], lB = laneLambda[lane][1], lC = 1.0f - lA - lB;
    for (u32 k = 0; k < 3; ++k) {
      state.m_childNodeIDs[k] = children[tri[sub.corners[k]]];
      // Carries the position within the sub-triangle over to the triangle's corners, as only
      // corners have children. In level 1 sub-triangle {0, 1, 3}, barycentrics (0.5, 0.25, 0.25)
      // give corner weights (0.75, 0.125, 0.125).
      state.m_weights[k] = lA * sub.weights[abc[0]][k] + lB * sub.weights[abc[1]][k] + lC * sub.weights[abc[2]][k];
    }
    state.m_achieved[0] = px;
    state.m_achieved[1] = py;
    return true;
  }
  return false;
}

void scatterBlend2DComputeWeights(KNP::MemoryAllocator& scratch, const NodeID* children,
                                  const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                  ScatterBlend2DState& state) {
  state.m_desired[0] = point[0];
  state.m_desired[1] = point[1];
  const u32 cell = def.hasBSP() ? scatterBlend2DFindCell(def, point) : 0;
  // Sized from the real number of candidates, plus room to pad to a multiple of four.
  const u32 bound = scatterBlend2DCandidateBound(def, cell);
  const u64 capacity = (u64(bound) + 3) & ~u64(3);
  bool found = false;
  if (capacity) {
    auto* tris = static_cast<u16*>(scratch.memAlloc(2 * capacity, 16));
    auto* subs = static_cast<u16*>(scratch.memAlloc(2 * capacity, 16));
    if (tris && subs) {
      u32 n = def.hasBSP() ? scatterBlend2DCellLookUp(def, cell, tris, subs) : scatterBlend2DAllCandidates(def, tris, subs);
      // An empty list stays empty; otherwise the last candidate fills the group of four.
      const u32 padded = (n + 3) & ~3u;
      for (u32 i = n; i < padded; ++i) {
        tris[i] = tris[n - 1];
        subs[i] = subs[n - 1];
      }
      found = scatterBlend2DFindTriangle(children, def, point, state, padded, tris, subs);
    }
    if (subs) scratch.memFree(subs);
    if (tris) scratch.memFree(tris);
  }
  state.m_projected = found ? 0 : 1;
  if (!found) scatterBlend2DProject(scratch, children, def, point, state);
}

// Expresses the weights as two nested blends: alpha mixes children 0 and 1, and beta mixes that
// result with child 2. Weights (0.25, 0.25, 0.5) give alpha = 0.5 and beta = 0.5, and (1 - beta) *
// (1 - alpha) = 0.25 returns the first.
void scatterBlend2DSelectActiveChildren(bool alwaysBlendAll, const f32 weights[3], const NodeID childIDs[3],
                                        f32 blend3Weights[2], u16& numActiveWeights, f32 activeWeights[2],
                                        u16& numActive, NodeID activeIDs[3]) {
  f32 alpha, beta;
  // With nearly all weight on child 2 the division would be by almost zero, and the mix of the
  // first two no longer matters.
  if (std::fabs(1.0f - weights[2]) < 0.0001f) {
    alpha = 0.0f;
    beta = 1.0f;
  } else {
    alpha = weights[1] / (1.0f - weights[2]);
    beta = weights[2];
  }
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  beta = std::clamp(beta, 0.0f, 1.0f);
  blend3Weights[0] = alpha;
  blend3Weights[1] = beta;
  if (alwaysBlendAll) {
    activeWeights[0] = alpha;
    activeWeights[1] = beta;
    numActiveWeights = 2;
    numActive = 3;
    for (u32 k = 0; k < 3; ++k) activeIDs[k] = childIDs[k];
    return;
  }
  u32 kept[3], numKept = 0;
  for (u32 k = 0; k < 3; ++k)
    if (weights[k] > 0.0001f) kept[numKept++] = k;
  if (numKept == 3) {
    activeWeights[0] = alpha;
    activeWeights[1] = beta;
    numActiveWeights = 2;
  } else if (numKept == 2) {
    // The second kept child's weight, leaving the remainder to the first: weights (0.3, 0, 0.7)
    // keep children 0 and 2 and store 0.7. The second element of activeWeights is not written
    // here.
    activeWeights[0] = std::clamp(weights[kept[1]], 0.0f, 1.0f);
    numActiveWeights = 1;
  } else {
    numActiveWeights = 0;
    if (numKept == 0) {
      // No weight above the threshold (only non-finite weights): the first corner alone.
      kept[0] = 0;
      numKept = 1;
    }
  }
  numActive = u16(numKept);
  for (u32 k = 0; k < numKept; ++k) activeIDs[k] = childIDs[kept[k]];
}

}  // namespace KR
