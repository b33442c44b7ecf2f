// Every vector kernel set (SSE4.1, AVX2/FMA when the CPU has it) against the scalar twin of
// its vector types: bit-identical results over tables of cases, tails included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "kernels/scene/scene_state.h"
#include "kernels/simd/simd_kernels.h"
#include "tests/tessaly/scene_fixtures.h"

namespace tessaly_test {
namespace {

using tessaly::simd::KernelSet;

// Every vector set the exports can run, each tile tracer width included.
std::vector<const KernelSet*> VectorSets() {
  std::vector<const KernelSet*> sets{&tessaly::simd::Sse41Kernels(), &tessaly::simd::Sse41FourRayKernels()};
  if (tessaly::simd::CpuHasAvx2Fma()) {
    sets.push_back(&tessaly::simd::Avx2Kernels());
    sets.push_back(&tessaly::simd::Avx2EightRayKernels());
  }
  return sets;
}

const KernelSet& Twin() { return tessaly::simd::TwinKernels(); }

bool SameBits(const std::vector<f32>& a, const std::vector<f32>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)) == 0;
}

struct LoadedScene {
  std::unique_ptr<tessaly::SceneBVH> scene;
  tessaly::simd::SceneView view;
  explicit LoadedScene(const std::vector<Triangle>& tris, f32 maxDistance = 1000.0f) {
    const std::vector<u8> blob = assetkit::scene::BuildSceneBlob(tris);
    EXPECT_EQ(tessaly::ValidateSceneBlob(blob.data(), blob.size(), true), "");
    scene = tessaly::BuildSceneFromBlob(blob.data(), maxDistance);
    view = tessaly::simd::ViewOf(*scene);
  }
};

TEST(TessalyTwin, TiledTracerIsBitIdentical) {
  LoadedScene terrain(assetkit::scene::MakeTerrainScene(5000, 3));
  LoadedScene random(RandomTriangles(400, 8));
  struct Case {
    const LoadedScene* scene;
    Camera cam;
    tessaly::BlockTile tile;
    f32 maxDistance;
  };
  const Case cases[] = {
      {&terrain, TerrainCamera(33, 27), {0, 33, 0, 27, 33}, 1000.0f},
      {&terrain, TerrainCamera(40, 30), {3, 38, 7, 22, 40}, 60.0f},
      {&random, ForwardCamera(31, 17, 0.8f), {0, 31, 0, 17, 31}, 1000.0f},
      {&random, ForwardCamera(8, 8, 0.8f), {1, 2, 0, 8, 8}, 1000.0f},
      // Rectangles that cut packets of every width: columns 1 to 7 past the last full block,
      // an odd last row, a rectangle narrower than any packet.
      {&terrain, TerrainCamera(45, 21), {2, 45, 1, 20, 45}, 1000.0f},
      {&terrain, TerrainCamera(30, 9), {5, 10, 0, 9, 30}, 1000.0f},
      {&random, ForwardCamera(19, 13, 0.8f), {0, 19, 0, 13, 19}, 1000.0f},
  };
  for (const Case& c : cases) {
    const size_t n = size_t(c.tile.stride) * size_t(c.tile.y1 + 1);
    for (const KernelSet* set : VectorSets()) {
      SCOPED_TRACE(set->name);
      EXPECT_EQ(tessaly::simd::TwinOf(*set).tileLanes, set->tileLanes);
      // Each set against the twin of its own packet width.
      std::vector<f32> twin(n, -1);
      tessaly::simd::TwinOf(*set).traceTile(c.scene->view, c.tile, c.cam.P, c.cam.C, twin.data(), c.maxDistance);
      std::vector<f32> img(n, -1);
      set->traceTile(c.scene->view, c.tile, c.cam.P, c.cam.C, img.data(), c.maxDistance);
      EXPECT_TRUE(SameBits(img, twin));
    }
  }
}

