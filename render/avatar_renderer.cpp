#include "render/avatar_renderer.h"

#include <atomic>

namespace corvane {

namespace {
std::atomic<AvatarRendererDestroyHook> gDestroyHook{nullptr};
}

void SetAvatarRendererDestroyHook(AvatarRendererDestroyHook hook) { gDestroyHook.store(hook, std::memory_order_release); }

void AvatarRenderer::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (AvatarRendererDestroyHook hook = gDestroyHook.load(std::memory_order_acquire)) hook(this);
  skinMesh = nullptr;
}

void AvatarRenderer::SavePrevious() {
  if (previousSaved) return;
  previousSaved = true;
  previousPosition = position;
  previousRotation = rotation;
  previousScale = scale;
}

void AvatarRenderer::SetPosition(f32 x, f32 y, f32 z) {
  SavePrevious();
  position = {x, y, z, 0};
}

void AvatarRenderer::SetRotation(f32 x, f32 y, f32 z, f32 w) {
  SavePrevious();
  rotation = {x, y, z, w};
}

void AvatarRenderer::SetScale(f32 x, f32 y, f32 z) {
  SavePrevious();
  scale = {x, y, z, 0};
}

}  // namespace corvane
