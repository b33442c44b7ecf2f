#pragma once
// An attach ties something to a bone or the root of a source skeleton: another skeleton, or
// a list of avatar renderers. The parameter arrays stay in the caller's memory.
//
// Types: 0 head to face (destination a face skeleton), 1 a local bone transform of the
// source, 2 the destination skeleton's root follows, 3 renderers follow, 4 a bone of the
// destination skeleton follows. Float parameters begin with the offset: position (4 floats),
// rotation (4), scale (4); integer parameters with the mode and the source bone.
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class Skeleton;
class AvatarRenderer;

// Position, rotation and scale: 12 floats.
struct AttachTransform {
  Vector4 position;
  Quat rotation;
  Vector4 scale;
};
static_assert(sizeof(AttachTransform) == 48);

inline constexpr i32 kAttachHeadToFace = 0;
inline constexpr i32 kAttachLocalBone = 1;
inline constexpr i32 kAttachSkeletonRoot = 2;
inline constexpr i32 kAttachRenderers = 3;
inline constexpr i32 kAttachDestinationBone = 4;

// Offset modes (first integer parameter); any other mode takes the offset relative to a bone.
inline constexpr i32 kAttachModeEngineOffset = 3;
inline constexpr i32 kAttachModeAsIs = 5;

class SkeletonAttach {
 public:
  SkeletonAttach();
  SkeletonAttach(const SkeletonAttach&) = delete;
  SkeletonAttach& operator=(const SkeletonAttach&) = delete;
  // Leaves the attach manager's maps.
  ~SkeletonAttach();

  i32 Mode() const { return IntCount() > 0 ? intBegin[0] : -1; }
  i32 SourceBone() const { return IntCount() > 1 ? intBegin[1] : -1; }
  i32 IntCount() const { return static_cast<i32>(intEnd - intBegin); }
  i32 FloatCount() const { return static_cast<i32>(floatEnd - floatBegin); }
  // The offset (the first 12 floats), or null when fewer are kept.
  const AttachTransform* Offset() const {
    return FloatCount() >= 12 ? reinterpret_cast<const AttachTransform*>(floatBegin) : nullptr;
  }

  Skeleton* src = nullptr;
  Skeleton* dst = nullptr;  // types 0, 2 and 4
  TrackedVector<AvatarRenderer*> renderers;
  i32 type = 0;
  i32 detached = 0;
  const f32* floatBegin = nullptr;
  const f32* floatEnd = nullptr;
  const i32* intBegin = nullptr;
  const i32* intEnd = nullptr;
  // Creation order, which orders attaches from two sources onto one destination.
  u64 serial = 0;
};

}  // namespace corvane
