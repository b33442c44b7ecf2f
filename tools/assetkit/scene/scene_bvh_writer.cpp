/*
 * Builds a bounding volume hierarchy over a triangle list, serializes it, and makes procedural
 * scenes and cameras to trace. Builder never moves the input triangles: it permutes the index list
 * order_, each node owning a contiguous range of it, and copies the triangles out in that order at
 * the end. Nodes and triangles therefore belong together, since leaf ranges index the reordered
 * list. The terrain generator and its camera share the same extent and need no input data.
 */
#include "tools/assetkit/scene/scene_bvh_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/base/byte_io.h"

namespace assetkit::scene {

namespace {

// Starts inverted, so the first point grown into it becomes both corners and growing by an empty
// box changes nothing.
struct Box {
  f32 lo[3] = {std::numeric_limits<f32>::max(), std::numeric_limits<f32>::max(), std::numeric_limits<f32>::max()};
  f32 hi[3] = {-std::numeric_limits<f32>::max(), -std::numeric_limits<f32>::max(), -std::numeric_limits<f32>::max()};
  void Grow(const f32* p) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  void Grow(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], b.lo[a]);
      hi[a] = std::max(hi[a], b.hi[a]);
    }
  }
  // One axis is enough, because Grow updates all three together.
  bool Valid() const { return lo[0] <= hi[0]; }
  f32 Area() const {
    // An empty box has to cost nothing; its inverted extents would otherwise overflow in the
    // products.
    if (!Valid()) return 0.0f;
    const f32 x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return 2.0f * (x * y + y * z + z * x);
  }
};