// The SSE4.1 tracers round multiplies and adds apart, as the scalar tracer does: every ray,
// box and triangle value is the scalar one, so their depths agree with the scalar tracer's
// (the packet walk may differ only where a hit lies on a box's face), at either packet width.
TEST(TessalyTwin, Sse41TracerGivesTheScalarTracersDepths) {
  LoadedScene terrain(assetkit::scene::MakeTerrainScene(5000, 3));
  LoadedScene random(RandomTriangles(400, 8));
  struct Case {
    const char* name;
    const LoadedScene* scene;
    Camera cam;
    int w, h;
  };
  const Case cases[] = {
      {"terrain", &terrain, TerrainCamera(64, 48), 64, 48},
      {"random", &random, ForwardCamera(48, 40, 0.8f), 48, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = size_t(c.w) * size_t(c.h);
    std::vector<f32> scalar(n, -1);
    tessaly::TraceSceneImage(*c.scene->scene, c.w, c.h, c.cam.P, c.cam.C, scalar.data(), {}, false);
    for (const KernelSet* set : {&tessaly::simd::Sse41Kernels(), &tessaly::simd::Sse41FourRayKernels()}) {
      SCOPED_TRACE(set->name);
      std::vector<f32> packet(n, -1);
      set->traceTile(c.scene->view, {0, c.w, 0, c.h, c.w}, c.cam.P, c.cam.C, packet.data(), c.scene->scene->maxDistance);
      size_t same = 0;
      for (size_t i = 0; i < n; ++i) same += std::memcmp(&scalar[i], &packet[i], sizeof(f32)) == 0;
      EXPECT_GE(same, n - n / 1000) << same << " of " << n;
    }
  }
}

// The wider packets (eight rays on SSE4.1, sixteen on AVX2) give the depths of the narrower
// ones of the same arithmetic; only a hit on a box's face may differ, as a wider packet enters
// the nodes any of its lanes enters.
TEST(TessalyTwin, WiderPacketsGiveTheNarrowerPacketsDepths) {
  LoadedScene terrain(assetkit::scene::MakeTerrainScene(5000, 3));
  LoadedScene random(RandomTriangles(400, 8));
  std::vector<std::pair<const KernelSet*, const KernelSet*>> pairs{
      {&tessaly::simd::Sse41Kernels(), &tessaly::simd::Sse41FourRayKernels()}};
  if (tessaly::simd::CpuHasAvx2Fma())
    pairs.push_back({&tessaly::simd::Avx2Kernels(), &tessaly::simd::Avx2EightRayKernels()});
  struct Case {
    const char* name;
    const LoadedScene* scene;
    Camera cam;
    int w, h;
  };
  const Case cases[] = {
      {"terrain", &terrain, TerrainCamera(70, 46), 70, 46},
      {"random", &random, ForwardCamera(53, 41, 0.8f), 53, 41},
  };
  for (const Case& c : cases) {
    for (const auto& [wide, narrow] : pairs) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << wide->name);
      ASSERT_GT(wide->tileLanes, narrow->tileLanes);
      const size_t n = size_t(c.w) * size_t(c.h);
      std::vector<f32> a(n, -1), b(n, -1);
      const tessaly::BlockTile tile{0, c.w, 0, c.h, c.w};
      wide->traceTile(c.scene->view, tile, c.cam.P, c.cam.C, a.data(), c.scene->scene->maxDistance);
      narrow->traceTile(c.scene->view, tile, c.cam.P, c.cam.C, b.data(), c.scene->scene->maxDistance);
      size_t same = 0, hits = 0;
      for (size_t i = 0; i < n; ++i) {
        same += std::memcmp(&a[i], &b[i], sizeof(f32)) == 0;
        hits += b[i] < tessaly::kMissDepth;
      }
      EXPECT_GE(same, n - n / 1000) << same << " of " << n;
      EXPECT_GT(hits, n / 4);
    }
  }
}

// Triangles in front of the origin in all eight octants: the slab of RandomTriangles mirrored.
std::vector<Triangle> TrianglesAllAround() {
  std::vector<Triangle> out;
  for (int octant = 0; octant < 8; ++octant) {
    for (Triangle t : RandomTriangles(120, 20 + octant, 3, 9)) {
      for (auto& v : t.v)
        for (int a = 0; a < 3; ++a) v[a] *= ((octant >> a) & 1) ? -1.0f : 1.0f;
      out.push_back(t);
    }
  }
  return out;
}

