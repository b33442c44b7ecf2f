#include "strands/attributes.h"

#include <bit>
#include <cstring>

namespace hollin {

namespace {

struct DefaultBytes {
  u8 b[12];
};

constexpr DefaultBytes Zero() { return DefaultBytes{}; }

constexpr DefaultBytes FloatBytes(float v) {
  DefaultBytes d{};
  const u32 bits = std::bit_cast<u32>(v);
  d.b[0] = u8(bits);
  d.b[1] = u8(bits >> 8);
  d.b[2] = u8(bits >> 16);
  d.b[3] = u8(bits >> 24);
  return d;
}

constexpr AttributeInfo Info(BrindleAttributeType type, DefaultBytes d, const char* name) {
  return AttributeInfo{type, {d.b[0], d.b[1], d.b[2], d.b[3], d.b[4], d.b[5], d.b[6], d.b[7], d.b[8], d.b[9], d.b[10], d.b[11]},
                       name};
}

}  // namespace

const AttributeInfo kNodeAttributes[kNodeAttributeCount] = {
    Info(kTypeFloat3, Zero(), "BrindlePositionAttribute"),
    Info(kTypeFloat3, Zero(), "BrindlePreviousPositionAttribute"),
    Info(kTypeIndex16, Zero(), "BrindleLongRangeNodeAttribute"),
    Info(kTypeFloat, FloatBytes(65536.0f), "BrindleLongRangeRadiusAttribute"),
    Info(kTypeFloat3, Zero(), "BrindleTargetPositionAttribute"),
    Info(kTypeFloat, FloatBytes(0.01f), "BrindleTargetPositionRestitutionAttribute"),
    Info(kTypeFloat, Zero(), "BrindleCollisionRadiusAttribute"),
    Info(kTypeUnitQuaternion, Zero(), "BrindleOrientationAttribute"),
    Info(kTypeUnitQuaternion, Zero(), "BrindlePreviousOrientationAttribute"),
    Info(kTypeUnitQuaternion, Zero(), "BrindleTargetOrientationAttribute"),
    Info(kTypeFloat, FloatBytes(0.01f), "BrindleTargetOrientationRestitutionAttribute"),
    Info(kTypeFloat3, Zero(), "BrindleLocalPositionAttribute"),
    Info(kTypeUnitQuaternion, Zero(), "BrindleLocalOrientationAttribute"),
    Info(kTypeFloat, FloatBytes(0.05f), "BrindleShapeStiffnessAttribute"),
    Info(kTypeUserData, Zero(), "BrindleNodeUserDataAttribute"),
    Info(kTypeFloat3, Zero(), "BrindleCollisionPositionAttribute"),
    Info(kTypeFlag, Zero(), "BrindleCollisionFlagAttribute"),
};

const AttributeInfo kLinkAttributes[kLinkAttributeCount] = {
    Info(kTypeIndex16, Zero(), "BrindleHeadAttribute"),
    Info(kTypeIndex16, Zero(), "BrindleTailAttribute"),
    Info(kTypeFloat, FloatBytes(1.0f), "BrindleRestLengthAttribute"),
    Info(kTypeFloat, FloatBytes(0.9f), "BrindleLengthRestitutionAttribute"),
    Info(kTypeUnitQuaternion, Zero(), "BrindleRestRotationAttribute"),
    Info(kTypeFloat, FloatBytes(0.9f), "BrindleTorsionAttribute"),
    Info(kTypeUserData, Zero(), "BrindleLinkUserDataAttribute"),
};

u32 ElementSize(BrindleAttributeType type) {
  switch (type) {
    case kTypeIndex16: return 2;
    case kTypeFloat: return 4;
    case kTypeFloat3: return 12;
    case kTypeUnitQuaternion: return 12;
    case kTypeUserData: return 1;
    case kTypeFlag: return 1;
  }
  return 0;
}

u32 NodeArraysOfOptions(u32 options) {
  u32 bits = 0;
  if (options & kOptionLongRange) bits |= 0xF;
  if (options & kOptionTargetPositions) bits |= 0x10;
  if (options & kOptionOrientations) bits |= 0x180;
  if (options & kOptionTargetOrientations) bits |= 0x280;
  if (options & kOptionShapeMatching) bits |= 0x800;
  if (options & kOptionContacts) bits |= 0x18000;
  return bits;
}

u32 LinkArraysOfOptions(u32 options) {
  u32 bits = 0;
  if (options & kOptionLinks) bits |= 0x7;
  if (options & kOptionRestRotations) bits |= 0x10;
  return bits;
}

}  // namespace hollin
