// Tessaly demo: generates a terrain scene with assetkit, loads it through the exports, traces a
// 256x256 depth image with every tracer, checks that they agree and prints what each found, and
// writes the depth image as a PNG (near bright, far dark, misses sky blue).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "platform/os/dynamic_library.h"
#include "tools/assetkit/scene/scene_bvh_writer.h"
#include "tools/host/host.h"
#include "tools/image/png_writer.h"

namespace {

using LoadSizedFn = u32 (*)(const void*, void*, u32*, f32, u32);
using UpdateFn = void* (*)();
using FunctionFn = void* (*)(const char*);
using BoundsFn = void (*)(f32*, u32*);
using TraceFn = void (*)(i32, i32, const f32*, const f32*, f32*, const void*, const void*);
using TraceMarksFn = void (*)(i32, i32, const f32*, const f32*, f32*, u32*);
using IspcImageFn = bool (*)(i32, i32, const f32*, const f32*, f32*, f32);
using IspcTileFn = bool (*)(i32, i32, i32, i32, i32, i32, const f32*, const f32*, f32*, f32);
using LodFn = void (*)(const f32*, const f32*, f32, f32*, i32);

// The tile loop in RunTessaly hard-codes two 128-pixel tiles per axis, so it covers the image only
// while this is 256.
constexpr int kSize = 256;
constexpr f32 kExtent = 100.0f;
constexpr f32 kMaxDistance = 1000.0f;
// Compared with exact equality throughout, so a tracer must store precisely this value for a ray
// that hits nothing.
constexpr f32 kMiss = 1e30f;

using Camera = assetkit::scene::DepthCamera;

struct Image {
  const char* name;
  // The -1 fill differs from kMiss and from real depths, so a pixel that a tracer leaves unwritten
  // is not counted as a hit and disagrees with a reference pixel that holds a hit or a miss.
  std::vector<f32> depth = std::vector<f32>(size_t(kSize) * kSize, -1.0f);
  double ms = 0;
};

template <typename F>
double TimeMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Share of pixels where both miss or both hit within a relative tolerance.
double Agreement(const std::vector<f32>& a, const std::vector<f32>& b) {
  size_t same = 0;
  // Both images must have the same size, since b is read at a's indices, and must not be empty, or
  // the final division is 0/0.
  for (size_t i = 0; i < a.size(); ++i) {
    // A miss on one side only counts as disagreement. For two hits the tolerance scales with b but
    // has a floor: 0.05 at depth 50, and 0.001 for every depth up to 1.
    if (a[i] == kMiss || b[i] == kMiss)
      same += a[i] == b[i];
    else
      same += std::abs(a[i] - b[i]) <= 1e-3f * std::max(1.0f, std::abs(b[i]));
  }
  return double(same) / double(a.size());
}

// RGB picture of a depth image: hits grey from bright (nearest) to dark (farthest), misses blue.
// Depths are positive (rays start at the camera), so the logarithm below is defined.
std::vector<u8> DepthPicture(const std::vector<f32>& depth) {
  // These start values are inverted, so an image without hits leaves farthest below nearest and
  // takes the fallback span below.
  f32 nearest = kMiss, farthest = 0;
  for (f32 d : depth) {
    if (d == kMiss || d <= 0) continue;
    nearest = std::min(nearest, d);
    farthest = std::max(farthest, d);
  }
  std::vector<u8> rgb(depth.size() * 3);
  // The fallback of 1 avoids dividing by log(1) = 0 when all hits share one depth; they then get
  // shade 0, the brightest grey.
  const f32 logSpan = farthest > nearest && nearest > 0 ? std::log(farthest / nearest) : 1.0f;
  for (size_t i = 0; i < depth.size(); ++i) {
    u8* px = &rgb[i * 3];
    if (depth[i] == kMiss || depth[i] <= 0) {
      px[0] = 135, px[1] = 180, px[2] = 230;
      continue;
    }
    // Shaded by the logarithm of depth, so near detail and the far horizon both show.
    const f32 shade = std::log(depth[i] / nearest) / logSpan;
    // Shade runs from 0 to 1, so grey stays within 245 to 30 and fits a byte. With nearest 1 and
    // farthest 100, depth 10 lies halfway in the logarithm and gets about 137.
    const u8 grey = u8(std::lround(245.0f - 215.0f * shade));
    px[0] = px[1] = px[2] = grey;
  }
  return rgb;
}

// Returns at once only when a later step could not run without the failed one; other failed checks
// are counted so that the remaining results still print.
int RunTessaly(const host::HostContext& ctx) {
  os::DynamicLibrary lib;
  if (!host::Check(lib.Open(ctx.LibraryPath("Tessaly")), "libTessaly loads")) {
    std::printf("  %s\n", lib.Error().c_str());
    return 1;
  }
  // The lookup goes by name alone, so each alias must match the real signature of its export;
  // neither compiler nor loader can notice a mismatch.
  auto load = lib.Function<LoadSizedFn>("LoadSceneBVHDataSized");
  auto update = lib.Function<UpdateFn>("UpdateSceneBVHData");
  auto lookup = lib.Function<FunctionFn>("GetTessalyFunction");
  auto bounds = lib.Function<BoundsFn>("GetBVHNodeBounds");
  auto trace1 = lib.Function<TraceFn>("RayTraceDepth");
  auto trace2 = lib.Function<TraceMarksFn>("RayTraceDepth2");
  auto trace3 = lib.Function<TraceMarksFn>("RayTraceDepth3");
  auto ispc = lib.Function<IspcImageFn>("ISPC_RayTraceDepth");
  auto downSample = lib.Function<IspcTileFn>("ISPC_TiledRayTraceDepth_DownSample");
  auto lod = lib.Function<LodFn>("ISPCCalculateEntityLOD");
  if (!host::Check(load && update && lookup && bounds && trace1 && trace2 && trace3 && ispc && downSample && lod,
                   "the exports are found by name"))
    return 1;
  auto tiled = reinterpret_cast<IspcTileFn>(lookup("TiledRayTrace"));
  int failures = !host::Check(tiled != nullptr, "GetTessalyFunction hands out TiledRayTrace");
  if (!tiled) return 1;

  std::vector<assetkit::scene::Triangle> tris;
  std::vector<u8> blob;
  assetkit::scene::BuiltScene built;
  const double buildMs = TimeMs([&] {
    tris = assetkit::scene::MakeTerrainScene(300000, 1, kExtent);
    built = assetkit::scene::BuildSceneBvh(tris);
    blob = assetkit::scene::WriteSceneBlob(built);
  });
  std::printf("  scene: %zu triangles, %zu nodes, %zu-byte blob, generated and built in %.0f ms\n", tris.size(),
              built.nodes.size(), blob.size(), buildMs);
  u32 nodeCount = 0;
  // Loading comes first because it yields nodeCount, which sizes the buffers below. Only
  // RayTraceDepth is handed a hierarchy by the caller; the other tracers get none and depend on
  // this load and the update after it.
  const u32 loaded = load(blob.data(), nullptr, &nodeCount, kMaxDistance, u32(blob.size()));
  failures += !host::Check(loaded == built.nodes.size() && nodeCount == loaded, "LoadSceneBVHDataSized takes the blob");
  failures += !host::Check(update() != nullptr, "UpdateSceneBVHData activates it");
  // Six floats per node for the box, and one depth per node in the array after it.
  std::vector<f32> boxes(size_t(nodeCount) * 6);
  std::vector<u32> depths(nodeCount), marks(nodeCount);
  bounds(boxes.data(), depths.data());
  u32 deepest = 0;
  // The value 0xFFFFFFFF is skipped because it would otherwise win the maximum.
  for (u32 d : depths)
    if (d != 0xFFFFFFFFu) deepest = std::max(deepest, d);
  std::printf("  node walk: %u boxes, deepest interior node at depth %u\n", nodeCount, deepest);

  const Camera cam = assetkit::scene::TerrainOverviewCamera(kSize, kSize, kExtent);
  const auto raw = assetkit::scene::MakeRawTriangles(built.triangles);
  // The order matters: image 0 is the reference, 2 and 5 get the looser threshold, and 3 and 4 are
  // compared bit for bit.
  std::vector<Image> images = {{"RayTraceDepth (caller hierarchy)"}, {"RayTraceDepth2 (marks)"},
                               {"RayTraceDepth3 (2x2 reuse)"},        {"ISPC_RayTraceDepth (packets)"},
                               {"TiledRayTrace (four 128x128 tiles)"}, {"ISPC_TiledRayTraceDepth_DownSample"}};
  images[0].ms = TimeMs([&] { trace1(kSize, kSize, cam.P, cam.C, images[0].depth.data(), built.nodes.data(), raw.data()); });
  images[1].ms = TimeMs([&] { trace2(kSize, kSize, cam.P, cam.C, images[1].depth.data(), marks.data()); });
  images[2].ms = TimeMs([&] { trace3(kSize, kSize, cam.P, cam.C, images[2].depth.data(), marks.data()); });
  images[3].ms = TimeMs([&] { ispc(kSize, kSize, cam.P, cam.C, images[3].depth.data(), kMaxDistance); });
  images[4].ms = TimeMs([&] {
    // All four calls write into the same full-size image; tx = 1, ty = 0, for instance, passes the
    // ranges 128 to 256 and 0 to 128.
    for (int ty = 0; ty < 2; ++ty)
      for (int tx = 0; tx < 2; ++tx)
        tiled(tx * 128, tx * 128 + 128, ty * 128, ty * 128 + 128, kSize, 0, cam.P, cam.C, images[4].depth.data(),
              kMaxDistance);
  });
  images[5].ms = TimeMs([&] { downSample(0, kSize, 0, kSize, kSize, 0, cam.P, cam.C, images[5].depth.data(), kMaxDistance); });

  const size_t centre = size_t(kSize / 2) * kSize + kSize / 2;
  for (const Image& img : images) {
    size_t hits = 0;
    for (f32 d : img.depth) hits += d != kMiss && d >= 0;
    // The rate counts one ray per pixel: 65536 rays in 10 ms give 6.55 Mrays/s.
    std::printf("  %-38s centre depth %8.4f  hits %6zu  %7.2f ms/image  %5.2f Mrays/s\n", img.name, img.depth[centre],
                hits, img.ms, double(kSize) * kSize / img.ms / 1000.0);
  }
  char what[160];
  for (size_t i = 1; i < images.size(); ++i) {
    const double agree = Agreement(images[i].depth, images[0].depth);
    // Per-pixel tracers agree to rounding; the 2x2 reuse may keep a block's triangle at edges.
    const bool reuse = i == 2 || i == 5;
    std::snprintf(what, sizeof what, "%s agrees with RayTraceDepth on %.2f%% of pixels", images[i].name, agree * 100);
    // Of 65536 pixels, up to 327 may differ for a per-pixel tracer and up to 1966 for one that
    // reuses triangles.
    failures += !host::Check(agree >= (reuse ? 0.97 : 0.995), what);
  }
  // No tolerance here: splitting the image must not change a single depth.
  failures += !host::Check(images[3].depth == images[4].depth, "tiles give the same image as the whole-image export");

  const std::string picture = ctx.outputDir + "tessaly_depth.png";
  const std::vector<u8> rgb = DepthPicture(images[1].depth);
  // An empty string means success; otherwise the returned text becomes the label of the failed
  // check.
  const std::string written = image::WritePng(picture, {kSize, kSize, 3, rgb.data()});
  if (written.empty()) std::printf("  depth image of RayTraceDepth2 written to %s\n", picture.c_str());
  failures += !host::Check(written.empty(), written.empty() ? "depth image written as PNG" : written.c_str());
  size_t marked = 0;
  for (u32 m : marks) marked += m;
  std::printf("  RayTraceDepth3 marked %zu of %u nodes\n", marked, nodeCount);

  // The level-of-detail kernel the scene library imports by name.
  const f32 camera[3] = {0, 0, 0};
  // Four floats per entity, position then size: the first has size 2 at the camera, the second
  // size 1 at x = 10.
  const f32 entities[8] = {0, 0, 0, 2, 10, 0, 0, 1};
  f32 factors[2] = {0, 0};
  lod(camera, entities, 1.0f, factors, 2);
  std::printf("  ISPCCalculateEntityLOD: %.1f (at the camera), %.6f (size 1 at distance 10)\n", factors[0], factors[1]);
  // Both expected values fit size / (distance + 0.0001): 2 / 0.0001 = 20000 and 1 / 10.0001. The
  // small term keeps the result finite at distance zero.
  failures += !host::Check(factors[0] == 20000.0f && std::abs(factors[1] - 1.0f / 10.0001f) < 1e-7f,
                           "level-of-detail factors");
  return failures == 0 ? 0 : 1;
}

}  // namespace

// Registers the demo during static initialisation, before main runs.
HOST_DEMO("tessaly", 50, RunTessaly);