// A narrow camera at the origin looking into the octant of the sign bits (bit a: negative on
// axis a), so that its packets' rays agree on every axis's direction.
Camera OctantCamera(int w, int h, int octant) {
  const f32 s[3] = {(octant & 1) ? -1.0f : 1.0f, (octant & 2) ? -1.0f : 1.0f, (octant & 4) ? -1.0f : 1.0f};
  f32 f[3] = {0.45f * s[0], 0.35f * s[1], s[2]};
  const f32 fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (f32& c : f) c /= fl;
  // right = normalise(up0 x f) with up0 = (0, 1, 0); up = f x right.
  f32 r[3] = {f[2], 0.0f, -f[0]};
  const f32 rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
  for (f32& c : r) c /= rl;
  const f32 u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
  const f32 eye[3] = {0, 0, 0};
  return MakeDepthCamera(w, h, 0.2f, eye, r, u, f);
}

// On a scene with ordered boxes, packets whose lanes agree on each axis's direction take the
// slab test by direction; it enters the same nodes as the general test, so the images (and the
// block tables) are the same bit for bit, in every octant, at every packet width and in the
// block and list passes.
TEST(TessalyTwin, DirectionSlabTestMatchesTheGeneralOne) {
  LoadedScene around(TrianglesAllAround());
  LoadedScene terrain(assetkit::scene::MakeTerrainScene(5000, 3));
  ASSERT_TRUE(around.view.boxesOrdered);
  ASSERT_TRUE(terrain.view.boxesOrdered);
  struct Case {
    const LoadedScene* scene;
    Camera cam;
    int octant;
  };
  std::vector<Case> cases;
  for (int octant = 0; octant < 8; ++octant) cases.push_back({&around, OctantCamera(36, 20, octant), octant});
  cases.push_back({&terrain, TerrainCamera(36, 20), -1});
  for (const Case& c : cases) {
    for (const KernelSet* set : VectorSets()) {
      SCOPED_TRACE(testing::Message() << "octant " << c.octant << ", " << set->name);
      const tessaly::BlockTile tile{0, 36, 0, 20, 36};
      std::vector<f32> byDirection(36 * 20, -1), general(36 * 20, -1);
      tessaly::simd::SceneView unordered = c.scene->view;
      unordered.boxesOrdered = false;
      set->traceTile(c.scene->view, tile, c.cam.P, c.cam.C, byDirection.data(), 1000.0f);
      set->traceTile(unordered, tile, c.cam.P, c.cam.C, general.data(), 1000.0f);
      EXPECT_TRUE(SameBits(byDirection, general));
      size_t hits = 0;
      for (f32 d : general) hits += d < tessaly::kMissDepth;
      EXPECT_GT(hits, general.size() / 10);
      // The block and list passes, four rays a packet.
      const size_t blocks = size_t(tile.BlocksPerRow()) * tile.BlockRows();
      std::vector<tessaly::DepthBlock> tableByDirection(blocks), tableGeneral(blocks);
      std::vector<tessaly::PixelXY> list;
      for (int i = 0; i < 37; ++i) list.push_back({(i * 5) % 36, (i * 3) % 20});
      set->traceBlockPixels(c.scene->view, tile, c.cam.P, c.cam.C, byDirection.data(), 1000.0f, tableByDirection.data());
      set->traceBlockPixels(unordered, tile, c.cam.P, c.cam.C, general.data(), 1000.0f, tableGeneral.data());
      set->tracePixelList(c.scene->view, list.data(), 37, 36, c.cam.P, c.cam.C, byDirection.data(), 1000.0f);
      set->tracePixelList(unordered, list.data(), 37, 36, c.cam.P, c.cam.C, general.data(), 1000.0f);
      EXPECT_TRUE(SameBits(byDirection, general));
      EXPECT_EQ(std::memcmp(tableByDirection.data(), tableGeneral.data(), blocks * sizeof(tessaly::DepthBlock)), 0);
    }
  }
}

