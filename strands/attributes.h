#pragma once
// Attribute ids, types, defaults and names of nodes and links, and the Options bits.
#include "common/base/types.h"

namespace hollin {

enum BrindleAttributeType : u8 {
  kTypeIndex16 = 0,
  kTypeFloat = 1,
  kTypeFloat3 = 2,
  kTypeUnitQuaternion = 3,
  kTypeUserData = 4,
  kTypeFlag = 5,
};

enum NodeAttribute : int {
  BrindlePositionAttribute = 0,
  BrindlePreviousPositionAttribute = 1,
  BrindleLongRangeNodeAttribute = 2,
  BrindleLongRangeRadiusAttribute = 3,
  BrindleTargetPositionAttribute = 4,
  BrindleTargetPositionRestitutionAttribute = 5,
  BrindleCollisionRadiusAttribute = 6,
  BrindleOrientationAttribute = 7,
  BrindlePreviousOrientationAttribute = 8,
  BrindleTargetOrientationAttribute = 9,
  BrindleTargetOrientationRestitutionAttribute = 10,
  BrindleLocalPositionAttribute = 11,
  BrindleLocalOrientationAttribute = 12,
  BrindleShapeStiffnessAttribute = 13,
  BrindleNodeUserDataAttribute = 14,
  BrindleCollisionPositionAttribute = 15,
  BrindleCollisionFlagAttribute = 16,
  kNodeAttributeCount = 17,
};

enum LinkAttribute : int {
  BrindleHeadAttribute = 0,
  BrindleTailAttribute = 1,
  BrindleRestLengthAttribute = 2,
  BrindleLengthRestitutionAttribute = 3,
  BrindleRestRotationAttribute = 4,
  BrindleTorsionAttribute = 5,
  BrindleLinkUserDataAttribute = 6,
  kLinkAttributeCount = 7,
};

enum BrindleOptions : u32 {
  kOptionAttachments = 0x001,
  kOptionLinks = 0x002,
  kOptionLongRange = 0x004,
  kOptionTargetPositions = 0x008,
  kOptionCollisions = 0x010,
  kOptionOrientations = 0x020,
  kOptionRestRotations = 0x040,
  kOptionTargetOrientations = 0x080,
  kOptionShapeMatching = 0x100,
  kOptionContacts = 0x200,
  kOptionSwept = 0x400,
};

struct AttributeInfo {
  BrindleAttributeType type;
  u8 defaultValue[12];
  const char* name;
};

extern const AttributeInfo kNodeAttributes[kNodeAttributeCount];
extern const AttributeInfo kLinkAttributes[kLinkAttributeCount];

u32 ElementSize(BrindleAttributeType type);

// Per-element arrays each Options bit adds.
u32 NodeArraysOfOptions(u32 options);
u32 LinkArraysOfOptions(u32 options);

}  // namespace hollin
