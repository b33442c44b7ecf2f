// The scalar tracer's walk over a scene's pair layout against the plain walk over its node
// array: for every ray the same depth bits, triangle, leaf and node marks, with the previous
// hit carried from ray to ray as the image tracer does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernels/scene/scene_state.h"
#include "kernels/trace/depth_ray.h"
#include "tests/tessaly/scene_fixtures.h"

namespace tessaly_test {
namespace {

std::unique_ptr<tessaly::SceneBVH> Load(const std::vector<u8>& blob, f32 maxDistance) {
  EXPECT_EQ(tessaly::ValidateSceneBlob(blob.data(), blob.size(), true), "");
  return tessaly::BuildSceneFromBlob(blob.data(), maxDistance);
}

// Triangles whose boxes end exactly on the planes x = 0 and y = 0, where an axis-aligned ray
// from the origin has slabs of 0 * inf = NaN.
std::vector<Triangle> TrianglesOnAxisPlanes() {
  std::vector<Triangle> out;
  for (int i = 0; i < 24; ++i) {
    const f32 z = 3.0f + f32(i % 6);
    const f32 s = (i & 1) ? 1.0f : -1.0f;
    const f32 w = 0.5f + 0.25f * f32(i % 5);
    out.push_back({{{0, 0, z}, {s * w, 0, z + 0.5f}, {0, s * w, z - 0.25f}}});
  }
  return out;
}

// Leaves of more than four triangles, cut into four-triangle steps with a tail.
std::vector<u8> WideLeafScene() {
  std::vector<Triangle> tris = RandomTriangles(23, 17);
  assetkit::scene::BvhBuildOptions options;
  options.maxLeafSize = 7;
  return assetkit::scene::WriteSceneBlob(assetkit::scene::BuildSceneBvh(tris, options));
}

// Root 0 (interior over leaves 1 and 2, or a leaf itself) and nodes 3 to 5, an interior node
// over two leaves that nothing reaches.
std::vector<u8> UnreachedInteriorScene(bool leafRoot) {
  using assetkit::scene::MakeNode;
  return assetkit::scene::WriteSceneBlob({leafRoot ? MakeNode(0, 6, -20, 20) : MakeNode(1, 0, -20, 20),
                                          MakeNode(0, 3, -20, 20), MakeNode(3, 3, -20, 20), MakeNode(4, 0, -20, 20),
                                          MakeNode(0, 2, -20, 20), MakeNode(2, 2, -20, 20)},
                                         RandomTriangles(6, 5));
}

struct Traced {
  std::vector<u32> depthBits, triangles, leaves, marks;
};

// withPairOrder: the marks take the order through the pair layout's own table (PairOrder).
template <typename TraceFn>
Traced TraceAll(const tessaly::SceneBVH& scene, const Camera& cam, int w, int h, bool reuse, TraceFn trace,
                bool withPairOrder = false) {
  Traced out;
  std::vector<u32> order(scene.nodeCount);
  tessaly::ComputeWalkOrder(scene, order.data());
  std::vector<u32> pairOrder(size_t(scene.pairCount) * 2 + 1);
  tessaly::PairOrder(scene, order.data(), pairOrder.data());
  out.marks.assign(scene.nodeCount, 0);
  const tessaly::NodeMarks marks{out.marks.data(), order.data(), withPairOrder ? pairOrder.data() : nullptr};
  tessaly::DepthRay result{};
  result.triangleId = tessaly::kNoTriangle;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!reuse) result.triangleId = tessaly::kNoTriangle;
      tessaly::DepthRay ray = tessaly::MakeCameraRay(x, y, cam.P, cam.C, scene.maxDistance);
      trace(ray, result, marks);
      u32 bits;
      std::memcpy(&bits, &ray.tMax, 4);
      out.depthBits.push_back(bits);
      out.triangles.push_back(ray.triangleId);
      out.leaves.push_back(ray.leafNode);
    }
  }
  return out;
}