TEST(TessalyTwin, BoxesOrderedRefusesBoundsThatAreNotFiniteOrNotOrdered) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
  struct Case {
    const char* name;
    int axis;
    f32 lo, hi;
    bool ordered;
  };
  const Case cases[] = {
      {"ordinary", 0, -1, 1, true},      {"flat", 1, 2, 2, true},         {"inverted", 2, 1, -1, false},
      {"NaN min", 0, nan, 1, false},     {"NaN max", 1, 0, nan, false},   {"infinite max", 2, 0, inf, false},
      {"infinite min", 0, -inf, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::BVHNode nodes[2] = {};
    for (auto& n : nodes)
      for (int a = 0; a < 3; ++a) n.max[a] = 1;
    nodes[1].min[c.axis] = c.lo;
    nodes[1].max[c.axis] = c.hi;
    EXPECT_EQ(tessaly::BoxesOrdered(nodes, 2), c.ordered);
    EXPECT_TRUE(tessaly::BoxesOrdered(nodes, 1));
  }
}

TEST(TessalyTwin, BlockAndListPassesAreBitIdentical) {
  LoadedScene terrain(assetkit::scene::MakeTerrainScene(5000, 6));
  Camera cam = TerrainCamera(41, 29);
  const tessaly::BlockTile tile{5, 41, 2, 29, 41};
  const size_t blocks = size_t(tile.BlocksPerRow()) * tile.BlockRows();
  std::vector<tessaly::PixelXY> list;
  for (int i = 0; i < 143; ++i) list.push_back({(i * 7) % 41, (i * 5) % 29});
  auto run = [&](const KernelSet& set, std::vector<f32>& img, std::vector<tessaly::DepthBlock>& table) {
    img.assign(41 * 29, -1);
    table.assign(blocks, {0, 0});
    set.traceBlockPixels(terrain.view, tile, cam.P, cam.C, img.data(), 1000.0f, table.data());
    for (i32 count : {0, 1, 2, 3, 4, 5, 143}) set.tracePixelList(terrain.view, list.data(), count, 41, cam.P, cam.C, img.data(), 1000.0f);
  };
  for (const KernelSet* set : VectorSets()) {
    SCOPED_TRACE(set->name);
    std::vector<f32> twinImg;
    std::vector<tessaly::DepthBlock> twinBlocks;
    run(tessaly::simd::TwinOf(*set), twinImg, twinBlocks);
    std::vector<f32> img;
    std::vector<tessaly::DepthBlock> table;
    run(*set, img, table);
    EXPECT_TRUE(SameBits(img, twinImg));
    EXPECT_EQ(std::memcmp(table.data(), twinBlocks.data(), blocks * sizeof(tessaly::DepthBlock)), 0);
  }
}

TEST(TessalyTwin, LodKernelIsBitIdenticalIncludingTails) {
  std::vector<f32> entities;
  u32 s = 99;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return f32(s >> 8) / f32(1u << 24) * 200.0f - 100.0f;
  };
  for (int i = 0; i < 1003; ++i) {
    entities.push_back(next());
    entities.push_back(next());
    entities.push_back(next());
    entities.push_back(next() * 0.05f);
  }
  const f32 camera[3] = {3.5f, -1.25f, 17.0f};
  for (i32 count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 64, 1003}) {
    SCOPED_TRACE(count);
    std::vector<f32> twin(1004, -1);
    Twin().entityLod(camera, entities.data(), 0.4142f, twin.data(), count);
    // Scalar definition: two fused steps for the squared distance, one for the denominator.
    for (i32 i = 0; i < count; ++i) {
      const f32* e = &entities[size_t(i) * 4];
      const f32 dx = camera[0] - e[0], dy = camera[1] - e[1], dz = camera[2] - e[2];
      const f32 d = std::sqrt(std::fma(dz, dz, std::fma(dx, dx, dy * dy)));
      ASSERT_EQ(twin[i], e[3] / std::fma(d, 0.4142f, 0.0001f)) << i;
    }
    EXPECT_EQ(twin[count], -1.0f);
    for (const KernelSet* set : VectorSets()) {
      std::vector<f32> out(1004, -1);
      set->entityLod(camera, entities.data(), 0.4142f, out.data(), count);
      EXPECT_TRUE(SameBits(out, twin)) << set->name;
    }
  }
}

