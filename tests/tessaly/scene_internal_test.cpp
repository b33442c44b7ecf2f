// Scene state internals: the node-order table and the scalar trace's tie and reuse rules.
#include <gtest/gtest.h>

#include "kernels/scene/scene_state.h"
#include "kernels/trace/depth_ray.h"
#include "tests/tessaly/scene_fixtures.h"

namespace tessaly_test {
namespace {

using assetkit::scene::RawNode;

RawNode Node(u32 first, u16 count, f32 lo = -20, f32 hi = 20) { return assetkit::scene::MakeNode(first, count, lo, hi); }

TEST(TessalySceneState, NodeOrderFollowsTheWalkAndCoversTheActiveScene) {
  tessaly::SceneState state;
  const std::vector<u8> small = assetkit::scene::WriteSceneBlob({Node(1, 0), Node(0, 1), Node(1, 1)}, RandomTriangles(2, 1));
  const std::vector<u8> large = assetkit::scene::BuildSceneBlob(RandomTriangles(500, 2));
  u32 count = 0;
  ASSERT_EQ(state.Load(small.data(), small.size(), true, 100, &count), "");
  bool changed = false;
  ASSERT_NE(state.Update(&changed), nullptr);
  EXPECT_EQ(state.nodeOrderSize(), 3u);
  EXPECT_EQ(state.nodeOrder()[0], 0u);
  EXPECT_EQ(state.nodeOrder()[1], 2u);
  EXPECT_EQ(state.nodeOrder()[2], 1u);
  f32 boxes[18];
  u32 depths[3];
  state.WalkNodeBounds(boxes, depths);
  EXPECT_EQ(depths[0], 0u);
  EXPECT_EQ(depths[1], 0xFFFFFFFFu);

  // A larger scene activated, then a smaller one pending: the table never drops below the
  // active scene's node count, and every entry of the active scene stays inside it.
  ASSERT_EQ(state.Load(large.data(), large.size(), true, 100, &count), "");
  state.Update(&changed);
  const u32 largeCount = state.active()->nodeCount;
  ASSERT_EQ(state.Load(small.data(), small.size(), true, 100, &count), "");
  EXPECT_GE(state.nodeOrderSize(), largeCount);
  state.Update(&changed);
  for (u32 n = 0; n < 3; ++n) EXPECT_LT(state.nodeOrder()[n], 3u);
}

TEST(TessalySceneState, RefusedLoadChangesNothing) {
  tessaly::SceneState state;
  const std::vector<u8> good = assetkit::scene::BuildSceneBlob(RandomTriangles(50, 2));
  u32 count = 0;
  ASSERT_EQ(state.Load(good.data(), good.size(), true, 100, &count), "");
  const tessaly::SceneBVH* pending = state.pending();
  const size_t tableSize = state.nodeOrderSize();
  const std::vector<u8> bad = assetkit::scene::WriteSceneBlob({Node(7, 0)}, {});
  count = 5;
  EXPECT_NE(state.Load(bad.data(), bad.size(), true, 100, &count), "");
  EXPECT_EQ(count, 5u) << "the export, not the state, writes the failure count";
  EXPECT_EQ(state.pending(), pending);
  EXPECT_EQ(state.nodeOrderSize(), tableSize);
  EXPECT_EQ(state.active(), nullptr);
}

tessaly::DepthRay StraightRay(f32 maxDistance = 100) {
  Camera cam;
  cam.P[11] = 1;
  cam.P[15] = 1;
  for (int i = 0; i < 4; ++i) cam.C[5 * i] = 1;
  return tessaly::MakeCameraRay(0, 0, cam.P, cam.C, maxDistance);
}

TEST(TessalyScalarTrace, EqualDistancesReportTheTriangleTestedLast) {
  std::vector<Triangle> tris = {{{{-1, -1, 5}, {3, -1, 5}, {-1, 3, 5}}}, {{{-2, -2, 5}, {4, -2, 5}, {-2, 4, 5}}}};
  const std::vector<u8> blob = assetkit::scene::WriteSceneBlob({Node(0, 2)}, tris);
  auto scene = tessaly::BuildSceneFromBlob(blob.data(), 100);
  tessaly::DepthRay ray = StraightRay(), result{};
  result.triangleId = tessaly::kNoTriangle;
  EXPECT_TRUE(tessaly::TraceDepthRay(scene->nodes.get(), scene->triangles.get(), ray, result, {}));
  EXPECT_EQ(result.tMax, 5.0f);
  EXPECT_EQ(result.triangleId, 2u);
  EXPECT_EQ(result.leafNode, 0u);
}

TEST(TessalyScalarTrace, MissAndPreviousHitRecords) {
  std::vector<Triangle> tris = {{{{-1, -1, 5}, {3, -1, 5}, {-1, 3, 5}}}};
  // The leaf's box lies off the ray, so only the re-test of the previous hit finds it.
  const std::vector<u8> blob = assetkit::scene::WriteSceneBlob({Node(0, 1, 30, 40)}, tris);
  auto scene = tessaly::BuildSceneFromBlob(blob.data(), 100);
  tessaly::DepthRay ray = StraightRay(), result{};
  result.triangleId = tessaly::kNoTriangle;
  EXPECT_FALSE(tessaly::TraceDepthRay(scene->nodes.get(), scene->triangles.get(), ray, result, {}));
  EXPECT_EQ(result.tMax, tessaly::kMissDepth);
  EXPECT_EQ(result.triangleId, tessaly::kNoTriangle);
  EXPECT_EQ(result.leafNode, tessaly::kNoNode);
  ray = StraightRay();
  result.triangleId = 1;
  EXPECT_TRUE(tessaly::TraceDepthRay(scene->nodes.get(), scene->triangles.get(), ray, result, {}));
  EXPECT_EQ(result.tMax, 5.0f);
  EXPECT_EQ(result.triangleId, 1u);
  EXPECT_EQ(result.leafNode, tessaly::kNoNode) << "found only by the re-test";
}

}  // namespace
}  // namespace tessaly_test