class Builder {
 public:
  // Keeps a reference to the triangles, so they must outlive the builder. Centroids are the
  // centres of the triangles' boxes, not the means of their vertices.
  Builder(const std::vector<Triangle>& tris, const BvhBuildOptions& options) : tris_(tris), options_(options) {
    const size_t n = tris.size();
    bounds_.resize(n);
    centroids_.resize(n * 3);
    order_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) bounds_[i].Grow(tris[i].v[k]);
      for (int a = 0; a < 3; ++a) centroids_[i * 3 + a] = 0.5f * (bounds_[i].lo[a] + bounds_[i].hi[a]);
      order_[i] = u32(i);
    }
    // A single bin has no boundary to split at, and a leaf's count must fit 16 bits.
    options_.bins = std::max(2u, options_.bins);
    options_.maxLeafSize = std::clamp(options_.maxLeafSize, 1u, 65535u);
  }

  // Good for one call, as the nodes are moved out. No leaf of a split is empty, so n triangles
  // need at most 2n - 1 nodes.
  BuiltScene Build() {
    BuiltScene out;
    nodes_.reserve(tris_.size() * 2 + 1);
    nodes_.push_back({});
    Split(0, 0, u32(tris_.size()), 0);
    out.nodes = std::move(nodes_);
    out.triangles.reserve(tris_.size());
    for (u32 i : order_) out.triangles.push_back(tris_[i]);
    return out;
  }

 private:
  void MakeLeaf(u32 index, u32 begin, u32 end, const Box& box) {
    // The record counts a leaf's triangles in 16 bits.
    if (end - begin > 0xFFFFu)
      throw std::length_error("scene builder: a leaf at the depth limit would hold more than 65535 triangles");
    RawNode& node = nodes_[index];
    std::memcpy(node.min, box.lo, 12);
    std::memcpy(node.max, box.hi, 12);
    node.childOrFirst = begin;
    node.count = u16(end - begin);
    node.axis = 0;
    node.unused = 0;
  }

  // Fills the node at index for order_[begin, end) and recurses. Sibling calls permute disjoint
  // ranges, so a leaf's range stays valid once written.
  void Split(u32 index, u32 begin, u32 end, u32 depth) {
    Box box, cbox;
    for (u32 i = begin; i < end; ++i) {
      box.Grow(bounds_[order_[i]]);
      cbox.Grow(&centroids_[size_t(order_[i]) * 3]);
    }
    const u32 count = end - begin;
    if (count <= 1 || depth >= options_.maxDepth) {
      MakeLeaf(index, begin, end, box);
      return;
    }
    int axis = -1;
    u32 mid = begin;
    // Close to the depth limit the split is the median, which halves the count every level.
    const bool median = depth + 16 >= options_.maxDepth;
    if (!median) FindSahSplit(begin, end, box, cbox, count, axis, mid);
    if (axis < 0) {
      if (!median && count <= options_.maxLeafSize) {
        MakeLeaf(index, begin, end, box);
        return;
      }
      // Reached when the range is too big for a leaf but has no usable SAH split, for example when
      // all centroids coincide. Cutting by position still separates them: five triangles go two
      // below and three above, so the recursion ends.
      axis = 0;
      for (int a = 1; a < 3; ++a)
        if (cbox.hi[a] - cbox.lo[a] > cbox.hi[axis] - cbox.lo[axis]) axis = a;
      mid = begin + count / 2;
      std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end, [&](u32 a, u32 b) {
        return centroids_[size_t(a) * 3 + axis] < centroids_[size_t(b) * 3 + axis];
      });
    }
    const u32 child = u32(nodes_.size());
    nodes_.push_back({});
    nodes_.push_back({});
    // Taken after both push_back calls, since growth of the vector would invalidate it, and not
    // used once the recursion starts.
    RawNode& node = nodes_[index];
    std::memcpy(node.min, box.lo, 12);
    std::memcpy(node.max, box.hi, 12);
    node.childOrFirst = child;
    node.count = 0;
    node.axis = u8(axis);
    node.unused = 0;
    // The first child holds the upper side of the split: tracers visit it first when the ray
    // runs towards lower coordinates on the split axis, so either way the near side comes first.
    Split(child, mid, end, depth + 1);
    Split(child + 1, begin, mid, depth + 1);
  }

  // Binned SAH over the centroid box; axis stays -1 when a leaf is cheaper or no split exists.
  void FindSahSplit(u32 begin, u32 end, const Box& box, const Box& cbox, u32 count, int& axis, u32& mid) {
    const u32 bins = options_.bins;
    f32 bestCost = std::numeric_limits<f32>::max();
    u32 bestBin = 0;
    int bestAxis = -1;
    std::vector<Box> binBox(bins);
    std::vector<u32> binCount(bins);
    std::vector<f32> rightArea(bins);
    std::vector<u32> rightCount(bins);
    for (int a = 0; a < 3; ++a) {
      const f32 extent = cbox.hi[a] - cbox.lo[a];
      // Written as a negation so that a NaN extent is skipped as well as a flat one.
      if (!(extent > 0.0f)) continue;
      const f32 scale = f32(bins) / extent;
      std::fill(binBox.begin(), binBox.end(), Box{});
      std::fill(binCount.begin(), binCount.end(), 0u);
      for (u32 i = begin; i < end; ++i) {
        const u32 t = order_[i];
        // With 16 bins over an extent of 8, a centroid 3.3 above the low side falls in bin 6. The
        // one at the far end computes 16 and is clamped to 15.
        const u32 b = std::min(bins - 1, u32((centroids_[size_t(t) * 3 + a] - cbox.lo[a]) * scale));
        binBox[b].Grow(bounds_[t]);
        ++binCount[b];
      }
      Box acc;
      u32 n = 0;
      // Sweeping from the right first stores the area and count of bins b to the last, so the left
      // sweep can price each boundary in one step.
      for (u32 b = bins - 1; b > 0; --b) {
        acc.Grow(binBox[b]);
        n += binCount[b];
        rightArea[b] = acc.Area();
        rightCount[b] = n;
      }
      acc = Box{};
      n = 0;
      for (u32 b = 0; b + 1 < bins; ++b) {
        acc.Grow(binBox[b]);
        n += binCount[b];
        if (n == 0 || rightCount[b + 1] == 0) continue;
        const f32 cost = acc.Area() * f32(n) + rightArea[b + 1] * f32(rightCount[b + 1]);
        if (cost < bestCost) {
          bestCost = cost;
          bestBin = b;
          bestAxis = a;
        }
      }
    }
    if (bestAxis < 0) return;
    const f32 area = box.Area();
    // Visiting the node costs 1 and each triangle 1, weighted by child area over node area. Four
    // triangles in a box of area 10, split into pairs of area 4 each, cost 1 + 16 / 10 = 2.6
    // against 4 for a leaf, so they split. Ranges above maxLeafSize split whatever the cost.
    const f32 splitCost = 1.0f + (area > 0.0f ? bestCost / area : f32(count));
    if (count <= options_.maxLeafSize && splitCost >= f32(count)) return;
    const f32 scale = f32(bins) / (cbox.hi[bestAxis] - cbox.lo[bestAxis]);
    // Must compute bins exactly as the counting loop did, or the two sides would differ from those
    // that were priced.
    const auto left = [&](u32 t) {
      return std::min(bins - 1, u32((centroids_[size_t(t) * 3 + bestAxis] - cbox.lo[bestAxis]) * scale)) <= bestBin;
    };
    mid = u32(std::partition(order_.begin() + begin, order_.begin() + end, left) - order_.begin());
    // Leaving axis at -1 sends the caller to its leaf or median path, which does not use this mid.
    if (mid == begin || mid == end) return;
    axis = bestAxis;
  }

  const std::vector<Triangle>& tris_;
  BvhBuildOptions options_;
  std::vector<Box> bounds_;
  std::vector<f32> centroids_;
  std::vector<u32> order_;
  std::vector<RawNode> nodes_;
};

}  // namespace

