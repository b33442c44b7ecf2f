// Feeds bytes to the scene blob loader. A refused blob must leave no scene behind; an accepted
// one is activated, walked and traced by every tracer over a small image, then unloaded.
#include <cstring>
#include <vector>

#include "common/base/types.h"
#include "kernels/tessaly_export.h"

TESSALY_EXPORT u32 LoadSceneBVHDataSized(const void* blob, void* unused, u32* outNodeCount, f32 maxDistance, u32 size);
TESSALY_EXPORT void* UpdateSceneBVHData();
TESSALY_EXPORT void UnloadSceneBVHData();
TESSALY_EXPORT void GetBVHNodeBounds(f32* boxes, u32* depths);
TESSALY_EXPORT void RayTraceDepth2(i32 width, i32 height, const f32* P, const f32* C, f32* out, u32* marks);
TESSALY_EXPORT void RayTraceDepth3(i32 width, i32 height, const f32* P, const f32* C, f32* out, u32* marks);
TESSALY_EXPORT bool ISPC_RayTraceDepth(i32 width, i32 height, const f32* P, const f32* C, f32* out, f32 maxDistance);
TESSALY_EXPORT bool ISPC_TiledRayTraceDepth_DownSample(i32 x0, i32 x1, i32 y0, i32 y1, i32 stride, i32 unused,
                                                       const f32* P, const f32* C, f32* out, f32 maxDistance);

namespace {
constexpr int kSize = 6;  // even and odd edges, a partial quad
// A pinhole camera at (0, 0, -10) looking down +z (row-major).
const f32 kP[16] = {0.3f, 0, 0, -0.9f, 0, -0.3f, 0, 0.9f, 0, 0, 0, 1, 0, 0, 0, 1};
const f32 kC[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -10, 0, 0, 0, 1};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<u8> blob(data, data + size);  // the exact size, so ASan sees any read past it
  u32 nodes = 12345;
  const u32 ok = LoadSceneBVHDataSized(blob.data(), nullptr, &nodes, 100.0f, static_cast<u32>(size));
  if (!ok) {
    if (nodes != 0) __builtin_trap();
    return 0;
  }
  if (!UpdateSceneBVHData()) __builtin_trap();
  std::vector<f32> boxes(size_t(nodes) * 6);
  std::vector<u32> depths(nodes), marks(nodes);
  GetBVHNodeBounds(boxes.data(), depths.data());
  std::vector<f32> image(kSize * kSize);
  RayTraceDepth2(kSize, kSize, kP, kC, image.data(), marks.data());
  RayTraceDepth3(kSize, kSize, kP, kC, image.data(), marks.data());
  ISPC_RayTraceDepth(kSize, kSize, kP, kC, image.data(), 100.0f);
  ISPC_TiledRayTraceDepth_DownSample(0, kSize, 0, kSize, kSize, 0, kP, kC, image.data(), 100.0f);
  UnloadSceneBVHData();
  UpdateSceneBVHData();
  return 0;
}
