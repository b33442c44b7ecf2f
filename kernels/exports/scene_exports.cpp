// Exports of the scene hierarchy: loading, swapping and unloading the scene, the node walk and
// the function lookup for native callers.
#include <cstdio>
#include <cstring>
#include <exception>

#include "kernels/exports/trace_exports.h"
#include "kernels/scene/scene_state.h"
#include "kernels/tessaly_export.h"

using namespace tessaly;

namespace {

u32 LoadScene(const char* exportName, const void* blob, size_t size, bool sizeKnown, u32* outNodeCount,
              f32 maxDistance) {
  // A refused blob answers 0 and a count of 0; both slots stay as they were.
  std::string error;
  try {
    u32 count = 0;
    error = SceneState::Get().Load(blob, size, sizeKnown, maxDistance, &count);
    if (error.empty()) {
      if (outNodeCount) *outNodeCount = count;
      return count;
    }
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown failure";
  }
  std::fprintf(stderr, "Tessaly: %s refused the scene: %s\n", exportName, error.c_str());
  if (outNodeCount) *outNodeCount = 0;
  return 0;
}

}  // namespace

TESSALY_EXPORT u32 LoadSceneBVHData(const void* blob, void* /*unused*/, u32* outNodeCount, f32 maxDistance) {
  return LoadScene("LoadSceneBVHData", blob, 0, false, outNodeCount, maxDistance);
}

// The same load with the blob's byte size: the counts are checked against it.
TESSALY_EXPORT u32 LoadSceneBVHDataSized(const void* blob, void* /*unused*/, u32* outNodeCount, f32 maxDistance,
                                         u32 size) {
  return LoadScene("LoadSceneBVHDataSized", blob, size, true, outNodeCount, maxDistance);
}

TESSALY_EXPORT void* UpdateSceneBVHData() {
  bool changed = false;
  const SceneBVH* scene = SceneState::Get().Update(&changed);
  return const_cast<SceneBVH*>(scene);
}

TESSALY_EXPORT void UnloadSceneBVHData() { SceneState::Get().RequestUnload(); }

// Writes 6 floats to boxes and one u32 to depths per node reached from the root (at most the
// active scene's node count of each).
TESSALY_EXPORT void GetBVHNodeBounds(f32* boxes, u32* depths) {
  if (!boxes || !depths) return;
  SceneState::Get().WalkNodeBounds(boxes, depths);
}

TESSALY_EXPORT void* GetTessalyFunction(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "TiledRayTrace") == 0) return reinterpret_cast<void*>(&ISPC_TiledRayTraceDepth);
  if (std::strcmp(name, "UpdateSceneBVHData") == 0) return reinterpret_cast<void*>(&UpdateSceneBVHData);
  return nullptr;
}