std::vector<tessaly::ImposterizeObjectUVInfo> ImposterObjects(int count) {
  std::vector<tessaly::ImposterizeObjectUVInfo> objects(count);
  for (int i = 0; i < count; ++i) {
    auto& o = objects[i];
    std::memset(&o, 0, sizeof o);
    const f32 a = 0.61f * f32(i);
    o.worldToObject[0] = std::cos(a);
    o.worldToObject[8] = std::sin(a);
    o.worldToObject[2] = -std::sin(a);
    o.worldToObject[10] = std::cos(a);
    o.worldToObject[5] = 1;
    o.centre[0] = f32(i % 13) - 6.0f;
    o.centre[1] = f32(i % 3);
    o.centre[2] = f32(i % 7) * 2.0f;
    o.currentView = i % 8;
    o.secondView = 0;
  }
  return objects;
}

TEST(TessalyTwin, ImposterKernelsAreBitIdenticalIncludingTails) {
  const f32 camera[3] = {1.5f, 3.0f, -9.0f};
  for (i32 count : {1, 2, 3, 4, 5, 7, 8, 61}) {
    SCOPED_TRACE(count);
    std::vector<i32> indices(count);
    for (i32 i = 0; i < count; ++i) indices[i] = count - 1 - i;
    struct Result {
      std::vector<tessaly::ImposterizeObjectUVInfo> objects;
      std::vector<i32> best, second;
      std::vector<f32> weight, distances;
    };
    auto run = [&](const KernelSet& set) {
      Result r{ImposterObjects(count), std::vector<i32>(count), std::vector<i32>(count), std::vector<f32>(count),
               std::vector<f32>(3 * count)};
      tessaly::ImposterQuery q{camera, indices.data(), r.best.data(), r.second.data(), r.weight.data(), count,
                               r.objects.data()};
      set.imposterDistances(q, 0, count, r.distances.data());
      for (int pass = 0; pass < 3; ++pass) set.imposterSelect(q);
      return r;
    };
    const Result twin = run(Twin());
    for (const KernelSet* set : VectorSets()) {
      SCOPED_TRACE(set->name);
      const Result r = run(*set);
      EXPECT_EQ(r.best, twin.best);
      EXPECT_EQ(r.second, twin.second);
      EXPECT_TRUE(SameBits(r.weight, twin.weight));
      EXPECT_TRUE(SameBits(r.distances, twin.distances));
      EXPECT_EQ(std::memcmp(r.objects.data(), twin.objects.data(), count * sizeof(r.objects[0])), 0);
    }
  }
}

TEST(TessalyTwin, BenchmarkKernelsAreBitIdentical) {
  const f32 m[16] = {0.5f, -1.25f, 2, 9, 3.1f, 0.7f, -0.3f, 9, 1.9f, 2.2f, -4.1f, 9, 9, 9, 9, 9};
  for (i32 count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1001}) {
    SCOPED_TRACE(count);
    auto run = [&](const KernelSet& set) {
      std::vector<f32> r = {0.1f, 0.2f, 0.3f, -1, -1, -1, 0.1f, 0.2f, 0.3f, -1, -1, -1, 0, 0, 0, 0};
      set.matrixMultiply(m, &r[0], &r[3], count);
      set.matrixMultiply2(m, &r[6], &r[9], count);
      set.obbExtent(m, &r[12], count);
      return r;
    };
    const std::vector<f32> twin = run(Twin());
    for (const KernelSet* set : VectorSets()) EXPECT_TRUE(SameBits(run(*set), twin)) << set->name;
  }
}

}  // namespace
}  // namespace tessaly_test
