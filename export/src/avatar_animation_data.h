#pragma once
// A baked avatar clip handed over by the managed side: its bytes copied whole (with a zeroed
// tail, see avatar_clip_format.h), its duration and channel count, and the registry of the
// animator layers bound to it.
#include <vector>

#include "common/base/types.h"

namespace corvane {

class AvatarAnimatorLayer;

class AvatarAnimationData {
 public:
  AvatarAnimationData() = default;
  // Waits for the frame's jobs, unbinds every layer bound to the clip (they stop sampling) and
  // frees the copy; the clip's entry leaves the users registry.
  ~AvatarAnimationData();
  AvatarAnimationData(const AvatarAnimationData&) = delete;
  AvatarAnimationData& operator=(const AvatarAnimationData&) = delete;

  // Copies a clip that CheckAvatarClip accepted; false (nothing kept) when the copy cannot be
  // allocated.
  static bool Create(AvatarAnimationData& data, const void* bytes, u32 size, u32 handle);

  u32 handle = 0;
  f32 duration = 0;
  u16 channelCount = 0;
  u8* buffer = nullptr;
  u32 size = 0;
};

// The layers bound to a clip (main thread). A layer is entered once.
void AddAnimationDataUser(const AvatarAnimationData* data, AvatarAnimatorLayer* layer);
// Removes the layer from every clip's list.
void RemoveAnimationDataUser(AvatarAnimatorLayer* layer);
// The layers bound to the clip, in binding order (empty when none).
std::vector<AvatarAnimatorLayer*> AnimationDataUsers(const AvatarAnimationData* data);
size_t AnimationDataUserEntries();

}  // namespace corvane