namespace tessaly_test {
namespace {

// Pass 2 accepts a pixel only when the neighbour block in its direction lies inside the tile and
// holds the same triangle; everything else is listed for a full trace.
TEST(TessalyBlockReuse, NeighbourRuleDecidesWhichPixelsAreTracedAgain) {
  // One triangle covering every pixel's ray.
  const std::vector<u8> blob = assetkit::scene::BuildSceneBlob({{{{-10, -10, 5}, {30, -10, 5}, {-10, 30, 5}}}});
  auto scene = tessaly::BuildSceneFromBlob(blob.data(), 100);
  struct Case {
    int w, h;
    std::vector<tessaly::PixelXY> listed;
  };
  const Case cases[] = {
      {2, 2, {{1, 1}, {0, 1}, {1, 0}}},
      {4, 2, {{1, 1}, {0, 1}, {3, 1}, {2, 1}, {3, 0}}},
      {3, 2, {{1, 1}, {0, 1}, {2, 1}}},  // the cut block (2, 0) goes to the list whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Camera cam = ForwardCamera(c.w, c.h);
    const tessaly::BlockTile tile{0, c.w, 0, c.h, c.w};
    std::vector<tessaly::DepthBlock> blocks(size_t(tile.BlocksPerRow()) * tile.BlockRows(), {0, 1});
    std::vector<tessaly::PixelXY> list(size_t(c.w) * c.h);
    std::vector<f32> out(size_t(c.w) * c.h, -1);
    const i32 n = tessaly::BlockReusePass(*scene, tile, cam.P, cam.C, out.data(), blocks.data(), {}, list.data());
    ASSERT_EQ(n, i32(c.listed.size()));
    for (i32 i = 0; i < n; ++i) {
      EXPECT_EQ(list[i].x, c.listed[i].x) << i;
      EXPECT_EQ(list[i].y, c.listed[i].y) << i;
    }
  }
}

}  // namespace
}  // namespace tessaly_test
