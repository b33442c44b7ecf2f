// The depth tracers through the exports, against brute-force ray-triangle references.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "tests/tessaly/scene_fixtures.h"
#include "tests/tessaly/tessaly_api.h"

namespace tessaly_test {
namespace {

using assetkit::scene::BuildSceneBvh;
using assetkit::scene::WriteSceneBlob;

// Depths agree when both miss, or both hit within a relative tolerance.
constexpr f32 kDepthTolerance = 1e-4f;
bool SameDepth(f32 a, f32 b) {
  if (a == kMiss || b == kMiss) return a == b;
  return std::abs(a - b) <= kDepthTolerance * std::max(1.0f, std::abs(b));
}

// Pixels whose reference ray passes within a hair of a triangle edge may legitimately differ
// between a tracer and a reference of different rounding; count mismatches instead.
size_t Mismatches(const std::vector<f32>& a, const std::vector<f32>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += !SameDepth(a[i], b[i]);
  return n;
}

struct SceneCase {
  const char* name;
  std::vector<Triangle> tris;
  Camera cam;
  int w, h;
  f32 maxDistance;
};

std::vector<SceneCase> Scenes() {
  std::vector<SceneCase> out;
  out.push_back({"random triangles", RandomTriangles(300, 11), ForwardCamera(37, 29, 0.7f), 37, 29, 1000.0f});
  out.push_back({"far limit cuts the slab", RandomTriangles(300, 12), ForwardCamera(32, 24, 0.7f), 32, 24, 8.0f});
  out.push_back({"terrain", assetkit::scene::MakeTerrainScene(4000, 5), TerrainCamera(40, 30), 40, 30, 1000.0f});
  out.push_back({"view misses everything", RandomTriangles(50, 3, -20, -10), ForwardCamera(8, 6), 8, 6, 1000.0f});
  return out;
}

TEST(TessalyTrace, ScalarTracersMatchBruteForce) {
  for (const SceneCase& s : Scenes()) {
    SCOPED_TRACE(s.name);
    TessalyApi api;
    const auto built = BuildSceneBvh(s.tris);
    const u32 nodes = api.Activate(WriteSceneBlob(built), s.maxDistance);
    const std::vector<f32> ref = BruteImage(s.w, s.h, s.cam, s.tris, s.maxDistance, false);
    const size_t n = size_t(s.w) * s.h;

    // Caller hierarchy: the raw node array follows the blob header; triangles in memory layout.
    const auto raw = assetkit::scene::MakeRawTriangles(built.triangles);
    std::vector<f32> img(n, -1);
    api.RayTraceDepth(s.w, s.h, s.cam.P, s.cam.C, img.data(), built.nodes.data(), raw.data());
    EXPECT_LE(Mismatches(img, ref), n / 200) << "RayTraceDepth";
    size_t exact = 0;
    for (size_t i = 0; i < n; ++i) exact += img[i] == ref[i];
    EXPECT_GE(exact, n * 99 / 100) << "same arithmetic as the reference";

    std::vector<u32> marks(nodes, 7);
    std::vector<f32> img2(n, -1);
    api.RayTraceDepth2(s.w, s.h, s.cam.P, s.cam.C, img2.data(), marks.data());
    EXPECT_LE(Mismatches(img2, ref), n / 200) << "RayTraceDepth2";
    if (std::count(ref.begin(), ref.end(), kMiss) != std::ptrdiff_t(n)) {
      EXPECT_EQ(marks[0], 1u) << "the root is entered";
    }
    for (u32 m : marks) EXPECT_LE(m, 1u) << "marks cleared first";

    std::vector<f32> img3(n, -1);
    api.RayTraceDepth3(s.w, s.h, s.cam.P, s.cam.C, img3.data(), marks.data());
    EXPECT_LE(Mismatches(img3, ref), n / 20) << "RayTraceDepth3 (block reuse)";
    EXPECT_EQ(std::count(img3.begin(), img3.end(), -1.0f), 0) << "every pixel written";
  }
}

TEST(TessalyTrace, PacketTracerMatchesBruteForceAndTheScalarTracer) {
  for (const SceneCase& s : Scenes()) {
    SCOPED_TRACE(s.name);
    TessalyApi api;
    api.Activate(WriteSceneBlob(BuildSceneBvh(s.tris)), 1000.0f);
    const std::vector<f32> ref = BruteImage(s.w, s.h, s.cam, s.tris, s.maxDistance, true);
    const size_t n = size_t(s.w) * s.h;
    std::vector<f32> img(n, -1);
    ASSERT_TRUE(api.ISPC_RayTraceDepth(s.w, s.h, s.cam.P, s.cam.C, img.data(), s.maxDistance));
    EXPECT_LE(Mismatches(img, ref), n / 200);
    size_t exact = 0;
    for (size_t i = 0; i < n; ++i) exact += img[i] == ref[i];
    EXPECT_GE(exact, n * 99 / 100);
    // The scalar tracer takes the scene's far limit; load the same one.
    api.Activate(WriteSceneBlob(BuildSceneBvh(s.tris)), s.maxDistance);
    std::vector<f32> scalar(n, -1);
    api.RayTraceDepth2(s.w, s.h, s.cam.P, s.cam.C, scalar.data(), nullptr);
    EXPECT_LE(Mismatches(img, scalar), n / 200);
  }
}

TEST(TessalyTrace, PlaneInFrontGivesItsDepthEverywhere) {
  TessalyApi api;
  Camera cam;
  cam.P[0] = 0.01f;
  cam.P[5] = 0.01f;
  cam.P[11] = 1;
  cam.P[15] = 1;
  for (int i = 0; i < 4; ++i) cam.C[5 * i] = 1;
  api.Activate(WriteSceneBlob(BuildSceneBvh(PlaneAt(5))), 10.0f);
  std::vector<f32> a(64), b(64), c(64), d(64), e(64);
  api.RayTraceDepth2(8, 8, cam.P, cam.C, a.data(), nullptr);
  std::vector<u32> marks(3);
  api.RayTraceDepth3(8, 8, cam.P, cam.C, b.data(), marks.data());
  api.ISPC_RayTraceDepth(8, 8, cam.P, cam.C, c.data(), 10.0f);
  api.ISPC_TiledRayTraceDepth_DownSample(0, 8, 0, 8, 8, 0, cam.P, cam.C, d.data(), 10.0f);
  for (const auto* img : {&a, &b, &c, &d}) EXPECT_EQ(*img, std::vector<f32>(64, 5.0f));
  // Beyond the far limit the plane is a miss.
  api.Activate(WriteSceneBlob(BuildSceneBvh(PlaneAt(5))), 4.0f);
  api.RayTraceDepth2(8, 8, cam.P, cam.C, a.data(), nullptr);
  api.ISPC_RayTraceDepth(8, 8, cam.P, cam.C, c.data(), 4.0f);
  EXPECT_EQ(a, std::vector<f32>(64, kMiss));
  EXPECT_EQ(c, std::vector<f32>(64, kMiss));
}

// Pixel (0, 0) looks straight down +z; each case puts a triangle edge or vertex on that ray.
TEST(TessalyTrace, GrazingEdgesAndVerticesHitBehindIsAMiss) {
  struct Case {
    const char* what;
    Triangle tri;
    f32 depth;
  };
  const Case cases[] = {
      {"vertex (u = v = 0)", {{{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}}, 5},
      {"edge v = 0", {{{-1, 0, 5}, {1, 0, 5}, {0, 1, 5}}}, 5},
      {"edge u = 0", {{{0, -1, 5}, {1, 0, 5}, {0, 1, 5}}}, 5},
      {"edge u + v = 1", {{{-1, -1, 5}, {1, -1, 5}, {-1, 1, 5}}}, 5},
      {"just outside", {{{0.001f, 0, 5}, {1, 0, 5}, {0.001f, 1, 5}}}, kMiss},
      {"behind the origin", {{{-1, -1, -5}, {3, -1, -5}, {-1, 3, -5}}}, kMiss},
      {"edge-on (det = 0)", {{{-1, 0, 4}, {1, 0, 6}, {0, 0, 5}}}, kMiss},
  };
  Camera cam;
  cam.P[11] = 1;
  cam.P[15] = 1;
  for (int i = 0; i < 4; ++i) cam.C[5 * i] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TessalyApi api;
    api.Activate(WriteSceneBlob(BuildSceneBvh({c.tri})), 100.0f);
    f32 a = -1, b[4] = {-1, -1, -1, -1};
    api.RayTraceDepth2(1, 1, cam.P, cam.C, &a, nullptr);
    api.ISPC_RayTraceDepth(2, 2, cam.P, cam.C, b, 100.0f);
    EXPECT_EQ(a, c.depth);
    EXPECT_EQ(b[0], c.depth);
  }
}

TEST(TessalyTrace, TilesCoveringTheImageGiveTheWholeImage) {
  TessalyApi api;
  const auto tris = assetkit::scene::MakeTerrainScene(3000, 9);
  api.Activate(WriteSceneBlob(BuildSceneBvh(tris)));
  const int w = 45, h = 31;
  Camera cam = TerrainCamera(w, h);
  std::vector<f32> whole(size_t(w) * h, -1), tiled(size_t(w) * h, -1);
  ASSERT_TRUE(api.ISPC_RayTraceDepth(w, h, cam.P, cam.C, whole.data(), 1000.0f));
  ASSERT_TRUE(api.ISPC_TiledRayTraceDepth(0, w, 0, h, w, 12345, cam.P, cam.C, tiled.data(), 1000.0f));
  EXPECT_EQ(whole, tiled);
  std::fill(tiled.begin(), tiled.end(), -1.0f);
  // Odd and even tile sizes, odd origins.
  const int xs[] = {0, 7, 16, 29, 45}, ys[] = {0, 5, 18, 31};
  for (int j = 0; j + 1 < 4; ++j)
    for (int i = 0; i + 1 < 5; ++i)
      ASSERT_TRUE(api.ISPC_TiledRayTraceDepth(xs[i], xs[i + 1], ys[j], ys[j + 1], w, 0, cam.P, cam.C, tiled.data(),
                                              1000.0f));
  EXPECT_EQ(Mismatches(whole, tiled), 0u);
  // Through the pointer handed to native callers.
  using TileFn = bool (*)(i32, i32, i32, i32, i32, i32, const f32*, const f32*, f32*, f32);
  auto fn = reinterpret_cast<TileFn>(api.GetTessalyFunction("TiledRayTrace"));
  std::vector<f32> viaPointer(size_t(w) * h, -1);
  ASSERT_TRUE(fn(0, w, 0, h, w, 0, cam.P, cam.C, viaPointer.data(), 1000.0f));
  EXPECT_EQ(whole, viaPointer);
}

TEST(TessalyTrace, EdgeQuadsWriteOnlyInsideTheRectangle) {
  TessalyApi api;
  api.Activate(WriteSceneBlob(BuildSceneBvh(PlaneAt(5))));
  Camera cam = ForwardCamera(3, 3);
  std::vector<f32> img(16, -1);  // 3x3 image with stride 3, one guard float after it
  ASSERT_TRUE(api.ISPC_TiledRayTraceDepth(0, 3, 0, 3, 3, 0, cam.P, cam.C, img.data(), 100.0f));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(img[i], 5.0f, 1e-3) << i;
  for (int i = 9; i < 16; ++i) EXPECT_EQ(img[i], -1.0f);
  std::vector<f32> untouched(16, -1);
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth(2, 2, 0, 3, 3, 0, cam.P, cam.C, untouched.data(), 100.0f));
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth(0, 3, 3, 1, 3, 0, cam.P, cam.C, untouched.data(), 100.0f));
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth_DownSample(0, 3, 2, 2, 3, 0, cam.P, cam.C, untouched.data(), 100.0f));
  EXPECT_EQ(untouched, std::vector<f32>(16, -1));
}