BuiltScene BuildSceneBvh(const std::vector<Triangle>& triangles, const BvhBuildOptions& options) {
  if (triangles.empty()) {
    BuiltScene empty;
    RawNode root{};
    // Count 0 would mark the root as an interior node.
    root.count = 1;
    empty.nodes.push_back(root);
    return empty;
  }
  return Builder(triangles, options).Build();
}

// Takes 8 + 32N + 36T bytes: three nodes and two triangles make 176.
std::vector<u8> WriteSceneBlob(const std::vector<RawNode>& nodes, const std::vector<Triangle>& triangles) {
  base::ByteBuilder out;
  out.Write(u32(nodes.size()));
  out.Write(u32(triangles.size()));
  for (const RawNode& n : nodes) {
    for (f32 f : n.min) out.Write(f);
    for (f32 f : n.max) out.Write(f);
    out.Write(n.childOrFirst);
    out.Write(n.count);
    out.Write(n.axis);
    out.Write(n.unused);
  }
  for (const Triangle& t : triangles)
    for (const auto& v : t.v)
      for (f32 f : v) out.Write(f);
  return out.Take();
}

std::vector<u8> WriteSceneBlob(const BuiltScene& scene) { return WriteSceneBlob(scene.nodes, scene.triangles); }

// Ids follow the order given; for a built scene that is leaf order, not the order of the original
// input.
std::vector<RawTriangle> MakeRawTriangles(const std::vector<Triangle>& triangles) {
  std::vector<RawTriangle> out(triangles.size());
  for (size_t i = 0; i < triangles.size(); ++i) {
    RawTriangle& r = out[i];
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.v0, triangles[i].v[0], 12);
    std::memcpy(r.v1, triangles[i].v[1], 12);
    std::memcpy(r.v2, triangles[i].v[2], 12);
    r.id = u32(i + 1);
  }
  return out;
}

namespace {

struct Lcg {
  u32 state;
  u32 Next() {
    state = state * 1664525u + 1013904223u;
    // Drops the low bits, which repeat soonest in a generator modulo a power of two. The 24 left
    // convert to f32 exactly, so Unit stays below 1.
    return state >> 8;
  }
  f32 Unit() { return f32(Next()) / f32(1u << 24); }
};

// Stays within 5.5 of zero. Terrain and boxes both call it, which keeps the boxes on the ground.
f32 Height(f32 x, f32 z, f32 extent) {
  const f32 s = 6.2831853f / extent;
  return 4.0f * std::sin(x * s * 1.3f) * std::cos(z * s * 0.7f) + 1.5f * std::sin((x + z) * s * 3.1f);
}

}  // namespace

