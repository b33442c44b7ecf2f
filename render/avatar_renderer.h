#pragma once
// The engine-side renderer of an avatar, mirrored for the engine: its transform (saved once a
// frame as the previous one before it changes), the skin mesh it draws and its skinning input.
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "render/bone_texture.h"

namespace corvane {

class SkinMesh;
class AvatarRenderer;

// Called when a renderer is destroyed, so that what refers to it lets go (the skin mesh it
// draws, the attaches that move it). Set once by the character objects.
using AvatarRendererDestroyHook = void (*)(AvatarRenderer* renderer);
void SetAvatarRendererDestroyHook(AvatarRendererDestroyHook hook);


class AvatarRenderer {
 public:
  AvatarRenderer() = default;
  AvatarRenderer(const AvatarRenderer&) = delete;
  AvatarRenderer& operator=(const AvatarRenderer&) = delete;
  ~AvatarRenderer() { Destroy(); }
  // Unlinks the renderer from everything that refers to it; later calls do nothing.
  void Destroy();

  void SetPosition(f32 x, f32 y, f32 z);
  void SetRotation(f32 x, f32 y, f32 z, f32 w);
  void SetScale(f32 x, f32 y, f32 z);
  // Records the renderer's skinning inputs for the frame.
  void SetSkinningInfo(const BoneTexture& record) {
    skinning = record;
    hasSkinning = true;
  }
  // The next frame's first change saves the transform again.
  void BeginFrame() { previousSaved = false; }

  u32 flags = 0;
  SkinMesh* skinMesh = nullptr;  // the skin mesh it draws, or null
  f32 rootOffset = 0.0f;         // copied into the skin mesh when linked
  Vector4 position{0, 0, 0, 0};
  Quat rotation = Quat::Identity();
  Vector4 scale{1, 1, 1, 0};
  Vector4 previousPosition{0, 0, 0, 0};
  Quat previousRotation = Quat::Identity();
  Vector4 previousScale{1, 1, 1, 0};
  BoneTexture skinning;
  bool hasSkinning = false;
  // Root records the skin mesh hands over each frame: the root record (root transform in
  // engine space, 8 floats), the root matrix (16), the skeleton's root transform (8) and root
  // scale (4).
  f32 rootRecord[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  f32 rootMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 rootTransform[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  f32 rootScale[4] = {1, 1, 1, 1};

 private:
  void SavePrevious();
  bool previousSaved = false;
  bool destroyed_ = false;
};

}  // namespace corvane
