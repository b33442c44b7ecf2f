/*
 * Turns 2D samples and their triangles into a packed blend attribute. Builder::build orients the
 * triangles, adds the subdivision's vertices and quantises positions to 16 bits; exteriorEdges and
 * markHull then find the outer border, which split needs to sort sub-triangles into a binary tree
 * of cells. number gives the tree nodes their stored indices. ScatterBlend2D runs these steps in
 * that order, with the tree optional, then places and writes the arrays. ScatterBlend2DGrid
 * prepares a description from a regular grid, and ScatterBlend2DOffline writes a short form
 * without these arrays.
 */
#include "tools/assetkit/network/scatter_blend_2d_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace assetkit::network {

namespace {

constexpr u16 kType = 79;
constexpr u64 kHeader = 184;

u64 align(u64 v, u64 a) { return (v + a - 1) / a * a; }

template <typename T>
void put(std::vector<u8>& b, u64 at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Local vertices of a level: (row r, column j) with n = 2^level segments per edge.
struct Level {
  u32 n, numLocal, numSub;
  // The position in this list is the bit number in Item::mask, and masks are stored, so the order
  // is part of the format.
  std::vector<std::array<u8, 3>> subTriangles;
  std::array<std::vector<u8>, 3> edges;  // per edge (named by the opposite corner)
  std::array<u8, 3> corners;
};

// Local vertices are numbered row by row, row r holding n - r + 1 of them: level 2 has rows 0-4,
// 5-8, 9-11, 12-13 and 14. The tables depend on that numbering. The last branch holds those of
// level 2, so the level must not exceed 2.
Level levelOf(u32 level) {
  Level l;
  l.n = 1u << level;
  l.numLocal = (l.n + 1) * (l.n + 2) / 2;
  l.numSub = l.n * l.n;
  if (level == 0) {
    l.subTriangles = {{0, 1, 2}};
    l.edges = {std::vector<u8>{1, 2}, {2, 0}, {0, 1}};
    l.corners = {0, 1, 2};
  } else if (level == 1) {
    l.subTriangles = {{0, 1, 3}, {2, 4, 1}, {5, 3, 4}, {1, 4, 3}};
    l.edges = {std::vector<u8>{2, 4, 5}, {5, 3, 0}, {0, 1, 2}};
    l.corners = {0, 2, 5};
  } else {
    l.subTriangles = {{0, 1, 5},   {2, 6, 1},   {9, 5, 6},    {1, 6, 5},   {4, 8, 3},   {11, 7, 8},
                      {2, 3, 7},   {8, 7, 3},   {14, 12, 13}, {9, 10, 12}, {11, 13, 10}, {12, 10, 13},
                      {2, 7, 6},   {11, 10, 7}, {9, 6, 10},   {7, 10, 6}};
    l.edges = {std::vector<u8>{4, 8, 11, 13, 14}, {14, 12, 9, 5, 0}, {0, 1, 2, 3, 4}};
    l.corners = {0, 4, 14};
  }
  return l;
}

// Barycentric coordinates of local vertex k.
std::array<f32, 3> localWeights(const Level& l, u32 k) {
  // Skips whole rows to find the row of k; the rest is its column. On level 2, k = 6 lies in row
  // 1, column 1 and gets the weights 0.5, 0.25 and 0.25.
  u32 r = 0, start = 0;
  while (k >= start + (l.n - r + 1)) start += l.n - r + 1, ++r;
  const u32 j = k - start;
  const f32 n = f32(l.n);
  return {1.0f - f32(r) / n - f32(j) / n, f32(j) / n, f32(r) / n};
}

// Scale and offset of one axis: the finest power of two that keeps every sample exact, else
// the largest step count that does, else the full range in 65535 steps.
void quantise(const std::vector<f32>& all, const std::vector<f32>& samples, f32& scale, f32& offset) {
  // all must not be empty. It includes the added vertices, so the range covers them too.
  f32 lo = all[0], hi = all[0];
  for (f32 v : all) lo = std::min(lo, v), hi = std::max(hi, v);
  offset = lo;
  const f32 range = hi - lo;
  if (!(range > 0)) {
    scale = 1;
    return;
  }
  // A step passes if all vertices fit 16 bits and the samples come back exactly from q * s +
  // offset. Added vertices may be rounded.
  auto exact = [&](f32 s) {
    for (f32 v : all)
      if (std::lround((v - offset) / s) > 65535 || std::lround((v - offset) / s) < 0) return false;
    for (f32 v : samples) {
      const f32 q = f32(std::lround((v - offset) / s));
      if (q * s + offset != v) return false;
    }
    return true;
  };
  // Smallest power of two that covers the range in 65535 steps: for range 1 it is 2^-15, which
  // uses 32768 of them.
  const f32 p2 = std::ldexp(1.0f, i32(std::ceil(std::log2(f64(range) / 65535.0))));
  if (exact(p2)) {
    scale = p2;
    return;
  }
  // Goes from fine to coarse, so the first hit is the most precise. Each try rescans vertices,
  // which is slow when no step fits.
  for (u32 steps = 65535; steps >= 1; --steps) {
    const f32 s = range / f32(steps);
    if (exact(s)) {
      scale = s;
      return;
    }
  }
  scale = range / 65535.0f;
}

// A triangle as one cell sees it: bit s of mask keeps sub-triangle s. A triangle cut by a split
// line goes to both children, with its mask divided between them.
struct Item {
  u32 triangle;
  u32 mask;
};

// A branch holds a split line and two children, a leaf holds items. Children are owned here, so
// the raw pointers collected by number last as long as the root.
struct BspNode {
  bool leaf = true;
  u32 start = 0, end = 0;              // split vertices
  std::unique_ptr<BspNode> right, left;  // right: strictly right of start -> end
  std::vector<Item> items;
  u32 index = 0;
};

// Keeps a reference to the description, which must outlive it. split needs build and markHull to
// have run, because sides reads the quantised positions and hullLocals.
struct Builder {
  const ScatterBlend2DDesc& d;
  Level lv;
  std::vector<std::array<u16, 3>> tris;  // clockwise corners
  std::vector<f32> vx, vy;               // vertex positions as given
  std::vector<u16> qx, qy;
  f32 scale[2], offset[2];
  std::vector<std::vector<u16>> triVertices;
  std::vector<u32> hullLocals;  // per triangle: its local vertices that lie on exterior edges

  explicit Builder(const ScatterBlend2DDesc& desc) : d(desc), lv(levelOf(desc.subdivisionLevel)) {}

  // Position the runtime computes for a vertex.
  void runtimePos(u32 v, f32& x, f32& y) const {
    // Splits are judged on these decoded positions rather than the given ones, so the tree agrees
    // with the stored data.
    x = f32(qx[v]) * scale[0] + offset[0];
    y = f32(qy[v]) * scale[1] + offset[1];
  }

  void build() {
    for (const auto& t : d.triangles) {
      const Point2 &a = d.samples[t[0]], &b = d.samples[t[1]], &c = d.samples[t[2]];
      // Positive means counter-clockwise with y up: (0,0), (1,0), (1,1) gives 1, so the last two
      // corners are swapped.
      const f32 cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
      tris.push_back(cross > 0 ? std::array<u16, 3>{t[0], t[2], t[1]} : t);
    }
    for (const Point2& p : d.samples) vx.push_back(p[0]), vy.push_back(p[1]);
    // Local vertices: corners are the samples, the rest are extra vertices of their triangle.
    for (u32 t = 0; t < tris.size(); ++t) {
      std::vector<u16> list(lv.numLocal);
      for (u32 k = 0; k < lv.numLocal; ++k) {
        const auto w = localWeights(lv, k);
        // 3 marks a vertex that is no corner. Corners reuse the sample's index; other vertices are
        // created per triangle, even on a shared edge.
        const u32 corner = k == lv.corners[0] ? 0 : k == lv.corners[1] ? 1 : k == lv.corners[2] ? 2 : 3;
        if (corner < 3) {
          list[k] = tris[t][corner];
          continue;
        }
        Point2 flat{0, 0};
        for (u32 i = 0; i < 3; ++i)
          for (u32 a = 0; a < 2; ++a) flat[a] += w[i] * d.samples[tris[t][i]][a];
        // k refers to the reoriented triangle, so its corner order may differ from the
        // description's.
        const Point2 p = d.subVertexPosition ? d.subVertexPosition(t, k, flat) : flat;
        // With 4 samples and 2 triangles on level 1, triangle 0 creates 4 to 6 and triangle 1
        // creates 7 to 9. Indices are 16-bit, which limits samples and added vertices together to
        // 65536.
        list[k] = u16(vx.size());
        vx.push_back(p[0]);
        vy.push_back(p[1]);
      }
      triVertices.push_back(list);
    }
    std::vector<f32> sx, sy;
    for (const Point2& p : d.samples) sx.push_back(p[0]), sy.push_back(p[1]);
    if (d.explicitQuantisation) {
      scale[0] = d.quantisationScales[0], scale[1] = d.quantisationScales[1];
      offset[0] = d.quantisationOffsets[0], offset[1] = d.quantisationOffsets[1];
    } else {
      quantise(vx, sx, scale[0], offset[0]);
      quantise(vy, sy, scale[1], offset[1]);
    }
    for (u32 v = 0; v < vx.size(); ++v) {
      // Explicit quantisation may not cover the vertices; the clamp moves those outside to the
      // border of its range.
      qx.push_back(u16(std::clamp<long>(std::lround((vx[v] - offset[0]) / scale[0]), 0, 65535)));
      qy.push_back(u16(std::clamp<long>(std::lround((vy[v] - offset[1]) / scale[1]), 0, 65535)));
    }
  }

  // Exterior edges: triangle edges (named by the opposite corner) no other triangle shares.
  std::vector<std::pair<u16, u8>> exteriorEdges() const {
    std::map<std::pair<u16, u16>, u32> uses;
    // Ordering the pair makes an edge match whichever way a triangle runs along it.
    auto key = [](u16 a, u16 b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
    for (const auto& t : tris)
      for (u32 s = 0; s < 3; ++s) ++uses[key(t[(s + 1) % 3], t[(s + 2) % 3])];
    std::vector<std::pair<u16, u8>> out;
    for (u32 i = 0; i < tris.size(); ++i)
      for (u32 s = 0; s < 3; ++s)
        if (uses[key(tris[i][(s + 1) % 3], tris[i][(s + 2) % 3])] == 1) out.push_back({u16(i), u8(s)});
    return out;
  }

  // Which sides of the line start -> end a sub-triangle reaches. Points on the line belong to
  // the left side: a sub-triangle that touches the line from the right is kept on the left too
  // where it touches at the boundary, where no triangle on the left holds those points.
  void sides(u32 start, u32 end, u32 triangle, u32 sub, bool& right, bool& left) const {
    f32 ax, ay, bx, by;
    runtimePos(start, ax, ay);
    runtimePos(end, bx, by);
    bool strictLeft = false, touchesHull = false, touches = false;
    right = false;
    for (u32 i = 0; i < 3; ++i) {
      const u32 local = lv.subTriangles[sub][i];
      f32 x, y;
      runtimePos(triVertices[triangle][local], x, y);
      const f32 c = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
      // Grows with the lengths multiplied in c, so rounding noise counts as "on the line" at any
      // scale of the data.
      const f32 tol = 1e-5f * (std::fabs(bx - ax) + std::fabs(by - ay)) * (std::fabs(x - ax) + std::fabs(y - ay));
      if (c < -tol) {
        right = true;
      } else if (c > tol) {
        strictLeft = true;
      } else {
        touches = true;
        touchesHull = touchesHull || (hullLocals[triangle] >> local & 1u);
      }
    }
    // A sub-triangle with no vertex off the line goes left, so a split never loses one.
    left = strictLeft || (touches && (!right || touchesHull));
  }

  void markHull(const std::vector<std::pair<u16, u8>>& edges) {
    hullLocals.assign(tris.size(), 0);
    for (const auto& e : edges)
      for (u8 local : lv.edges[e.second]) hullLocals[e.first] |= 1u << local;
  }

  void split(BspNode& node, u32 depth) {
    if (node.items.size() <= d.maxTrianglesPerCell || depth >= 32) return;
    // Candidate lines: triangle edges of the node, sampled evenly.
    std::vector<std::pair<u32, u32>> lines;
    // Limits the cost, as a line is tested against the whole node: 40 items give step 3, so 14
    // triangles and 42 lines are tried.
    const u32 step = std::max<u32>(1, u32(node.items.size()) / 12);
    for (u32 i = 0; i < node.items.size(); i += step)
      for (u32 s = 0; s < 3; ++s)
        lines.push_back({tris[node.items[i].triangle][s], tris[node.items[i].triangle][(s + 1) % 3]});
    u32 bestScore = ~0u;
    std::pair<u32, u32> best{0, 0};
    std::vector<Item> bestRight, bestLeft;
    for (const auto& line : lines) {
      std::vector<Item> r, l;
      for (const Item& it : node.items) {
        u32 rm = 0, lm = 0;
        for (u32 s = 0; s < lv.numSub; ++s) {
          if (!(it.mask & (1u << s))) continue;
          bool right, left;
          sides(line.first, line.second, it.triangle, s, right, left);
          if (right) rm |= 1u << s;
          if (left) lm |= 1u << s;
        }
        if (rm) r.push_back({it.triangle, rm});
        if (lm) l.push_back({it.triangle, lm});
      }
      const u32 score = u32(std::max(r.size(), l.size()));
      // The larger side must be smaller than the node, or the split makes no progress. As no item
      // is lost, neither child can then be empty. Ten items split into 7 and 5 score 7; on a tie
      // the earlier line wins.
      if (score < bestScore && score < node.items.size()) {
        bestScore = score;
        best = line;
        bestRight = std::move(r);
        bestLeft = std::move(l);
      }
    }
    // No line helped, so the node stays a leaf even above the wanted size.
    if (bestScore == ~0u) return;
    node.leaf = false;
    node.start = best.first;
    node.end = best.second;
    node.right = std::make_unique<BspNode>();
    node.left = std::make_unique<BspNode>();
    node.right->items = std::move(bestRight);
    node.left->items = std::move(bestLeft);
    node.items.clear();
    split(*node.right, depth + 1);
    split(*node.left, depth + 1);
  }
};

// Numbers in pre-order, right before left, so the root is branch 0, or cell 0 if it was not split.
void number(BspNode& n, std::vector<BspNode*>& branches, std::vector<BspNode*>& cells) {
  if (n.leaf) {
    n.index = u32(cells.size());
    cells.push_back(&n);
    return;
  }
  n.index = u32(branches.size());
  branches.push_back(&n);
  number(*n.right, branches, cells);
  number(*n.left, branches, cells);
}

}  // namespace

ScatterBlend2DDesc ScatterBlend2DGrid(const std::vector<f32>& xs, const std::vector<f32>& ys) {
  ScatterBlend2DDesc d;
  const u16 nx = u16(xs.size());
  for (f32 y : ys)
    for (f32 x : xs) d.samples.push_back({x, y});
  for (u16 j = 0; j + 1u < ys.size(); ++j)
    for (u16 i = 0; i + 1u < nx; ++i) {
      // With nx = 3, the square at i = 1, j = 0 has a = 1, b = 2, c = 4, e = 5 and gives (1,2,5)
      // and (1,5,4).
      const u16 a = u16(j * nx + i), b = u16(a + 1), c = u16(a + nx), e = u16(c + 1);
      d.triangles.push_back({a, b, e});
      d.triangles.push_back({a, e, c});
    }
  return d;
}

AttribDesc ScatterBlend2D(const ScatterBlend2DDesc& desc, u16 refCount) {
  Builder b(desc);
  b.build();
  const auto edges = b.exteriorEdges();
  b.markHull(edges);
  const u32 numTriangles = u32(b.tris.size()), numVertices = u32(b.vx.size());
  const u32 level = desc.subdivisionLevel;

  std::unique_ptr<BspNode> root;
  std::vector<BspNode*> branches, cells;
  u32 numEntries = 0, maxCandidates = numTriangles * b.lv.numSub;
  if (desc.bsp) {
    root = std::make_unique<BspNode>();
    for (u32 t = 0; t < numTriangles; ++t) root->items.push_back({t, (1u << b.lv.numSub) - 1u});
    b.split(*root, 0);
    number(*root, branches, cells);
    // With a tree, the fullest cell sets the candidate count instead of the whole set of
    // sub-triangles.
    maxCandidates = 0;
    for (BspNode* c : cells) {
      numEntries += u32(c->items.size());
      u32 n = 0;
      for (const Item& it : c->items) n += u32(__builtin_popcount(it.mask));
      maxCandidates = std::max(maxCandidates, n);
    }
  }
  // 256 triangles have indices up to 255, which fit a byte; one more needs u16.
  const bool wide = numTriangles >= 257;
  const u32 numEdgesPadded = u32(align(edges.size(), 4));
  // Array places in field order, each 4-aligned.
  u64 at = kHeader;
  auto place = [&](u64 bytes) {
    at = align(at, 4);
    const u64 p = at;
    at += bytes;
    return p;
  };
  const u64 pX = place(2ull * numVertices), pY = place(2ull * numVertices);
  const u64 pTri = place(2ull * b.lv.numLocal * numTriangles);
  const u64 pEdgeTri = place(2ull * numEdgesPadded), pEdgeSide = place(numEdgesPadded);
  u64 pRight = 0, pLeft = 0, pStart = 0, pEnd = 0, pFirst = 0, pCellTri = 0, pMask = 0;
  if (desc.bsp) {
    pRight = place(2ull * branches.size());
    pLeft = place(2ull * branches.size());
    pStart = place(2ull * branches.size());
    pEnd = place(2ull * branches.size());
    pFirst = place(2ull * (cells.size() + 1));
    pCellTri = place((wide ? 2ull : 1ull) * numEntries);
    // One bit per sub-triangle: 4 bits in a byte on level 1, 16 in a u16 on level 2. Level 0 has a
    // single sub-triangle, so it needs no masks and the offset stays 0.
    if (level) pMask = place((level == 1 ? 1ull : 2ull) * numEntries);
  }
  AttribDesc a;
  a.type = kType;
  a.bytes.assign(align(align(at, 4), 16), 0);
  auto& by = a.bytes;
  put<u16>(by, 8, refCount);
  put<u16>(by, 10, kType);
  put<u16>(by, 16, u16(level));
  put<u16>(by, 18, u16(b.lv.numLocal));
  put<u16>(by, 20, u16(desc.samples.size()));
  put<u16>(by, 22, u16(numTriangles));
  put<u16>(by, 24, u16(numVertices - desc.samples.size()));
  put<u16>(by, 26, u16(edges.size()));
  put<u16>(by, 28, u16(branches.size()));
  put<u16>(by, 30, u16(cells.size()));
  put<u16>(by, 32, u16(numEntries));
  put<u16>(by, 34, u16(std::min<u32>(maxCandidates, 0xFFFF)));
  // Encodes the entry widths: u16 triangle indices on level 2 give 3 + 2 = 5.
  put<u16>(by, 36, u16(desc.bsp ? 3 * (wide ? 1 : 0) + level : 0));
  put<i32>(by, 40, desc.projectionMode);
  put<f32>(by, 44, desc.projectionVector[0]);
  put<f32>(by, 48, desc.projectionVector[1]);
  put<f32>(by, 52, desc.axisScales[0]);
  put<f32>(by, 56, desc.axisScales[1]);
  put<f32>(by, 60, desc.inputScales[0]);
  put<f32>(by, 64, desc.inputScales[1]);
  put<f32>(by, 68, b.scale[0]);
  put<f32>(by, 72, b.scale[1]);
  put<f32>(by, 76, b.offset[0]);
  put<f32>(by, 80, b.offset[1]);
  put<u64>(by, 88, pX);
  put<u64>(by, 96, pY);
  put<u64>(by, 104, pTri);
  put<u64>(by, 112, pEdgeTri);
  put<u64>(by, 120, pEdgeSide);
  for (u32 v = 0; v < numVertices; ++v) {
    put<u16>(by, pX + 2 * v, b.qx[v]);
    put<u16>(by, pY + 2 * v, b.qy[v]);
  }
  for (u32 t = 0; t < numTriangles; ++t)
    for (u32 k = 0; k < b.lv.numLocal; ++k) put<u16>(by, pTri + 2 * (u64(t) * b.lv.numLocal + k), b.triVertices[t][k]);
  // Padding slots repeat the last edge: 5 edges fill 8 slots, while the count at 26 stays 5.
  // Without edges the loop does not run, so size() - 1 cannot wrap.
  for (u32 e = 0; e < numEdgesPadded; ++e) {
    const auto& edge = edges[std::min<size_t>(e, edges.size() - 1)];
    put<u16>(by, pEdgeTri + 2 * e, edge.first);
    put<u8>(by, pEdgeSide + e, edge.second);
  }
  if (desc.bsp) {
    put<u64>(by, 128, pRight);
    put<u64>(by, 136, pLeft);
    put<u64>(by, 144, pStart);
    put<u64>(by, 152, pEnd);
    put<u64>(by, 160, pFirst);
    put<u64>(by, 168, pCellTri);
    put<u64>(by, 176, pMask);
    const u32 numBranches = u32(branches.size());
    // Branches and cells share one number range, cells last: with 3 branches, cell 0 is stored as
    // 3.
    auto ref = [&](const BspNode& n) { return u16(n.leaf ? numBranches + n.index : n.index); };
    for (u32 k = 0; k < numBranches; ++k) {
      put<u16>(by, pRight + 2 * k, ref(*branches[k]->right));
      put<u16>(by, pLeft + 2 * k, ref(*branches[k]->left));
      put<u16>(by, pStart + 2 * k, u16(branches[k]->start));
      put<u16>(by, pEnd + 2 * k, u16(branches[k]->end));
    }
    u32 entry = 0;
    for (u32 c = 0; c < cells.size(); ++c) {
      // Cell c owns the entries from this value up to the next one; the extra element written
      // after the loop closes the last cell.
      put<u16>(by, pFirst + 2 * c, u16(entry));
      for (const Item& it : cells[c]->items) {
        if (wide)
          put<u16>(by, pCellTri + 2 * entry, u16(it.triangle));
        else
          put<u8>(by, pCellTri + entry, u8(it.triangle));
        if (level == 1) put<u8>(by, pMask + entry, u8(it.mask));
        if (level == 2) put<u16>(by, pMask + 2 * entry, u16(it.mask));
        ++entry;
      }
    }
    put<u16>(by, pFirst + 2 * cells.size(), u16(entry));
  }
  return a;
}

AttribDesc ScatterBlend2DOffline(u16 numWeights, const std::vector<f32>& weights, u16 numChildren,
                                 const std::vector<u16>& children, u16 refCount) {
  AttribDesc a;
  a.type = kType;
  a.bytes.assign(192, 0);
  put<u16>(a.bytes, 8, refCount);
  put<u16>(a.bytes, 10, kType);
  put<u16>(a.bytes, 20, numWeights);
  put<u16>(a.bytes, 22, numChildren);
  // At most two weights and three children are stored inline, whatever the counts passed in say.
  for (size_t i = 0; i < weights.size() && i < 2; ++i) put<f32>(a.bytes, 24 + 4 * i, weights[i]);
  for (size_t i = 0; i < children.size() && i < 3; ++i) put<u16>(a.bytes, 32 + 2 * i, children[i]);
  return a;
}

}  // namespace assetkit::network
