/*
 * Plays render commands and occlusion queries on the engine's callbacks, holding the back-end lock
 * throughout. It also empties the command stream, either by playing committed frames without a
 * device or by resetting the ring unplayed.
 */
#include "plugin/startup/render_events.h"

#include <mutex>

#include "core/log/log.h"
#include "plugin/startup/plugin.h"
#include "render/bone_texture_manager.h"
#include "render/dyn_vbo.h"
#include "render/occlusion_query_manager.h"
#include "render/render_api.h"
#include "render/render_command_ring.h"
#include "render/render_command_stream.h"

namespace corvane {

namespace {
// Swallows a logging failure here, since letting it reach the caller's catch would skip PlayFrame.
void ReportMissingBackend() noexcept {
  try {
    ManagedLog1("Error: current api not exist");
  } catch (...) {
  }
}
}  // namespace

void PlayRenderCommandsEvent(i32) noexcept {
  try {
    auto lock = LockRenderBackend();
    RenderAPI* api = EnsureRenderBackend();
    if (!api) ReportMissingBackend();
    RenderCommandReader::Get().PlayFrame(api, EngineRendererInterface());
  } catch (...) {
  }
}

void RunOcclusionQueriesEvent(i32) noexcept {
  try {
    auto lock = LockRenderBackend();
    RenderAPI* api = EnsureRenderBackend();
    if (!api) {
      ReportMissingBackend();
      // The manager takes the back-end by reference, so null must stop here, unlike in the frame
      // callback.
      return;
    }
    OcclusionQueryManager::Get(kOcclusionQueryCapacity).RunOnRenderThread(*api);
  } catch (...) {
  }
}

void ForgetDeviceResources(RenderAPI* api) {
  // Runs before the bindings are cleared, because the frames may still name them.
  RenderCommandReader::Get().PlayCommittedFrames(nullptr, nullptr);
  if (BoneTextureManager* textures = BoneTextureManager::Instance()) textures->ClearNativeTextures();
  if (DynVboManager* buffers = DynVboManager::Instance()) buffers->ClearNativeBuffers();
  if (OcclusionQueryManager* queries = OcclusionQueryManager::Instance()) queries->ForgetDevice(api);
}

void DropPendingRenderCommands() {
  // Takes the back-end lock before the writer's mutex; code needing both must keep this order to
  // avoid a deadlock.
  auto lock = LockRenderBackend();
  std::lock_guard<std::mutex> writer(RenderCommandWriter::Get().Mutex());
  GetRenderCommandRing().Reset();
}

}  // namespace corvane