TEST(TessalySceneWalk, PairWalkMatchesTheNodeWalkBitForBit) {
  const std::vector<Triangle> axisTris = TrianglesOnAxisPlanes();
  struct Case {
    const char* name;
    std::vector<u8> blob;
    Camera cam;
    int w, h;
    f32 maxDistance;
  };
  const Case cases[] = {
      {"terrain", assetkit::scene::BuildSceneBlob(assetkit::scene::MakeTerrainScene(6000, 4)), TerrainCamera(48, 40),
       48, 40, 1000.0f},
      {"terrain, short far limit", assetkit::scene::BuildSceneBlob(assetkit::scene::MakeTerrainScene(6000, 4)),
       TerrainCamera(32, 24), 32, 24, 55.0f},
      {"random", assetkit::scene::BuildSceneBlob(RandomTriangles(600, 9)), ForwardCamera(40, 30, 0.8f), 40, 30, 1000.0f},
      {"wide leaves", WideLeafScene(), ForwardCamera(24, 20, 0.8f), 24, 20, 1000.0f},
      {"single leaf root", assetkit::scene::WriteSceneBlob({assetkit::scene::MakeNode(0, 6, -20, 20)}, RandomTriangles(6, 3)),
       ForwardCamera(16, 16, 0.8f), 16, 16, 1000.0f},
      {"axis planes", assetkit::scene::BuildSceneBlob(axisTris), ForwardCamera(17, 17, 0.5f), 17, 17, 1000.0f},
      {"empty", assetkit::scene::BuildSceneBlob({}), ForwardCamera(4, 4), 4, 4, 1000.0f},
      // Interior nodes the root never reaches: they get no pair, and no mark or order entry.
      {"unreached interior nodes", UnreachedInteriorScene(false), ForwardCamera(16, 16, 0.8f), 16, 16, 1000.0f},
      {"leaf root beside unreached interior nodes", UnreachedInteriorScene(true), ForwardCamera(16, 16, 0.8f), 16,
       16, 1000.0f},
  };
  for (const Case& c : cases) {
    for (bool reuse : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (reuse ? ", reusing hits" : ""));
      auto scene = Load(c.blob, c.maxDistance);
      const Traced reference = TraceAll(*scene, c.cam, c.w, c.h, reuse, [&](auto& ray, auto& result, auto marks) {
        tessaly::TraceDepthRay(scene->nodes.get(), scene->triangles.get(), ray, result, marks);
      });
      const Traced walked = TraceAll(*scene, c.cam, c.w, c.h, reuse, [&](auto& ray, auto& result, auto marks) {
        tessaly::TraceSceneRay(*scene, ray, result, marks);
      });
      EXPECT_EQ(walked.depthBits, reference.depthBits);
      EXPECT_EQ(walked.triangles, reference.triangles);
      EXPECT_EQ(walked.leaves, reference.leaves);
      EXPECT_EQ(walked.marks, reference.marks);
      const Traced pairOrdered = TraceAll(
          *scene, c.cam, c.w, c.h, reuse,
          [&](auto& ray, auto& result, auto marks) { tessaly::TraceSceneRay(*scene, ray, result, marks); }, true);
      EXPECT_EQ(pairOrdered.depthBits, reference.depthBits);
      EXPECT_EQ(pairOrdered.marks, reference.marks);
    }
  }
}

// The image tracers build their rays with CameraRays: every field of every pixel's ray is the
// one of the per-pixel set-up, bit for bit, also where P[15] and C[15] make the divisions inexact.
TEST(TessalySceneWalk, ImageRaysMatchThePerPixelSetUp) {
  Camera scaled = ForwardCamera(23, 19, 0.7f, 0.3f, -1.1f, 2.0f);
  for (f32& p : scaled.P) p *= 3.0f;
  for (f32& c : scaled.C) c *= 0.7f;
  Camera zeroDirection;  // direction 0 on every axis: infinite inverses, no negative flags
  zeroDirection.P[15] = 1;
  zeroDirection.C[15] = 1;
  const Camera cameras[] = {TerrainCamera(31, 27), scaled, ForwardCamera(16, 9), zeroDirection};
  for (const Camera& cam : cameras) {
    const tessaly::CameraRays rays(cam.P, cam.C, 123.5f);
    for (int y = -2; y < 30; ++y) {
      for (int x = -3; x < 33; ++x) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
        const RefRay ref = ScalarRay(x, y, cam);
        const tessaly::DepthRay ray = rays.Make(x, y);
        for (int a = 0; a < 3; ++a) {
          const f32 inv = 1.0f / ref.d[a];
          EXPECT_EQ(std::memcmp(&ray.origin[a], &ref.o[a], 4), 0);
          EXPECT_EQ(std::memcmp(&ray.dir[a], &ref.d[a], 4), 0);
          EXPECT_EQ(std::memcmp(&ray.inv[a], &inv, 4), 0);
          EXPECT_EQ(ray.negative[a], inv < 0.0f ? 1u : 0u);
        }
        EXPECT_EQ(ray.tMin, 0.0f);
        EXPECT_EQ(ray.tMax, 123.5f);
        EXPECT_EQ(ray.triangleId, 0u);
        EXPECT_EQ(ray.leafNode, tessaly::kNoNode);
      }
    }
  }
}

// A ray straight down +z from the origin meets every box face on x = 0 and y = 0 with NaN slabs.
TEST(TessalySceneWalk, AxisAlignedRayThroughBoxFacesMatches) {
  auto scene = Load(assetkit::scene::BuildSceneBlob(TrianglesOnAxisPlanes()), 100.0f);
  Camera cam;
  cam.P[11] = 1;
  cam.P[15] = 1;
  for (int i = 0; i < 4; ++i) cam.C[5 * i] = 1;
  const Traced reference = TraceAll(*scene, cam, 1, 1, false, [&](auto& ray, auto& result, auto marks) {
    tessaly::TraceDepthRay(scene->nodes.get(), scene->triangles.get(), ray, result, marks);
  });
  const Traced walked = TraceAll(*scene, cam, 1, 1, false, [&](auto& ray, auto& result, auto marks) {
    tessaly::TraceSceneRay(*scene, ray, result, marks);
  });
  EXPECT_EQ(walked.depthBits, reference.depthBits);
  EXPECT_EQ(walked.triangles, reference.triangles);
  EXPECT_EQ(walked.marks, reference.marks);
}

}  // namespace
}  // namespace tessaly_test
