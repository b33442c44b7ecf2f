// The assetkit scene writer: its trees pass the library's checks and cover every triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "kernels/scene/scene_bvh.h"
#include "tests/tessaly/scene_fixtures.h"

namespace tessaly_test {
namespace {

using assetkit::scene::BuiltScene;

// Walks the tree from node 0 with an explicit stack and checks boxes on the way and coverage at
// the end. It returns void because ASSERT_TRUE needs that; a failed one leaves only this function,
// and the calling test goes on.
void CheckTree(const BuiltScene& s, size_t triangles, u32 depthLimit = 64) {
  std::vector<int> covered(triangles, 0);
  std::vector<std::pair<u32, u32>> stack{{0, 0}};
  u32 maxDepth = 0;
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    const auto& n = s.nodes[i];
    maxDepth = std::max(maxDepth, depth);
    // A nonzero count marks a leaf, and childOrFirst is then its first triangle. With a count of 0
    // it is the first of two children stored side by side, so a value of 5 means nodes 5 and 6.
    if (n.count) {
      for (u32 t = n.childOrFirst; t < n.childOrFirst + n.count; ++t) {
        ++covered[t];
        for (const auto& v : s.triangles[t].v)
          for (int a = 0; a < 3; ++a) ASSERT_TRUE(v[a] >= n.min[a] && v[a] <= n.max[a]);
      }
      continue;
    }
    for (u32 c = n.childOrFirst; c <= n.childOrFirst + 1; ++c) {
      for (int a = 0; a < 3; ++a) ASSERT_TRUE(s.nodes[c].min[a] >= n.min[a] && s.nodes[c].max[a] <= n.max[a]);
      stack.push_back({c, depth + 1});
    }
  }
  EXPECT_LE(maxDepth, depthLimit);
  // A count of 0 is a triangle no leaf holds, and 2 or more is one that leaves share.
  EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int c) { return c == 1; }));
}

TEST(TessalyBvhBuilder, TreesCoverEveryTriangleOnceAndPassTheReader) {
  std::vector<std::vector<Triangle>> inputs = {RandomTriangles(1, 1), RandomTriangles(2, 2), RandomTriangles(1000, 3),
                                               assetkit::scene::MakeTerrainScene(20000, 4)};
  // Many triangles with one centroid cannot be split by position.
  inputs.push_back(std::vector<Triangle>(70000, RandomTriangles(1, 5)[0]));
  // The 70000 equal triangles exceed the 65535 a 16-bit leaf count can hold, so the builder has to
  // divide them without any help from their positions.
  for (const auto& tris : inputs) {
    SCOPED_TRACE(tris.size());
    const BuiltScene s = assetkit::scene::BuildSceneBvh(tris);
    // Fatal, because CheckTree sizes its counters by the input and indexes the scene's triangles
    // with the same numbers.
    ASSERT_EQ(s.triangles.size(), tris.size());
    CheckTree(s, tris.size());
    const std::vector<u8> blob = assetkit::scene::WriteSceneBlob(s);
    // One node and one triangle, for example, make 8 + 32 + 36 = 76 bytes.
    EXPECT_EQ(blob.size(), 8 + 32 * s.nodes.size() + 36 * s.triangles.size());
    EXPECT_EQ(tessaly::ValidateSceneBlob(blob.data(), blob.size(), true), "");
  }
}

// A leaf counts its triangles in 16 bits: a depth limit that leaves more in one leaf is refused
// instead of writing a leaf that silently drops triangles.
TEST(TessalyBvhBuilder, DepthLimitNeverOverflowsALeafCount) {
  struct Case {
    u32 triangles, maxDepth;
    bool builds;
  };
  // A depth limit d allows 2^d leaves of at most 65535 triangles. Limit 1 therefore holds up to
  // 131070: 70000 fit and 140000 do not, while limit 2 has room for 262140.
  const Case cases[] = {
      {65535, 0, true}, {65536, 0, false}, {70000, 1, true}, {140000, 1, false}, {140000, 2, true}, {1000, 3, true},
  };
  const Triangle one = RandomTriangles(1, 5)[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.triangles << " triangles, depth limit " << c.maxDepth);
    const std::vector<Triangle> tris(c.triangles, one);
    assetkit::scene::BvhBuildOptions options;
    options.maxDepth = c.maxDepth;
    if (!c.builds) {
      EXPECT_THROW(assetkit::scene::BuildSceneBvh(tris, options), std::length_error);
      continue;
    }
    const BuiltScene s = assetkit::scene::BuildSceneBvh(tris, options);
    // The limit given to the builder is also the one checked; at 0 the root itself must be the
    // only leaf.
    CheckTree(s, tris.size(), c.maxDepth);
    const std::vector<u8> blob = assetkit::scene::WriteSceneBlob(s);
    EXPECT_EQ(tessaly::ValidateSceneBlob(blob.data(), blob.size(), true), "");
  }
}

// The generator may fall short of the request by up to 5% but never exceed it: 950 to 1000
// triangles for 1000.
TEST(TessalyBvhBuilder, TerrainSceneHasTheRequestedSize) {
  for (u32 n : {1000u, 100000u}) {
    const auto tris = assetkit::scene::MakeTerrainScene(n, 1);
    EXPECT_LE(tris.size(), n);
    EXPECT_GE(tris.size(), n * 95 / 100);
  }
}

}  // namespace
}  // namespace tessaly_test
