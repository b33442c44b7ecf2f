#pragma once
// The standard bone names of the two humanoid avatar types, by position: 68 body bones and
// 45 face bones. A skeleton finds its well-known bones (head, neck, face root) through them.
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

inline constexpr i32 kAvatarBody = 0;
inline constexpr i32 kAvatarFace = 1;
inline constexpr i32 kAvatarFreeForm = 2;
// Standard bone counts per avatar type (body, face, free-form).
inline constexpr u32 BaseBoneCounts[3] = {68, 45, 0};

// Positions used by number.
inline constexpr i32 kBodyNeck = 4;       // "Bip01_Neck"
inline constexpr i32 kBodyHead = 5;       // "Bip01_Head"
inline constexpr i32 kFaceRoot = 43;      // "Face_Root"
inline constexpr i32 kFaceNeck = 44;      // "neck"

extern const char* const kBodyBoneNames[68];
extern const char* const kFaceBoneNames[45];

class BoneMap {
 public:
  BoneMap();
  // Interns every standard name in order and stores the ids.
  void Init();
  // The bone-name id of a standard bone; -1 for another type or an index out of range.
  i32 GetStandardBoneNameId(i32 avatarType, i32 index) const;

 private:
  TrackedVector<i32> bodyIds_;
  TrackedVector<i32> faceIds_;
};

// The bone map, created and initialised on first use.
BoneMap& GetBoneMap();

}  // namespace corvane