// For 1000 triangles the grid is 15 by 15 cells, 450 triangles, and 45 boxes bring the total to
// 990. Requests below 2 still give the two triangles of one cell.
std::vector<Triangle> MakeTerrainScene(u32 triangleCount, u32 seed, f32 extent) {
  std::vector<Triangle> out;
  out.reserve(triangleCount);
  const u32 terrainTris = std::max<u32>(2, triangleCount / 2);
  const u32 cells = std::max<u32>(1, u32(std::sqrt(f32(terrainTris) / 2.0f)));
  const f32 step = 2.0f * extent / f32(cells);
  for (u32 j = 0; j < cells; ++j) {
    for (u32 i = 0; i < cells; ++i) {
      const f32 x0 = -extent + f32(i) * step, x1 = x0 + step;
      const f32 z0 = -extent + f32(j) * step, z1 = z0 + step;
      const f32 a[3] = {x0, Height(x0, z0, extent), z0}, b[3] = {x1, Height(x1, z0, extent), z0};
      const f32 c[3] = {x0, Height(x0, z1, extent), z1}, d[3] = {x1, Height(x1, z1, extent), z1};
      out.push_back({{{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}}});
      out.push_back({{{b[0], b[1], b[2]}, {d[0], d[1], d[2]}, {c[0], c[1], c[2]}}});
    }
  }
  // Boxes of 12 triangles standing on the terrain fill the rest.
  Lcg rng{seed * 2654435761u + 1u};
  while (out.size() + 12 <= triangleCount) {
    // Each draw has its own statement, which fixes the order of the draws and so the scene for a
    // seed.
    const f32 cx = (rng.Unit() * 2.0f - 1.0f) * extent * 0.95f;
    const f32 cz = (rng.Unit() * 2.0f - 1.0f) * extent * 0.95f;
    const f32 h = 0.3f + rng.Unit() * 4.0f;
    const f32 w = 0.2f + rng.Unit() * 1.5f;
    const f32 y0 = Height(cx, cz, extent) - 0.5f;
    f32 p[8][3];
    for (int k = 0; k < 8; ++k) {
      p[k][0] = cx + ((k & 1) ? w : -w);
      p[k][1] = y0 + ((k & 2) ? h : 0.0f);
      p[k][2] = cz + ((k & 4) ? w : -w);
    }
    // Corners go around each face, so cutting from the first to the third gives two triangles that
    // cover it. Bits 0, 1 and 2 of a corner index pick the x, y and z side.
    static constexpr int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (const auto& f : kFaces) {
      out.push_back({{{p[f[0]][0], p[f[0]][1], p[f[0]][2]}, {p[f[1]][0], p[f[1]][1], p[f[1]][2]}, {p[f[2]][0], p[f[2]][1], p[f[2]][2]}}});
      out.push_back({{{p[f[0]][0], p[f[0]][1], p[f[0]][2]}, {p[f[2]][0], p[f[2]][1], p[f[2]][2]}, {p[f[3]][0], p[f[3]][1], p[f[3]][2]}}});
    }
  }
  return out;
}

RawNode MakeNode(u32 childOrFirst, u16 count, f32 lo, f32 hi) {
  RawNode n{};
  for (int a = 0; a < 3; ++a) {
    n.min[a] = lo;
    n.max[a] = hi;
  }
  n.childOrFirst = childOrFirst;
  n.count = count;
  return n;
}

DepthCamera MakeDepthCamera(int width, int height, f32 tanHalf, const f32 eye[3], const f32 right[3],
                            const f32 up[3], const f32 forward[3]) {
  DepthCamera cam;
  // Row 0 gives a = 2 * tanHalf * x / width - tanHalf, so x = 320 of 640 looks straight ahead. Row
  // 1 has the opposite signs because image rows run downwards.
  cam.P[0] = 2.0f * tanHalf / f32(width);
  cam.P[3] = -tanHalf;
  cam.P[5] = -2.0f * tanHalf / f32(height);
  cam.P[7] = tanHalf;
  cam.P[11] = 1.0f;
  cam.P[15] = 1.0f;
  for (int r = 0; r < 3; ++r) {
    cam.C[4 * r] = right[r];
    cam.C[4 * r + 1] = up[r];
    cam.C[4 * r + 2] = forward[r];
    cam.C[4 * r + 3] = eye[r];
  }
  cam.C[15] = 1.0f;
  return cam;
}

DepthCamera TerrainOverviewCamera(int width, int height, f32 extent) {
  // Scales (0, 1, 0.3) and (0, -0.3, 1) to unit length; they are already perpendicular.
  const f32 k = 1.0f / std::sqrt(1.09f);
  const f32 right[3] = {1, 0, 0}, up[3] = {0, k, 0.3f * k}, forward[3] = {0, -0.3f * k, k};
  const f32 eye[3] = {0, 12, -extent * 0.9f};
  return MakeDepthCamera(width, height, 0.6f, eye, right, up, forward);
}

}  // namespace assetkit::scene
