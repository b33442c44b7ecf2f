/*
 * Checks the 2D scatter blend on its definition data, its weight computation and its choice of
 * active children, without running a network. Where a definition is needed, a test builds a
 * description, turns it into a byte block and may pass the raw bytes to validate(). Located then
 * copies the block and makes it readable through pointers. The fixture's locate() feeds a
 * parameter point to the weight computation and checks that the scratch memory came back. Results
 * are compared by child through byChild(), or slot by slot where the choice between touching
 * triangles matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krScatterBlend2D.h"
#include "kinet/nodes/krScatterBlend2DProjection.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

// SetUp() stores 100 + i at index i, so a child ID minus 100 is the index of its sample. The
// offset keeps a sample index from passing for a child ID.
NodeID g_children[1024];

// Scratch memory that checks alignment and that every block comes back.
class CountingAllocator final : public KNP::MemoryAllocator {
 public:
  void* memAlloc(size_t size, u32 alignment) override {
    EXPECT_EQ(alignment, 16u);
    ++live;
    ++total;
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
    // up to the next 16: 20 becomes 32, and 32 stays 32.
    return std::aligned_alloc(16, (size + 15) & ~size_t(15));
  }
  void memFree(void* p) override {
    --live;
    std::free(p);
  }
  int live = 0, total = 0;
};

// An allocator that has nothing to give.
class EmptyAllocator final : public KNP::MemoryAllocator {
 public:
  void* memAlloc(size_t, u32) override { return nullptr; }
  void memFree(void*) override {}
};

// Holds a definition that is ready to read. The words give the block 8-byte alignment, which the
// byte vector of the description does not promise, and the located pointers lead into them. A
// reference from def() is therefore good only as long as this object lives.
struct Located {
  std::vector<u64> words;
  // The word count is a truncating division while the memcpy takes every byte, so the block size
  // has to be a multiple of 8.
  explicit Located(const ak::AttribDesc& d) : words(d.bytes.size() / 8) {
    std::memcpy(words.data(), d.bytes.data(), d.bytes.size());
    Manager::getInstance().getAttribLocateFn(d.type)(reinterpret_cast<AttribData*>(words.data()));
  }
  const AttribDataScatterBlend2DDef& def() const {
    return *reinterpret_cast<const AttribDataScatterBlend2DDef*>(words.data());
  }
};

// Works on the bytes as built, before any locating, when the array fields still hold offsets. Both
// the type's own check and the closing finish() must succeed.
bool validate(const ak::AttribDesc& d) {
  BlobCheck check(d.bytes.data(), d.bytes.size(), "attribute");
  return getAttribValidateFn(d.type)(check, 0, d.bytes.size()) && check.finish();
}

class ScatterBlend2DTest : public testing::Test {
 protected:
  void SetUp() override {
    kinettest::startRuntime();
    for (u32 i = 0; i < 1024; ++i) g_children[i] = NodeID(100 + i);
  }
  ScatterBlend2DState locate(const Located& l, f32 x, f32 y) {
    ScatterBlend2DState s{};
    const f32 p[2] = {x, y};
    scatterBlend2DComputeWeights(scratch, g_children, l.def(), p, s);
    // Checked after each computation, so a path that returns early without giving back its scratch
    // block fails at the point that caused it.
    EXPECT_EQ(scratch.live, 0);
    return s;
  }
  CountingAllocator scratch;
};

// Weight per child of a state.
std::map<NodeID, f32> byChild(const ScatterBlend2DState& s) {
  std::map<NodeID, f32> m;
  // Adds instead of assigning because two slots may name the same child. Callers also read the map
  // with [], which gives 0 for a child that is in no slot.
  for (u32 k = 0; k < 3; ++k) m[s.m_childNodeIDs[k]] += s.m_weights[k];
  return m;
}

// Plain barycentric coordinates of (x, y) in the triangle of sample points a, b, c.
std::array<f32, 3> barycentric(ak::Point2 a, ak::Point2 b, ak::Point2 c, f32 x, f32 y) {
  const f32 d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
  const f32 l0 = ((b[1] - c[1]) * (x - c[0]) + (c[0] - b[0]) * (y - c[1])) / d;
  const f32 l1 = ((c[1] - a[1]) * (x - c[0]) + (a[0] - c[0]) * (y - c[1])) / d;
  return {l0, l1, 1 - l0 - l1};
}

// Nine samples with x running fastest, so sample i lies at (i % 3, i / 3), and two triangles in
// each of the four squares.
ak::ScatterBlend2DDesc square3x3() { return ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1, 2}); }

TEST_F(ScatterBlend2DTest, LocateRelocateAndDislocate) {
  for (bool bsp : {false, true})
    for (u16 level = 0; level <= 2; ++level) {
      SCOPED_TRACE(testing::Message() << "bsp " << bsp << " level " << level);
      ak::ScatterBlend2DDesc d = ak::ScatterBlend2DGrid({0, 1, 2, 3}, {0, 1, 2, 3});
      d.subdivisionLevel = level;
      d.bsp = bsp;
      d.maxTrianglesPerCell = 2;
      const ak::AttribDesc desc = ak::ScatterBlend2D(d);
      ASSERT_TRUE(validate(desc));
      Located located(desc);
      const auto& def = located.def();
      // Four by four samples make nine squares of two triangles each, and three boundary edges on
      // each of the four sides. Subdivision changes neither count.
      EXPECT_EQ(def.m_numTriangles, 18u);
      EXPECT_EQ(def.m_numExteriorEdges, 12u);
      EXPECT_EQ(def.hasBSP(), bsp);
      // Masks exist only where a cell can pick out parts of a subdivided triangle, which takes
      // both a BSP and a level above 0.
      EXPECT_EQ(def.m_cellMasks != nullptr, bsp && level != 0);
      if (bsp) {
        // With only 18 triangles the entry format equals the level. A grid with too many triangles
        // for one byte gets another format, as the test with 288 triangles shows.
        EXPECT_EQ(def.m_cellEntryFormat, level);
      }
      f32 x, y;
      // Vertex 5 is in the second row of four and the second column, which is (1, 1).
      def.vertexPosition(5, x, y);  // samples stay exact
      EXPECT_EQ(x, 1.0f);
      EXPECT_EQ(y, 1.0f);
      // A copy relocated at its new place reads its own arrays.
      std::vector<u64> copy(located.words);
      auto* moved = reinterpret_cast<AttribDataScatterBlend2DDef*>(copy.data());
      Manager::getInstance().getAttribRelocateFn(ATTRIB_TYPE_SCATTER_BLEND_2D_DEF)(moved, copy.data());
      // The x array starts 184 bytes into the block. Comparing with the start of the copy proves
      // that the pointer no longer leads into the first buffer, which is still alive and would
      // hide a stale pointer from the content check below.
      EXPECT_EQ(reinterpret_cast<u8*>(moved->m_vertexX), reinterpret_cast<u8*>(copy.data()) + 184);
      EXPECT_EQ(std::memcmp(moved->m_triangleVertices, def.m_triangleVertices, 2u * 18 * def.m_numVerticesPerTriangle),
                0);
      EXPECT_EQ(moved->m_bspRightChildren != nullptr, bsp);
      if (bsp) {
        // The array of first entries has one element more than there are cells. The last one
        // closes the range of the last cell, so it must equal the total entry count.
        EXPECT_EQ(moved->m_cellFirstEntries[def.m_numBSPCells], def.m_numCellEntries);
      }
      // Has to come last: it turns the pointers of the located block back into their stored form,
      // after which def's arrays can't be read. The memcmp demands the original bytes exactly.
      Manager::getInstance().getAttribDislocateFn(ATTRIB_TYPE_SCATTER_BLEND_2D_DEF)(
          reinterpret_cast<AttribData*>(located.words.data()));
      EXPECT_EQ(std::memcmp(located.words.data(), desc.bytes.data(), desc.bytes.size()), 0);
    }
}

TEST_F(ScatterBlend2DTest, BarycentricWeightsAtEveryLevel) {
  const ak::Point2 a{0, 0}, b{4, 0}, c{1, 3};
  for (u16 level = 0; level <= 2; ++level) {
    ak::ScatterBlend2DDesc d;
    d.samples = {a, b, c};
    d.triangles = {{0, 1, 2}};
    d.subdivisionLevel = level;
    const Located l(ak::ScatterBlend2D(d));
    // Four points lie inside and (2, 0) lies on the edge from a to b. (0.6, 1.7) is just inside
    // the edge from a to c, which passes through (0.6, 1.8).
    for (auto [x, y] : std::vector<std::pair<f32, f32>>{{1, 1}, {2.5f, 0.25f}, {1.2f, 2.5f}, {2, 0}, {0.6f, 1.7f}}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " at " << x << ", " << y);
      const ScatterBlend2DState s = locate(l, x, y);
      EXPECT_EQ(s.m_projected, 0);
      // Compared exactly, since a point inside the triangulation is handed through without being
      // recomputed from the weights.
      EXPECT_EQ(s.m_achieved[0], x);
      EXPECT_EQ(s.m_desired[1], y);
      const auto expected = barycentric(a, b, c, x, y);
      auto got = byChild(s);
      // The subdivision vertices lie at their flat positions here, so the weights must equal the
      // plain barycentric ones at every level.
      for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(got[NodeID(100 + k)], expected[k], 1e-5f);
    }
  }
}

TEST_F(ScatterBlend2DTest, WeightsFollowMovedSubdivisionPoints) {
  // Level 1: the midpoint of the edge between corners 0 and 1 (local vertex 1) pulled inwards.
  ak::ScatterBlend2DDesc d;
  d.samples = {{0, 0}, {0, 4}, {4, 0}};  // clockwise
  d.triangles = {{0, 1, 2}};
  d.subdivisionLevel = 1;
  d.subVertexPosition = [](u32, u32 local, ak::Point2 flat) {
    return local == 1 ? ak::Point2{0.5f, 2} : flat;
  };
  const Located l(ak::ScatterBlend2D(d));
  // In the flat triangle the point (0.5, 2) would have the weights 0.375, 0.5 and 0.125. The moved
  // midpoint now sits exactly there and still stands for half of corner 0 and half of corner 1, so
  // corner 2 must get nothing.
  const ScatterBlend2DState s = locate(l, 0.5f, 2);
  auto got = byChild(s);
  EXPECT_NEAR(got[100], 0.5f, 1e-5f);
  EXPECT_NEAR(got[101], 0.5f, 1e-5f);
  EXPECT_NEAR(got[102], 0.0f, 1e-5f);
}

TEST_F(ScatterBlend2DTest, SharedCornersAndEdgesTakeTheLowestLane) {
  const Located l(ak::ScatterBlend2D(square3x3()));
  // The centre lies in triangles 0, 1, 3, 4, 6 and 7: lane 0 holds 0 then 4, and 4 wins.
  const ScatterBlend2DState centre = locate(l, 1, 1);
  // Children 103, 107 and 104 are samples 3, 7 and 4, the corners of triangle 4 in stored order.
  // Slots are compared because the weight by child would be 1 for sample 4 whichever triangle had
  // won.
  EXPECT_EQ(centre.m_childNodeIDs[0], 103);
  EXPECT_EQ(centre.m_childNodeIDs[1], 107);
  EXPECT_EQ(centre.m_childNodeIDs[2], 104);
  EXPECT_NEAR(centre.m_weights[2], 1.0f, 1e-6f);
  // On the diagonal shared by triangles 0 and 1: lane 0.
  const ScatterBlend2DState diagonal = locate(l, 0.5f, 0.5f);
  // Samples 0, 4 and 1 are the corners of triangle 0. The point is halfway between (0, 0) and (1,
  // 1), so the third corner has no share.
  EXPECT_EQ(diagonal.m_childNodeIDs[0], 100);
  EXPECT_EQ(diagonal.m_childNodeIDs[1], 104);
  EXPECT_EQ(diagonal.m_childNodeIDs[2], 101);
  EXPECT_NEAR(diagonal.m_weights[0], 0.5f, 1e-6f);
  EXPECT_NEAR(diagonal.m_weights[1], 0.5f, 1e-6f);
}

TEST_F(ScatterBlend2DTest, EverySamplePointIsFoundWithAndWithoutBSP) {
  std::vector<f32> xs, ys;
  // The steps of 0.5 and 0.25 are exact in binary, so the grid lines carry no rounding. The
  // samples span [0, 4] by [-1, 1].
  for (int i = 0; i < 9; ++i) xs.push_back(f32(i) * 0.5f), ys.push_back(f32(i) * 0.25f - 1);
  for (u16 level = 0; level <= 2; ++level) {
    ak::ScatterBlend2DDesc d = ak::ScatterBlend2DGrid(xs, ys);
    d.subdivisionLevel = level;
    const Located flat(ak::ScatterBlend2D(d));
    d.bsp = true;
    const ak::AttribDesc withBsp = ak::ScatterBlend2D(d);
    ASSERT_TRUE(validate(withBsp));
    const Located tree(withBsp);
    // Makes sure that the tree really divides the grid; with a single cell the comparison with the
    // full scan would prove little.
    EXPECT_GT(tree.def().m_numBSPCells, 8u);
    for (u32 i = 0; i < d.samples.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "level " << level << " sample " << i);
      for (const Located* l : {&flat, &tree}) {
        const ScatterBlend2DState s = locate(*l, d.samples[i][0], d.samples[i][1]);
        EXPECT_EQ(s.m_projected, 0);
        EXPECT_NEAR(byChild(s)[NodeID(100 + i)], 1.0f, 1e-5f);
      }
    }
    // Points inside: the BSP gives the weights of the full scan.
    for (int k = 0; k < 200; ++k) {
      // The remainders reach at most 400 and 200, so x stays in [0, 4] and y in [-1, 1] with both
      // ends possible, and no point is projected.
      const f32 x = f32((k * 37) % 401) / 100.0f, y = f32((k * 53) % 201) / 100.0f - 1;
      SCOPED_TRACE(testing::Message() << "level " << level << " at " << x << ", " << y);
      const auto a = byChild(locate(flat, x, y)), b = byChild(locate(tree, x, y));
      // On a shared edge the two searches may settle on different triangles, whose corners off the
      // edge differ but weigh 0. Tiny weights are therefore skipped, and a child that the tree's
      // result lacks counts as 0, since at() would throw.
      for (auto [child, w] : a)
        if (w > 1e-5f) {
          EXPECT_NEAR(b.count(child) ? b.at(child) : 0.0f, w, 1e-5f) << child;
        }
    }
  }
}

TEST_F(ScatterBlend2DTest, ManyTrianglesUseWideCellEntries) {
  std::vector<f32> xs;
  for (int i = 0; i < 17; ++i) xs.push_back(f32(i));
  ak::ScatterBlend2DDesc d = ak::ScatterBlend2DGrid(xs, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // 288 triangles
  d.bsp = true;
  d.subdivisionLevel = 1;
  const ak::AttribDesc desc = ak::ScatterBlend2D(d);
  ASSERT_TRUE(validate(desc));
  const Located l(desc);
  // 288 triangles don't fit an 8-bit index, so the format differs from the 1 that a small grid has
  // at this level.
  EXPECT_EQ(l.def().m_cellEntryFormat, 4u);
  // The grid has 17 by 10 samples, so 169 is the last one, at (16, 9), and 100 lies at (15, 5).
  // They reach triangles with high indices.
  for (u32 i : {0u, 100u, 169u}) {
    const ScatterBlend2DState s = locate(l, d.samples[i][0], d.samples[i][1]);
    EXPECT_NEAR(byChild(s)[NodeID(100 + i)], 1.0f, 1e-5f);
  }
}

TEST_F(ScatterBlend2DTest, ActiveChildren) {
  const NodeID ids[3] = {7, 8, 9};
  struct Row {
    bool blendAll;
    f32 w[3];
    // The three weights as two nested blends: alpha = w1 / (w0 + w1) mixes the first two children,
    // and beta = w2 mixes that result with the third. For 0.2, 0.3, 0.5 this gives 0.3 / 0.5 = 0.6
    // and 0.5.
    f32 alpha, beta;
    u16 numWeights;
    f32 active0;
    std::vector<NodeID> active;
  };
  // When w2 is 1 or nearly so, alpha is 0 instead of a quotient of two vanishing numbers. In the
  // last row 0.5 / 0.499 exceeds 1 and is clamped, which drops the first child. Where two children
  // remain, one weight is left: for 0.25, 0, 0.75 it is 0.75.
  const Row rows[] = {
      {false, {0.2f, 0.3f, 0.5f}, 0.6f, 0.5f, 2, 0.6f, {7, 8, 9}},
      {false, {0.5f, 0.5f, 0.0f}, 0.5f, 0.0f, 1, 0.5f, {7, 8}},
      {false, {0.25f, 0.0f, 0.75f}, 0.0f, 0.75f, 1, 0.75f, {7, 9}},
      {false, {0.0f, 0.0f, 1.0f}, 0.0f, 1.0f, 0, 0, {9}},
      {false, {0.00002f, 0.00003f, 0.99995f}, 0.0f, 1.0f, 0, 0, {9}},  // w2 = 1 within 0.0001
      {false, {1.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0, 0, {7}},
      {true, {1.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 2, 0.0f, {7, 8, 9}},
      {false, {-0.001f, 0.5f, 0.501f}, 1.0f, 0.501f, 1, 0.501f, {8, 9}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w[0] << " " << r.w[1] << " " << r.w[2]);
    // The outputs start with values that no row expects, so a count or weight that is not written
    // shows up.
    f32 blend3[2], active[2] = {-1, -1};
    u16 numWeights = 9, numActive = 9;
    NodeID activeIDs[3] = {};
    scatterBlend2DSelectActiveChildren(r.blendAll, r.w, ids, blend3, numWeights, active, numActive, activeIDs);
    EXPECT_NEAR(blend3[0], r.alpha, 1e-6f);
    EXPECT_NEAR(blend3[1], r.beta, 1e-6f);
    EXPECT_EQ(numWeights, r.numWeights);
    // With a single active child there is no weight to read, and active0 in that row is only a
    // filler.
    if (r.numWeights) {
      EXPECT_NEAR(active[0], r.active0, 1e-6f);
    }
    ASSERT_EQ(numActive, r.active.size());
    for (u32 i = 0; i < numActive; ++i) EXPECT_EQ(activeIDs[i], r.active[i]);
  }
}

struct ProjectionRow {
  const char* what;
  i32 mode;
  // The point to move towards in mode 1 and the direction of the line in mode 2. The rows of modes
  // 0 and 3 leave it at zero.
  ak::Point2 vector;
  f32 x, y;
  f32 ax, ay;                      // achieved point
  std::map<NodeID, f32> weights;   // by child, the others 0
};

TEST_F(ScatterBlend2DTest, ProjectionModes) {
  // The square [0, 2] x [0, 2] (children 100 to 108, x fastest).
  const ProjectionRow square[] = {
      {"closest: beyond an edge", 0, {0, 0}, 3, 1, 2, 1, {{105, 1}}},
      {"closest: between two samples", 0, {0, 0}, 3, 0.5f, 2, 0.5f, {{102, 0.5f}, {105, 0.5f}}},
      {"closest: beyond a corner", 0, {0, 0}, 3, 3.5f, 2, 2, {{108, 1}}},
      {"towards a point: the nearer crossing", 1, {1, 1.5f}, 3, 1.5f, 2, 1.5f, {{105, 0.5f}, {108, 0.5f}}},
      {"towards a point below", 1, {1, 1}, 1, -4, 1, 0, {{101, 1}}},
      {"along a direction", 2, {1, 0}, -1, 0.5f, 0, 0.5f, {{100, 0.5f}, {103, 0.5f}}},
      {"along a direction, other side", 2, {-1, 0}, 2.5f, 1.25f, 2, 1.25f, {{105, 0.75f}, {108, 0.25f}}},
      {"axis aligned", 3, {0, 0}, 3, 0.5f, 2, 0.5f, {{102, 0.5f}, {105, 0.5f}}},
  };
  // Level 2 cuts each boundary edge into shorter ones without moving the boundary, so the expected
  // points and weights are the same at both levels.
  for (u16 level : {u16(0), u16(2)})
    for (const ProjectionRow& r : square) {
      SCOPED_TRACE(testing::Message() << r.what << " level " << level);
      ak::ScatterBlend2DDesc d = square3x3();
      d.subdivisionLevel = level;
      d.projectionMode = r.mode;
      d.projectionVector = r.vector;
      const Located l(ak::ScatterBlend2D(d));
      const ScatterBlend2DState s = locate(l, r.x, r.y);
      EXPECT_EQ(s.m_projected, 1);
      EXPECT_EQ(s.m_desired[0], r.x);
      EXPECT_NEAR(s.m_achieved[0], r.ax, 1e-5f);
      EXPECT_NEAR(s.m_achieved[1], r.ay, 1e-5f);
      const auto got = byChild(s);
      f32 sum = 0;
      for (auto [child, w] : got) {
        sum += w;
        const auto it = r.weights.find(child);
        EXPECT_NEAR(w, it == r.weights.end() ? 0.0f : it->second, 1e-5f) << child;
      }
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
}

TEST_F(ScatterBlend2DTest, ProjectionFallbacksAndAxisChoice) {
  // A line that meets no sub-edge: the boundary vertex nearest the line.
  ak::ScatterBlend2DDesc d = square3x3();
  d.projectionMode = 2;
  d.projectionVector = {1, 0};
  const ScatterBlend2DState far = locate(Located(ak::ScatterBlend2D(d)), 5, 5);
  // The line y = 5 passes above the square, and all three samples with y = 2 are equally near to
  // it. The test therefore asks only for that y and for one full weight, not for a certain child.
  EXPECT_EQ(far.m_achieved[1], 2.0f);
  EXPECT_NEAR(std::max({far.m_weights[0], far.m_weights[1], far.m_weights[2]}), 1.0f, 1e-6f);
  // Axis aligned on a slanted, mostly horizontal edge: the point moves vertically; on a
  // mostly vertical one horizontally.
  ak::ScatterBlend2DDesc t;
  t.samples = {{0, 0}, {4, 0}, {0, 2}};
  t.triangles = {{0, 1, 2}};
  t.projectionMode = 3;
  const Located flatTriangle(ak::ScatterBlend2D(t));
  // The slanted edge runs from (4, 0) to (0, 2). Straight below (3, 2) it has y = 2 - 3 / 2 = 0.5,
  // three quarters of the way to sample 1, which gives the weights 0.75 and 0.25.
  const ScatterBlend2DState up = locate(flatTriangle, 3, 2);
  EXPECT_NEAR(up.m_achieved[0], 3.0f, 1e-5f);
  EXPECT_NEAR(up.m_achieved[1], 0.5f, 1e-5f);
  EXPECT_NEAR(byChild(up)[101], 0.75f, 1e-5f);
  EXPECT_NEAR(byChild(up)[102], 0.25f, 1e-5f);
  t.samples = {{0, 0}, {1, 0}, {0, 4}};
  // This edge runs from (1, 0) to (0, 4), so at y = 2 it has x = 0.5.
  const ScatterBlend2DState side = locate(Located(ak::ScatterBlend2D(t)), 1, 2);
  EXPECT_NEAR(side.m_achieved[0], 0.5f, 1e-5f);
  EXPECT_NEAR(side.m_achieved[1], 2.0f, 1e-5f);
  // An axis scale of 0 still gives a finite point on the boundary.
  t.samples = {{0, 0}, {4, 0}, {0, 2}};
  for (const ak::Point2 scales : {ak::Point2{0, 1}, ak::Point2{1, 0}, ak::Point2{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "scales " << scales[0] << " " << scales[1]);
    t.axisScales = scales;
    const ScatterBlend2DState z = locate(Located(ak::ScatterBlend2D(t)), 3, 2);
    EXPECT_EQ(z.m_projected, 1);
    EXPECT_TRUE(std::isfinite(z.m_achieved[0]) && std::isfinite(z.m_achieved[1]));
    // Only the bounding box of the triangle and the weight sum are checked, because the scales of
    // 0 leave the exact place open.
    EXPECT_GE(z.m_achieved[0], -1e-5f);
    EXPECT_LE(z.m_achieved[0], 4.0f + 1e-5f);
    EXPECT_GE(z.m_achieved[1], -1e-5f);
    EXPECT_LE(z.m_achieved[1], 2.0f + 1e-5f);
    EXPECT_NEAR(z.m_weights[0] + z.m_weights[1] + z.m_weights[2], 1.0f, 1e-5f);
  }
  t.axisScales = {1, 1};
  // The same point under the closest-point mode lands elsewhere.
  t.projectionMode = 0;
  // The nearest point of the slanted edge is (2.4, 0.8), 0.6 away in x from where the vertical
  // move ends.
  const ScatterBlend2DState closest = locate(Located(ak::ScatterBlend2D(t)), 3, 2);
  EXPECT_GT(std::fabs(closest.m_achieved[0] - 3.0f), 0.1f);
}

TEST_F(ScatterBlend2DTest, EmptyCellsProjectAndNoScratchStillAnswers) {
  ak::ScatterBlend2DDesc d = square3x3();
  d.bsp = true;
  d.maxTrianglesPerCell = 1;
  ak::AttribDesc desc = ak::ScatterBlend2D(d);
  Located l(desc);
  // Every cell made empty: the inside point is projected without reading a candidate.
  auto& def = const_cast<AttribDataScatterBlend2DDef&>(l.def());
  // A cell's entries run from its own first entry to that of the next cell. The loop includes the
  // closing element, so the last range becomes empty as well.
  for (u32 c = 0; c <= def.m_numBSPCells; ++c) def.m_cellFirstEntries[c] = 0;
  const ScatterBlend2DState s = locate(l, 0.5f, 0.25f);
  EXPECT_EQ(s.m_projected, 1);
  // (0.5, 0.25) is 0.25 from the bottom edge and 0.5 from the left one, so it lands on y = 0.
  EXPECT_EQ(s.m_achieved[1], 0.0f);
  // Without scratch memory the point is projected to the first boundary vertex.
  EmptyAllocator none;
  ScatterBlend2DState t{};
  const f32 p[2] = {0.5f, 0.5f};
  // The temporary Located lives until the end of this full expression, which covers the whole
  // call; t holds the results by value.
  scatterBlend2DComputeWeights(none, g_children, Located(ak::ScatterBlend2D(square3x3())).def(), p, t);
  EXPECT_EQ(t.m_projected, 1);
  EXPECT_NEAR(t.m_weights[0] + t.m_weights[1] + t.m_weights[2], 1.0f, 1e-6f);
}

TEST_F(ScatterBlend2DTest, EdgeDistanceListSelectsTheNearest) {
  std::vector<u8> block(EdgeDistanceList::getMemoryRequirements(7).size + 16);
  EdgeDistanceList* list = EdgeDistanceList::init(block.data(), 7);
  EXPECT_EQ(list->m_capacity, 8u);
  const f32 distances[] = {5, 3, 9, 1, 3, 0.5f, 7};
  for (u16 i = 0; i < 7; ++i) list->m_entries[list->m_count++] = {i, 0, distances[i]};
  EXPECT_EQ(list->findNearest()->m_exteriorEdge, 5u);
  // At most four entries are selected, in rising distance: 0.5 (edge 5), 1 (edge 3), then the two
  // of 3. Equal distances keep the order of their edges, so 1 comes before 4.
  ASSERT_EQ(list->selectNearest(), 4u);
  const u16 order[] = {5, 3, 1, 4};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(list->m_sorted[i]->m_exteriorEdge, order[i]) << i;
  list->m_count = 2;
  // With fewer than four entries the result is the real count, while the unused slots repeat the
  // last valid pointer, so reading all four slots stays valid.
  ASSERT_EQ(list->selectNearest(), 2u);
  EXPECT_EQ(list->m_sorted[3], list->m_sorted[1]);  // padded with the k-th
}

TEST_F(ScatterBlend2DTest, HostileDefinitionsAreRefused) {
  ak::ScatterBlend2DDesc d = ak::ScatterBlend2DGrid({0, 1, 2, 3}, {0, 1, 2, 3});
  d.bsp = true;
  d.maxTrianglesPerCell = 2;
  d.subdivisionLevel = 1;
  const ak::AttribDesc good = ak::ScatterBlend2D(d);
  ASSERT_TRUE(validate(good));
  // In the unlocated block the array fields hold offsets from its start. Reading them here lets
  // the rows change an element of an array without fixing its place in the test.
  auto rd64 = [&](u64 at) {
    u64 v;
    std::memcpy(&v, good.bytes.data() + at, 8);
    return v;
  };
  auto poke8 = [](ak::AttribDesc& a, u64 at, u8 v) { a.bytes[at] = v; };
  auto poke16 = [](ak::AttribDesc& a, u64 at, u16 v) { std::memcpy(a.bytes.data() + at, &v, 2); };
  auto poke32 = [](ak::AttribDesc& a, u64 at, i32 v) { std::memcpy(a.bytes.data() + at, &v, 4); };
  auto poke64 = [](ak::AttribDesc& a, u64 at, u64 v) { std::memcpy(a.bytes.data() + at, &v, 8); };
  const u64 tris = rd64(104), edgeTris = rd64(112), sides = rd64(120), right = rd64(128), left = rd64(136);
  const u64 start = rd64(144), firsts = rd64(160), cellTris = rd64(168);
  u16 branches;
  std::memcpy(&branches, good.bytes.data() + 28, 2);
  // Some rows write to branch 1 or make it a child, so the tree must have at least two branches.
  ASSERT_GE(branches, 2u);
  struct Row {
    const char* what;
    std::function<void(ak::AttribDesc&)> spoil;
    std::string message;
  };
  // Each row breaks one rule and names part of the message it must cause. There are 16 samples, so
  // vertex 16 is the first subdivision vertex and may not be a corner; 18 is one past the last
  // triangle. The BSP loop row makes branch 0 the left child of branch 1.
  const Row rows[] = {
      {"level 3", [&](auto& a) { poke16(a, 16, 3); }, "subdivision level"},
      {"vertices per triangle", [&](auto& a) { poke16(a, 18, 3); }, "vertices per triangle"},
      {"no exterior edge", [&](auto& a) { poke16(a, 26, 0); }, "0 exterior edges"},
      {"too many exterior edges", [&](auto& a) { poke16(a, 26, 65533); }, "65533 exterior edges"},
      {"projection mode", [&](auto& a) { poke32(a, 40, 4); }, "projection mode 4"},
      {"wrong cell format", [&](auto& a) { poke16(a, 36, 4); }, "cell format 4"},
      {"vertices moved", [&](auto& a) { poke64(a, 96, 4000); }, "vertex y"},
      {"corner is an extra vertex", [&](auto& a) { poke16(a, tris, 16); }, "names vertex 16 of 16"},
      {"inner vertex out of range", [&](auto& a) { poke16(a, tris + 2, 999); }, "names vertex 999"},
      {"edge triangle", [&](auto& a) { poke16(a, edgeTris, 18); }, "exterior edge 0"},
      {"edge side", [&](auto& a) { poke8(a, sides + 1, 3); }, "names side 3"},
      {"BSP loop", [&](auto& a) { poke16(a, left + 2, 0); }, "reaches branch 0 twice"},
      {"BSP shared branch", [&](auto& a) {
         poke16(a, right, 1);
         poke16(a, left, 1);
       }, "reaches branch 1 twice"},
      {"BSP child beyond", [&](auto& a) { poke16(a, right, 999); }, "leads to 999"},
      {"split vertex", [&](auto& a) { poke16(a, start, 200); }, "splits along vertices 200"},
      {"cell ranges decrease", [&](auto& a) { poke16(a, firsts + 2, 0xFFF0); }, "starts at entry"},
      {"cell entry triangle", [&](auto& a) { poke8(a, cellTris, 18); }, "names triangle 18 of 18"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh copy per row, so that changes never add up and the message belongs to this row
    // alone.
    ak::AttribDesc bad = good;
    r.spoil(bad);
    kinettest::DebugCapture capture;
    EXPECT_FALSE(validate(bad));
    // The message must appear exactly once: a refusal for another reason fails, and so does a
    // repeated report.
    EXPECT_EQ(capture.count(r.message), 1u) << (capture.lines().empty() ? "" : capture.lines()[0]);
  }
  ak::AttribDesc shortOne = good;
  // 176 bytes end before offset 184, where the first array begins.
  shortOne.bytes.resize(176);
  EXPECT_FALSE(validate(shortOne));
  (void)right;
}

TEST_F(ScatterBlend2DTest, OfflineFormLocatesAndClampsItsCounts) {
  // The stored counts 5 and 9 exceed the two weights and three children that a state can hold.
  // Validation accepts them, and the limit is applied on reading, so the buffers below need no
  // more than two and three elements.
  const ak::AttribDesc d = ak::ScatterBlend2DOffline(5, {0.25f, 0.75f}, 9, {4, 2, 7});
  ASSERT_TRUE(validate(d));
  const Located l(d);
  EXPECT_FALSE(l.def().hasTriangulation());
  kinettest::DebugCapture capture;
  f32 weights[2];
  NodeID children[3];
  EXPECT_EQ(l.def().offlineWeights(weights), 2u);
  EXPECT_EQ(l.def().offlineChildren(children), 3u);
  EXPECT_EQ(weights[1], 0.75f);
  EXPECT_EQ(children[2], 7u);
  EXPECT_EQ(capture.count("clamped"), 1u);
}

}  // namespace