// A rectangle must lie in the caller's image: from (0, 0) on, and its rows within the image's
// row length (stride). One that does not is refused, false with one line, and nothing written:
// a negative x0 once wrote before the caller's buffer.
TEST(TessalyTrace, RectanglesOutsideTheImageAreRefusedAndWriteNothing) {
  TessalyApi api;
  api.Activate(WriteSceneBlob(BuildSceneBvh(PlaneAt(5))));
  Camera cam = ForwardCamera(4, 4);
  struct Rect {
    const char* what;
    i32 x0, x1, y0, y1, stride;
  };
  const Rect rects[] = {
      {"negative x0", -2, 2, 0, 2, 4},         {"negative y0", 0, 2, -1, 2, 4},
      {"x1 past the row", 2, 6, 0, 2, 4},      {"x1 past a stride of 0", 0, 2, 0, 2, 0},
      {"a negative stride", 0, 2, 0, 2, -4},   {"far before the image", INT32_MIN, 2, INT32_MIN, 2, 4},
  };
  // The 4 x 2 image sits between guards of 64 floats on each side.
  constexpr size_t kGuard = 64, kImage = 4 * 2;
  for (const Rect& r : rects) {
    for (bool downSample : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (downSample ? ", down-sampled" : ""));
      std::vector<f32> buffer(kGuard + kImage + kGuard, -1);
      const auto trace = downSample ? api.ISPC_TiledRayTraceDepth_DownSample : api.ISPC_TiledRayTraceDepth;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(trace(r.x0, r.x1, r.y0, r.y1, r.stride, 0, cam.P, cam.C, buffer.data() + kGuard, 100.0f));
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(buffer, std::vector<f32>(buffer.size(), -1));
      EXPECT_EQ(err.rfind("Tessaly: ", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
  // The whole image, and a rectangle ending exactly at the row's end, still trace.
  std::vector<f32> img(kImage, -1);
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth(2, 4, 0, 2, 4, 0, cam.P, cam.C, img.data(), 100.0f));
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth_DownSample(0, 2, 0, 2, 4, 0, cam.P, cam.C, img.data(), 100.0f));
  for (f32 v : img) EXPECT_NEAR(v, 5.0f, 1e-3);
  // An empty rectangle anywhere writes nothing and is no error.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth(-8, -8, 0, 2, 4, 0, cam.P, cam.C, img.data(), 100.0f));
  EXPECT_TRUE(api.ISPC_RayTraceDepth(-3, 2, cam.P, cam.C, img.data(), 100.0f));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Block tables that cannot be had are reported, not taken for a finished image.
TEST(TessalyTrace, BlockReuseWithoutMemoryForItsTablesWritesNothing) {
  TessalyApi api;
  api.Activate(WriteSceneBlob(BuildSceneBvh(PlaneAt(5))));
  const i32 huge = 1 << 30;  // tables of more bytes than a process can hold
  Camera cam = ForwardCamera(4, 4);
  std::vector<f32> img(16, -1);
  EXPECT_FALSE(api.ISPC_TiledRayTraceDepth_DownSample(0, huge, 0, huge, huge, 0, cam.P, cam.C, img.data(), 100.0f));
  api.RayTraceDepth3(huge, huge, cam.P, cam.C, img.data(), nullptr);
  EXPECT_EQ(img, std::vector<f32>(16, -1));
  // The library still traces afterwards.
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth_DownSample(0, 4, 0, 4, 4, 0, cam.P, cam.C, img.data(), 100.0f));
  EXPECT_NEAR(img[5], 5.0f, 1e-3);
}

// The down-sampled image equals a full trace except where a block's triangle is not the
// nearest one for a neighbour; on a terrain that is a small share of silhouette pixels.
TEST(TessalyTrace, DownSamplingMatchesAFullTraceInAndOutsideTheOrigin) {
  TessalyApi api;
  const auto tris = assetkit::scene::MakeTerrainScene(3000, 4);
  api.Activate(WriteSceneBlob(BuildSceneBvh(tris)));
  const int w = 48, h = 36;
  Camera cam = TerrainCamera(w, h);
  std::vector<f32> full(size_t(w) * h, -1);
  ASSERT_TRUE(api.ISPC_RayTraceDepth(w, h, cam.P, cam.C, full.data(), 1000.0f));

  std::vector<f32> ds(size_t(w) * h, -1);
  ASSERT_TRUE(api.ISPC_TiledRayTraceDepth_DownSample(0, w, 0, h, w, 0, cam.P, cam.C, ds.data(), 1000.0f));
  EXPECT_LE(Mismatches(full, ds), full.size() / 20);
  EXPECT_EQ(std::count(ds.begin(), ds.end(), -1.0f), 0);

  // A tile away from the origin, odd-sized, in an image of larger stride: only the tile is
  // written, and it agrees with the full trace as well.
  const int stride = w + 6;
  std::vector<f32> part(size_t(stride) * h, -1);
  const int x0 = 9, x1 = 40, y0 = 5, y1 = 30;
  ASSERT_TRUE(api.ISPC_TiledRayTraceDepth_DownSample(x0, x1, y0, y1, stride, 0, cam.P, cam.C, part.data(), 1000.0f));
  size_t bad = 0, inside = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride; ++x) {
      const f32 v = part[size_t(y) * stride + x];
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      if (!in) {
        ASSERT_EQ(v, -1.0f) << x << "," << y;
        continue;
      }
      ++inside;
      bad += !SameDepth(v, full[size_t(y) * w + x]);
    }
  EXPECT_LE(bad, inside / 20);
}

TEST(TessalyTrace, DownSamplingTwoByTwoTracesEveryPixel) {
  TessalyApi api;
  api.Activate(WriteSceneBlob(BuildSceneBvh(PlaneAt(5))));
  Camera cam = ForwardCamera(2, 2);
  f32 img[2 * 2 + 1] = {-1, -1, -1, -1, -1};
  ASSERT_TRUE(api.ISPC_TiledRayTraceDepth_DownSample(0, 2, 0, 2, 2, 0, cam.P, cam.C, img, 100.0f));
  f32 full[4];
  api.ISPC_RayTraceDepth(2, 2, cam.P, cam.C, full, 100.0f);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(img[i], full[i], 1e-4);
  EXPECT_EQ(img[4], -1.0f);
}

TEST(TessalyTrace, BlockReuseHandlesOddImageSizes) {
  TessalyApi api;
  const auto tris = RandomTriangles(200, 21);
  const u32 nodes = api.Activate(WriteSceneBlob(BuildSceneBvh(tris)));
  for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {7, 4}, {4, 5}, {2, 2}, {9, 11}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Camera cam = ForwardCamera(w, h, 0.7f);
    std::vector<f32> img(size_t(w) * h + 1, -1);
    std::vector<u32> marks(nodes);
    api.RayTraceDepth3(w, h, cam.P, cam.C, img.data(), marks.data());
    const std::vector<f32> ref = BruteImage(w, h, cam, tris, 1000.0f, false);
    img.pop_back();
    EXPECT_LE(Mismatches(img, ref), img.size() / 10 + 1);
  }
}

TEST(TessalyTrace, CameraFaceRayReportsTheRayAndMarksItsNodes) {
  TessalyApi api;
  const auto tris = RandomTriangles(100, 2);
  const u32 nodes = api.Activate(WriteSceneBlob(BuildSceneBvh(tris)));
  Camera cam = ForwardCamera(16, 16, 0.5f, 1, 2, -3);
  f32 origin[3], dir[3];
  std::vector<u32> marks(nodes, 0);
  api.GetCameraFaceRay(5, 9, cam.P, cam.C, origin, dir, marks.data());
  const RefRay r = ScalarRay(5, 9, cam);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(origin[k], r.o[k]);
    EXPECT_EQ(dir[k], r.d[k]);
  }
  EXPECT_EQ(marks[0], 1u);
  EXPECT_GT(std::count(marks.begin(), marks.end(), 1u), 1);
}

}  // namespace
}  // namespace tessaly_test
